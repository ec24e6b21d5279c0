// The molvek program: every command-line word is handed to the service as it
// stands; there are no options.
#include <string>
#include <vector>

#include "run_server.h"

int main(int argc, char** argv) {
  return run_server(std::vector<std::string>(argv + 1, argv + argc));
}
