// The exit status a run would give now, and its cause, found by rehearsing the run
// in the working directory without writing or deleting anything.
#pragma once

#include <string>
#include <vector>

#include "inspection.h"

/// A predicted exit status, 0 or 1, with its cause in words.
struct verdict {
  int status = 0;
  std::string cause;
};

/// What a run given `words` in the working directory would end with; `found` is
/// the inspection of the same directory, for the figures of a complete run.
verdict predict_run(const inspection& found, const std::vector<std::string>& words);
