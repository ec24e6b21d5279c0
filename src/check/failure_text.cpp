// Failure wording shared by the report's sections and its verdict, so that the
// same fault reads the same in both places.
#include "failure_text.h"

#include <cerrno>
#include <cstring>

std::string with_reason(const std::string& what, int error) {
  return error == 0 ? what : what + " (" + std::strerror(error) + ")";
}

std::string open_failure(int error) {
  return error == ENOENT ? "not found" : with_reason("cannot be opened", error);
}

std::string quoted(const std::string& name) {
  return "\"" + name + "\"";
}
