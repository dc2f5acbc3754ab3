/*
 * Builds Brantle command text and parses its replies. An axis command is the wire name "AZ" or
 * "EL", then a verb, and for angles and rates a whole number in tenths of a degree or in counts;
 * frame appends command_end before the command is written. A reply is read as the text after its
 * first colon with trailing semicolons dropped, and a number is taken only when the whole value
 * parses. Incoming bytes pass through decode_utf8_lossy and LineAssembler, which cuts them into
 * trimmed, non-empty lines at reply_end.
 */
#include "positioner/brantle_codec.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/text.hpp"

namespace tarnwick::brantle {

namespace {

std::string axis_command(Axis axis, std::string_view verb) {
  return fmt::format("{}{}", wire_name(axis), verb);
}

std::string axis_command(Axis axis, std::string_view verb, std::int64_t n) {
  return fmt::format("{}{}{}", wire_name(axis), verb, n);
}

// A signed decimal integer with an optional "+" or "-", nothing else.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  text = trim(text);
  // from_chars takes no leading "+", so it is stripped here. "+5" gives 5, and "+-5" is rejected
  // because from_chars would otherwise read "-5".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  std::int64_t v = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // An empty value, trailing text or a number outside int64 gives nothing, so both "12x" and a
  // twenty-digit value fail.
  if (text.empty() || ec != std::errc{} || ptr != end) {
    return std::nullopt;
  }
  return v;
}

std::optional<double> parse_decimal(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double v = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // from_chars accepts "inf" and "nan"; isfinite turns these away, so only finite numbers come
  // back.
  if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

double counts_per_degree(Axis axis) {
  return (axis == Axis::az ? az_counts_per_rev : el_counts_per_rev) / 360.0;
}

std::string_view wire_name(Axis axis) {
  return axis == Axis::az ? "AZ" : "EL";
}

// Rounds to the nearest whole number with halves away from zero, clamps to the int64 range, and
// maps NaN to 0. For example, goto 12.345° on Az becomes 123.45, then 123, then "AZG123", and
// -0.05 becomes -0.5, then -1.
std::int64_t round_saturating(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  const double r = std::round(value);
  // 2^63 is exactly representable; everything at or above it saturates.
  if (r >= 9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  // -2^63 itself passes, since it is exactly the int64 minimum.
  if (r < -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(r);
}

std::string frame(std::string_view command) {
  std::string bytes(command);
  bytes += command_end;
  return bytes;
}

std::string enable_command(Axis axis) {
  return axis_command(axis, "EN");
}
std::string disable_command(Axis axis) {
  return axis_command(axis, "DIS");
}
std::string stop_command(Axis axis) {
  return axis_command(axis, "S");
}
std::string goto_command(Axis axis, double deg) {
  return axis_command(axis, "G", round_saturating(deg * 10.0));
}
std::string home_command(Axis axis, double deg) {
  return axis_command(axis, "HOME", round_saturating(deg * 10.0));
}
std::string position_query(Axis axis) {
  return axis_command(axis, "D");
}
std::string encoder_query(Axis axis) {
  return axis_command(axis, "C");
}
std::string homed_query(Axis axis) {
  return axis_command(axis, "H");
}
std::string jog_velocity_command(Axis axis, double deg_per_s) {
  return axis_command(axis, "VJ", round_saturating(deg_per_s * 10.0));
}

std::string jog_command(Axis axis, double deg_per_s) {
  // Scaled by the counts per revolution before dividing by 360, so that
  // whole count rates come out whole (2.25 deg/s on El is 1000 counts/s).
  const double per_rev = axis == Axis::az ? az_counts_per_rev : el_counts_per_rev;
  // A negative rate selects "B" and zero or a positive rate selects "F"; the number sent is always
  // the rounded magnitude.
  const auto counts = round_saturating(std::abs(deg_per_s) * per_rev / 360.0);
  return axis_command(axis, deg_per_s < 0 ? "B" : "F", counts);
}

std::string track_point_command(std::int32_t az_tenths, std::int32_t el_tenths, std::int32_t t_ms) {
  // t_ms is sent as unsigned, so -1 goes out as 4294967295.
  return fmt::format("TSPT{},{},{}", az_tenths, el_tenths, static_cast<std::uint32_t>(t_ms));
}

bool is_point_reply(std::string_view line) {
  return line.starts_with("ACK") || line.starts_with("NAK") || line.starts_with("ERR");
}

bool is_status_reply(std::string_view line) {
  return line.starts_with("TSSTAT:");
}

std::string_view without_trailing_semicolons(std::string_view reply) {
  while (!reply.empty() && reply.back() == ';') {
    reply.remove_suffix(1);
  }
  return reply;
}

// Returns everything after the first colon: "AZD:123.4;;" gives "123.4", and a reply without a
// colon gives nothing.
std::optional<std::string_view> reply_value(std::string_view reply) {
  reply = without_trailing_semicolons(reply);
  const auto colon = reply.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  return reply.substr(colon + 1);
}

Result<std::string> parse_version(std::string_view reply) {
  auto value = reply_value(reply);
  if (!value) {
    return fail(fmt::format("unexpected response to VER: {}", reply));
  }
  return std::string(*value);
}

Result<double> parse_degrees(std::string_view reply) {
  auto value = reply_value(reply);
  std::optional<double> deg = value ? parse_decimal(*value) : std::nullopt;
  if (!deg) {
    return fail(fmt::format("unexpected response to position query: {}", reply));
  }
  return *deg;
}

Result<std::int64_t> parse_encoder_count(std::string_view reply) {
  auto value = reply_value(reply);
  std::optional<std::int64_t> count = value ? parse_integer(*value) : std::nullopt;
  if (!count) {
    return fail(fmt::format("unexpected response to encoder query: {}", reply));
  }
  return *count;
}

Result<bool> parse_homed(std::string_view reply) {
  auto value = reply_value(reply);
  if (!value) {
    return fail(fmt::format("unexpected response to homed query: {}", reply));
  }
  // Only a value of exactly "1" after trimming means homed; "0" or any other text means not homed,
  // not an error.
  return trim(*value) == "1";
}

std::int64_t TrackStatus::ms_to_next() const {
  std::int64_t d = 0;
  // The difference saturates instead of wrapping: when next_ms - now_ms overflows, the sign of
  // next_ms gives the direction. With next 5000 and now 4200 it returns 800.
  if (__builtin_sub_overflow(next_ms, now_ms, &d)) {
    return next_ms < 0 ? std::numeric_limits<std::int64_t>::min()
                       : std::numeric_limits<std::int64_t>::max();
  }
  return d;
}

Result<TrackStatus> parse_track_status(std::string_view reply) {
  const std::string_view text = without_trailing_semicolons(reply);
  // Seven is the length of "TSSTAT:". The rest is split at every comma, so
  // "TSSTAT:A,12,5000,4200;" gives A, 12, 5000 and 4200. The first field is kept as text, the
  // other three must be integers, and any count other than four is rejected.
  if (text.size() < 7 || !is_status_reply(text)) {
    return fail(fmt::format("unexpected TSSTAT response: {}", reply));
  }
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(7);
  for (;;) {
    const auto comma = rest.find(',');
    fields.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  if (fields.size() != 4) {
    return fail(fmt::format("bad TSSTAT response: {}", reply));
  }
  const auto count = parse_integer(fields[1]);
  const auto next = parse_integer(fields[2]);
  const auto now = parse_integer(fields[3]);
  if (!count || !next || !now) {
    return fail(fmt::format("bad TSSTAT response: {}", reply));
  }
  return TrackStatus{std::string(fields[0]), *count, *next, *now};
}

// Copies valid UTF-8 unchanged. Each byte that cannot start a sequence, and each broken sequence,
// becomes one replacement sequence, so no invalid bytes reach the output.
std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // Lead-byte ranges follow UTF-8. lo and hi narrow the first continuation byte so that overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4) are refused; C0, C1 and F5 to
    // FF never start a sequence.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      lo = b == 0xE0 ? 0xA0 : 0x80;
      hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      lo = b == 0xF0 ? 0x90 : 0x80;
      hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence is replaced as one unit.
    std::size_t k = 1;
    for (; k <= need && i + k < bytes.size(); ++k) {
      const unsigned char c = byte(i + k);
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) {
        break;
      }
    }
    // For example, with E2 82 41 the loop stops at 41, so E2 82 becomes one replacement, i
    // advances by 2, and 41 ('A') is copied on the next round. A sequence cut off by the end of
    // the input is replaced in the same way.
    if (k == need + 1) {
      out.append(bytes.substr(i, k));
    } else {
      out += replacement;
    }
    i += k;
  }
  return out;
}

// Bytes after the last reply_end stay in buffer_ until a later feed completes the line. Erasing
// through nl + 1 removes the line together with the character at nl.
void LineAssembler::feed(std::string_view payload, std::vector<std::string>& lines) {
  buffer_ += decode_utf8_lossy(payload);
  for (auto nl = buffer_.find(reply_end); nl != std::string::npos; nl = buffer_.find(reply_end)) {
    const std::string_view line = trim(std::string_view(buffer_).substr(0, nl));
    if (!line.empty()) {
      lines.emplace_back(line);
    }
    buffer_.erase(0, nl + 1);
  }
}

}  // namespace tarnwick::brantle
