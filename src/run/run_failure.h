// The one way a run stops early: thrown wherever the run must end with status 1,
// caught by run_server, which flushes what was written and returns 1.
#pragma once

#include <exception>

/// Thrown to stop the run with exit status 1.
struct run_failure : std::exception {
  const char* what() const noexcept override { return "run stopped"; }
};
