// The exit status a run would give now: a rehearsal of the run itself, which meets
// its failures in the run's own order and stops at the first, as a run does.
#include "verdict.h"

#include "failure_text.h"
#include "report.h"
#include "base/run_failure.h"
#include "run/run_server.h"

verdict predict_run(const inspection& found, const std::vector<std::string>& words) {
  // A run loads the zone before anything else, and stops where it is not loaded.
  if (found.zone.source == zone_source::not_loaded || found.zone.source == zone_source::malformed)
    return {1, zone_text(found.zone)};
  try {
    serve(words, run_mode::rehearse);
  } catch (const run_failure& failure) {
    return {1, failure_text(note_failure(failure))};
  }
  size_t n = found.requests.messages;
  return {0, "it answers " + std::to_string(n) + (n == 1 ? " message" : " messages") +
                 " and deletes " + quoted(request_file_name)};
}
