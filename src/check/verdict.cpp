// A run stops at the first failure it meets: the exclusion file, then the
// configuration, the request file, the reply file, and the first reply body.
#include "verdict.h"

#include <optional>

#include "failure_text.h"
#include "run/run_server.h"

namespace {

std::optional<std::string> configuration_failure(const inspection& found) {
  if (found.exclusions.read_failed)
    return with_reason(quoted(exclusion_file_name) + " cannot be read", found.exclusions.error);
  const config_check& config = found.config;
  switch (config.state) {
    case config_state::cannot_open:
      return quoted(config_file_name) + " " + open_failure(config.error);
    case config_state::read_failed:
      return with_reason(quoted(config_file_name) + " cannot be read", config.error);
    case config_state::incomplete_record:
      return "the last directory record in " + quoted(config_file_name) +
             " lacks its path or description line: the file ends too early";
    case config_state::loaded:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> exchange_failure(const inspection& found) {
  const request_check& requests = found.requests;
  if (!requests.opened) return quoted(request_file_name) + " " + open_failure(requests.error);
  if (!found.reply.creatable)
    return with_reason(quoted(reply_file_name) + " cannot be created", found.reply.error);
  if (found.config.table.records.empty() && requests.messages > 0)
    return "the directory table is empty and " + quoted(request_file_name) +
           " holds a message: the run stops at its reply body (no records after the first "
           "line containing \"*** EOF\" in " +
           quoted(config_file_name) + ", or no such line)";
  if (requests.read_failed)
    return with_reason(quoted(request_file_name) + " cannot be read", requests.error);
  return std::nullopt;
}

}  // namespace

verdict predict_run(const inspection& found) {
  std::optional<std::string> failure = configuration_failure(found);
  if (!failure) failure = exchange_failure(found);
  if (failure) return {1, *failure};
  size_t n = found.requests.messages;
  return {0, "it answers " + std::to_string(n) + (n == 1 ? " message" : " messages") +
                 " and deletes " + quoted(request_file_name)};
}
