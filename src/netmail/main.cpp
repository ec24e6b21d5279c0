// The molvek-netmail program: the options checked, then one pass (or a dry run); status
// 2 for a command line it cannot take.
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "netmail/gateway_options.h"
#include "netmail/gateway_pass.h"

int main(int argc, char** argv) {
  // A file-size limit, or a reader of standard error that went away, must fail a
  // write, which the pass says and survives, not kill the pass between two steps.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  gateway_options options;
  std::string wrong = parse_options(std::vector<std::string>(argv + 1, argv + argc), options);
  if (!wrong.empty()) {
    std::cerr << "molvek-netmail: " << wrong << "\n" << gateway_usage;
    return 2;
  }
  if (options.help || options.version) {
    std::cout << (options.help ? gateway_usage : "molvek-netmail " MOLVEK_VERSION "\n");
    return std::cout.flush() ? 0 : 1;
  }
  return run_pass(options);
}
