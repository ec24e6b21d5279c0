// The conversion goes through wide characters (UCS-4 in glibc), a buffer of them at a
// time, so that a '?' always stands for one whole character: iconv's own //TRANSLIT and
// //IGNORE give results that differ from one C library to another.
#include "netmail/text_conversion.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace {

// The character set between the two steps: one wchar_t per character.
constexpr std::string_view wide = "WCHAR_T";

// An iconv conversion descriptor, closed when it goes.
struct iconv_handle {
  iconv_t cd;
  explicit iconv_handle(std::string_view to, std::string_view from)
      : cd(::iconv_open(std::string(to).c_str(), std::string(from).c_str())) {}
  iconv_handle(const iconv_handle&) = delete;
  iconv_handle& operator=(const iconv_handle&) = delete;
  ~iconv_handle() {
    if (is_open()) ::iconv_close(cd);
  }
  bool is_open() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// The second step: characters from wide ones into the target, appended to `out` within
// `limit`. Returns false once the limit is reached.
struct encoder {
  iconv_handle& handle;
  std::string& out;
  size_t limit;

  bool put(const wchar_t* characters, size_t count) {
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(characters));
    size_t in_left = count * sizeof(wchar_t);
    char buffer[4096];
    while (in_left > 0) {
      if (out.size() >= limit) return false;
      char* at = buffer;
      size_t room = std::min(sizeof buffer, limit - out.size());
      size_t left = room;
      const size_t done = ::iconv(handle.cd, &in, &in_left, &at, &left);
      const int error = done == static_cast<size_t>(-1) ? errno : 0;
      out.append(buffer, room - left);
      if (error == E2BIG && at == buffer && room < sizeof buffer) return false;  // the limit
      if (error != 0 && error != E2BIG) {
        // A character the target lacks: '?' in its place.
        in += sizeof(wchar_t);
        in_left -= sizeof(wchar_t);
        if (out.size() >= limit) return false;
        out.push_back('?');
      }
    }
    return true;
  }
};

}  // namespace

bool can_convert(std::string_view from, std::string_view to) {
  iconv_handle decode(wide, from), encode(to, wide);
  return decode.is_open() && encode.is_open();
}

bool convert_text(std::string_view text, std::string_view from, std::string_view to,
                  std::string& out, size_t limit) {
  iconv_handle decode(wide, from), encode(to, wide);
  if (!decode.is_open() || !encode.is_open()) return false;
  if (limit != std::string::npos) limit += out.size();
  encoder target{encode, out, limit};
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  wchar_t characters[1024];
  while (in_left > 0) {
    char* at = reinterpret_cast<char*>(characters);
    size_t left = sizeof characters;
    const size_t done = ::iconv(decode.cd, &in, &in_left, &at, &left);
    const int error = done == static_cast<size_t>(-1) ? errno : 0;
    size_t count = (sizeof characters - left) / sizeof(wchar_t);
    if (error != 0 && error != E2BIG) {
      // A byte that begins no character of the source, or a character cut short by the
      // text's end: '?', and on from the next byte.
      ++in;
      --in_left;
      if (count == std::size(characters)) {
        if (!target.put(characters, count)) return true;
        count = 0;
      }
      characters[count++] = L'?';
    }
    if (!target.put(characters, count)) return true;
  }
  return true;
}
