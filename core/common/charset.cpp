/*
 * Decodes HTTP bodies to UTF-8 text. decode_body picks a decoder from a byte-order mark, else from
 * the charset that charset_of takes from the content type. It matches built-in label lists for
 * UTF-8, UTF-16 and Windows-1252, then tries iconv, and falls back to UTF-8 last. Each decoder
 * builds its output with put_utf8 and writes U+FFFD where input cannot be decoded, rather than
 * failing.
 */
#include "common/charset.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include <iconv.h>
#include <simdjson.h>

#include "common/text.hpp"

namespace tarnwick {

namespace {

// Optional white space around a header's parameters: blanks and tabs before,
// and the line's end too after.
std::string_view trim_http_space(std::string_view s) {
  // Blanks and tabs are cut on the left only; the right side also drops CR and LF.
  return trim_right(trim_left(s, " \t"), " \t\r\n");
}

// Encodes one code point as one to four bytes according to its range. For example U+00E9 gives
// 0xC3 (0xC0 | 0xE9 >> 6) and 0xA9 (0x80 | 0xE9 & 0x3F).
void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint32_t replacement = 0xFFFD;

// UTF-8 with each maximal invalid subpart replaced by one U+FFFD, as
// browsers decode.
std::string decode_utf8(std::string_view bytes) {
  // Valid input, the usual case, is copied whole after one fast check; the byte loop below runs
  // only on invalid input.
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) {
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size() + 16);
  std::uint32_t cp = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out += static_cast<char>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // Only the first continuation byte is narrowed. After E0 it must be at least A0, which
        // excludes overlong forms, and after ED at most 9F, which excludes surrogates. F0 and F4
        // likewise bound overlong forms and values above U+10FFFF.
        lower = b == 0xE0 ? 0xA0 : 0x80;
        upper = b == 0xED ? 0x9F : 0xBF;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        lower = b == 0xF0 ? 0x90 : 0x80;
        upper = b == 0xF4 ? 0x8F : 0xBF;
        needed = 3;
        cp = b & 0x07;
      } else {
        // C0, C1, F5..FF and stray continuation bytes each become one replacement.
        put_utf8(out, replacement);
      }
      continue;
    }
    // Example: E2 28. E2 expects two continuation bytes and 0x28 is below lower, so one U+FFFD is
    // written. i is not advanced, so 0x28 is then read again as '('.
    if (b < lower || b > upper) {
      // The byte starts afresh after the replacement.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      put_utf8(out, replacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      put_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // Input that ends inside a sequence gives one U+FFFD for the truncated part.
  if (needed != 0) {
    put_utf8(out, replacement);
  }
  return out;
}

// Reads two bytes per code unit in the given byte order and pairs a high surrogate with the next
// low one.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::uint32_t lead = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const unsigned b0 = static_cast<unsigned char>(bytes[i]);
    const unsigned b1 = static_cast<unsigned char>(bytes[i + 1]);
    const std::uint32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    if (lead != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        put_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        lead = 0;
        continue;
      }
      // A high surrogate not followed by a low one becomes U+FFFD, and the current unit is still
      // decoded below.
      put_utf8(out, replacement);
      lead = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      put_utf8(out, replacement);
    } else {
      put_utf8(out, unit);
    }
  }
  // A dangling high surrogate or an odd last byte adds one U+FFFD; both together still add just
  // one.
  if (lead != 0 || i < bytes.size()) {
    put_utf8(out, replacement);
  }
  return out;
}

// Windows-1252, which browsers also use for the labels ISO-8859-1 and
// US-ASCII; the five bytes it leaves open map to the C1 controls.
std::string decode_windows_1252(std::string_view bytes) {
  // Code points for bytes 80..9F, indexed by b - 0x80; every other byte is its own code point.
  static constexpr std::array<std::uint16_t, 32> c1 = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const unsigned b = static_cast<unsigned char>(c);
    put_utf8(out, b >= 0x80 && b < 0xA0 ? c1[b - 0x80] : b);
  }
  return out;
}

