#pragma once

// The GS-232B rotator controller's text protocol, on bytes and text alone.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tarnwick::gs232b {

inline constexpr std::string_view line_end = "\r\n";
inline constexpr std::string_view position_query = "C2";
inline constexpr std::string_view stop_azimuth = "A";
inline constexpr std::string_view stop_elevation = "E";

// The command as bytes on the wire.
std::string frame(std::string_view command);

// Rounds to the nearest integer, halves away from zero.
std::int64_t round_half_away(double value);
// The floating remainder by 360, plus 360 when negative.
double reduce_degrees(double deg);

// "W{az:03} {el:03}": azimuth reduced into [0, 360) then rounded (so 359.6
// is written as 360), elevation clamped to [0, 180] then rounded.
Result<std::string> goto_command(double az_deg, double el_deg);

struct AzEl {
  double az_deg = 0;
  double el_deg = 0;
};

// The first two signed integer tokens of a "C2" reply.
Result<AzEl> parse_position_reply(std::string_view reply);

// The text as a quoted literal with backslash escapes, for messages.
std::string quoted(std::string_view text);

// Splits received bytes into reply lines: CR and LF end a line, empty lines
// are dropped, and each byte becomes the character of that code point
// (0x80-0xFF as U+0080-U+00FF, so the line is UTF-8).
class LineSplitter {
 public:
  void feed(std::string_view bytes, std::vector<std::string>& lines);

 private:
  std::string line_;
};

}  // namespace tarnwick::gs232b
