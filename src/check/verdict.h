// The exit status a run would give now, and its cause, decided from an inspection
// in the order in which a run meets its failures.
#pragma once

#include <string>

#include "inspection.h"

/// A predicted exit status, 0 or 1, with its cause in words.
struct verdict {
  int status = 0;
  std::string cause;
};

/// What a run in the inspected directory would end with.
verdict predict_run(const inspection& found);
