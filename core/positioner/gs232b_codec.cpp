/*
 * Turns GS-232B commands into wire text and the controller's bytes back into values. Commands get
 * CR LF appended, a goto target is normalised and rounded into zero-padded three-digit fields, and
 * the C2 reply is scanned for signed number tokens. quoted renders raw reply text for error
 * messages, and LineSplitter keeps a partial line between feeds so serial reads may split lines
 * anywhere.
 */
#include "positioner/gs232b_codec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace tarnwick::gs232b {

std::string frame(std::string_view command) {
  std::string bytes(command);
  bytes += line_end;
  return bytes;
}

std::int64_t round_half_away(double value) {
  return static_cast<std::int64_t>(std::round(value));
}

double reduce_degrees(double deg) {
  // fmod keeps the sign of deg, so -30 stays -30 here and becomes 330 after the correction.
  double r = std::fmod(deg, 360.0);
  if (r < 0) {
    r += 360.0;
  }
  return r;
}

Result<std::string> goto_command(double az_deg, double el_deg) {
  // A non-finite azimuth or a NaN elevation is refused; an infinite elevation is left to the clamp
  // below and becomes 0 or 180.
  if (!std::isfinite(az_deg) || std::isnan(el_deg)) {
    return fail(fmt::format("cannot point the rotator at az {} el {}", az_deg, el_deg));
  }
  const auto az = round_half_away(reduce_degrees(az_deg));
  const auto el = round_half_away(std::clamp(el_deg, 0.0, 180.0));
  // Zero-padded to three digits: az 7.4, el 45 gives W007 045.
  return fmt::format("W{:03} {:03}", az, el);
}

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

Result<AzEl> parse_position_reply(std::string_view reply) {
  std::vector<std::string_view> tokens;
  std::size_t start = std::string_view::npos;
  const auto close_token = [&](std::size_t end) {
    if (start != std::string_view::npos) {
      tokens.push_back(reply.substr(start, end - start));
      start = std::string_view::npos;
    }
  };
  for (std::size_t i = 0; i < reply.size(); ++i) {
    const char c = reply[i];
    // A sign opens a fresh token even right after digits, so "+0180-005" splits into "+0180" and
    // "-005"; any other non-digit just ends the open token.
    if (c == '+' || c == '-') {
      close_token(i);
      start = i;
    } else if (is_digit(c)) {
      if (start == std::string_view::npos) {
        start = i;
      }
    } else {
      close_token(i);
    }
  }
  close_token(reply.size());

  const auto bad = [&] { return fail("could not parse AZ/EL out of C2 reply: " + quoted(reply)); };
  // Worked example: "AZ=+0180  EL=+0045" gives the tokens "+0180" and "+0045", read as 180 and 45;
  // tokens past the second are ignored.
  if (tokens.size() < 2) {
    return bad();
  }
  double values[2] = {};
  for (int k = 0; k < 2; ++k) {
    std::string_view t = tokens[static_cast<std::size_t>(k)];
    // from_chars rejects a leading '+', so it is dropped; a lone sign leaves empty text, which
    // fails the parse below.
    if (t.front() == '+') {
      t.remove_prefix(1);
    }
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), values[k]);
    // The whole token must be consumed, or the reply is rejected.
    if (ec != std::errc{} || end != t.data() + t.size()) {
      return bad();
    }
  }
  return AzEl{values[0], values[1]};
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
          // U+0080-U+009F, the C1 control characters, in their UTF-8 form.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& lines) {
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\r' || b == '\n') {
      // A CR LF pair yields one line, since the empty line between CR and LF is dropped; text with
      // no line end yet stays in line_ for the next feed.
      if (!line_.empty()) {
        lines.push_back(std::move(line_));
        line_.clear();
      }
    } else if (b < 0x80) {
      line_ += ch;
    } else {
      // Two-byte UTF-8 for U+0080 to U+00FF: byte 0xE9 becomes 0xC3 0xA9.
      line_ += static_cast<char>(0xC0 | (b >> 6));
      line_ += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
}

}  // namespace tarnwick::gs232b
