// The serials of the service's own MSGIDs: rising from pass to pass, never reused, kept
// in a small file of the exchange directory and started from the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

/// The serial file's name in the exchange directory.
inline constexpr const char* serial_file_name = "molvek-netmail.serial";

/// The first of `count` serials after `last` (the serial file's, if any) at time `now`:
/// the later of last + 1 and the clock's seconds, so that serials rise even when the
/// file is lost and never repeat while it is kept.
uint32_t first_serial(std::optional<uint32_t> last, std::time_t now);

/// The serial a file's bytes hold ("8 hex digits" and a line feed), or nothing.
std::optional<uint32_t> parse_serial(std::string_view bytes);

/// Takes `count` serials: the first is returned, and the last is written durably to
/// the serial file before any of them is used. Throws netmail_failure.
uint32_t take_serials(size_t count, std::time_t now);