// Any other charset the system's converter knows; nothing when it knows none
// by that name.
std::optional<std::string> decode_iconv(std::string_view bytes, const std::string& label) {
  // Only labels made of lower-case letters, digits and - _ . : reach iconv_open. Any other label
  // gets nullopt, and decode_body then decodes as UTF-8.
  for (char c : label) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                       c == '.' || c == ':';
    if (!plain) {
      return std::nullopt;
    }
  }
  iconv_t cd = ::iconv_open("UTF-8", label.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return std::nullopt;
  }
  std::string out;
  std::array<char, 16384> chunk{};
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = chunk.data();
    std::size_t o_left = chunk.size();
    const std::size_t r = ::iconv(cd, &in, &in_left, &o, &o_left);
    out.append(chunk.data(), chunk.size() - o_left);
    if (r != static_cast<std::size_t>(-1)) {
      continue;
    }
    // E2BIG means the 16 KiB chunk filled up. Its converted part is already appended, so the loop
    // calls again with an empty chunk.
    if (errno == E2BIG) {
      continue;
    }
    // After an invalid or incomplete sequence, one U+FFFD is written and the converter's shift
    // state is reset.
    put_utf8(out, replacement);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (errno == EINVAL) {
      break;  // an incomplete sequence at the end
    }
    ++in;  // EILSEQ: skip the byte that cannot be decoded
    --in_left;
  }
  // A final call with no input flushes any pending shift sequence into the output.
  char* o = chunk.data();
  std::size_t o_left = chunk.size();
  ::iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(chunk.data(), chunk.size() - o_left);
  ::iconv_close(cd);
  return out;
}

// The charset parameter of a content type, lower case; empty when none.
std::string charset_of(std::string_view content_type) {
  // params[0] is the media type and is skipped, and the first parameter named charset in any case
  // wins. Example: text/plain; Charset="ISO-8859-1" gives iso-8859-1.
  const auto params = split(content_type, ';');
  for (std::size_t i = 1; i < params.size(); ++i) {
    const std::string_view param = trim_http_space(params[i]);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || !iequals(trim_http_space(param.substr(0, eq)), "charset")) {
      continue;
    }
    std::string_view value = trim_http_space(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return to_lower(value);
  }
  return {};
}

bool one_of(const std::string& label, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (label == n) {
      return true;
    }
  }
  return false;
}

}  // namespace

// A UTF-8 BOM, then a big- or little-endian UTF-16 BOM, is stripped and overrides the content
// type; only without one does the charset label decide.
std::string decode_body(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return decode_utf8(bytes.substr(3));
  }
  if (bytes.starts_with("\xFE\xFF")) {
    return decode_utf16(bytes.substr(2), true);
  }
  if (bytes.starts_with("\xFF\xFE")) {
    return decode_utf16(bytes.substr(2), false);
  }
  const std::string label = charset_of(content_type);
  if (label.empty() || one_of(label, {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8",
                                      "unicode20utf8", "x-unicode20utf8"})) {
    return decode_utf8(bytes);
  }
  if (one_of(label, {"utf-16le", "utf-16", "ucs-2", "unicode", "csunicode", "iso-10646-ucs-2",
                     "unicodefeff"})) {
    // Plain utf-16 and its aliases are read as little-endian when no BOM is present.
    return decode_utf16(bytes, false);
  }
  if (one_of(label, {"utf-16be", "unicodefffe"})) {
    return decode_utf16(bytes, true);
  }
  if (one_of(label, {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1", "iso88591",
                     "iso_8859-1", "iso_8859-1:1987", "iso-ir-100", "l1", "latin1", "csisolatin1",
                     "cp819", "ibm819", "us-ascii", "ascii", "ansi_x3.4-1968"})) {
    return decode_windows_1252(bytes);
  }
  if (auto text = decode_iconv(bytes, label)) {
    return std::move(*text);
  }
  return decode_utf8(bytes);  // an unknown charset
}

}  // namespace tarnwick
