// The exchange directory's small lists (the pending list, the reply counts): a first line
// naming the format, one entry a line, an end line; read whole or not at all.
#pragma once

#include <optional>
#include <type_traits>
#include <string_view>
#include <vector>

/// The entries of `bytes` framed by `first` and `end`, each line read by `parse`
/// (an optional entry); nothing when the frame or any line is not whole.
template <typename Parse, typename Entry = typename std::invoke_result_t<Parse, std::string_view>::value_type>
std::optional<std::vector<Entry>> parse_line_list(std::string_view bytes, std::string_view first,
                                                  std::string_view end, Parse parse) {
  if (bytes.size() < first.size() + end.size() || !bytes.starts_with(first) || !bytes.ends_with(end))
    return std::nullopt;
  bytes.remove_prefix(first.size());
  bytes.remove_suffix(end.size());
  std::vector<Entry> entries;
  while (!bytes.empty()) {
    const size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    std::optional<Entry> parsed = parse(bytes.substr(0, line_end));
    if (!parsed) return std::nullopt;
    entries.push_back(std::move(*parsed));
    bytes.remove_prefix(line_end + 1);
  }
  return entries;
}
