// The one way a pass of the gateway stops early: thrown where the failure happens with
// the line that names its cause, caught by the pass, which says it and returns 1.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

/// A failure that ends the pass with status 1; what() is the line for standard error.
struct netmail_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Stops the pass: `what`, then the system's words for `error` when it is not 0.
[[noreturn]] inline void stop_pass(const std::string& what, int error = 0) {
  if (error == 0) throw netmail_failure(what);
  throw netmail_failure(what + ": " + std::strerror(error));
}
