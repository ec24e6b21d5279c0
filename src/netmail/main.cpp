// The molvek-netmail program: the options checked, then one pass; status 2 for a
// command line it cannot take.
#include <iostream>
#include <string>
#include <vector>

#include "netmail/gateway_options.h"
#include "netmail/gateway_pass.h"

int main(int argc, char** argv) {
  gateway_options options;
  std::string wrong = parse_options(std::vector<std::string>(argv + 1, argv + argc), options);
  if (!wrong.empty()) {
    std::cerr << "molvek-netmail: " << wrong << "\n" << gateway_usage << "\n";
    return 2;
  }
  return run_pass(options);
}
