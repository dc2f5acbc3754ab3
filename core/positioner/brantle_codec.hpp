#pragma once

// The Brantle firmware's line protocol over the Nordic UART Service, on
// text alone: command texts, reply values, the track status record and the
// reassembly of notification payloads into reply lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "positioner/axis.hpp"

namespace tarnwick::brantle {

inline constexpr std::string_view device_name = "Brantle";
// The station writes to RX; the device notifies on TX.
inline constexpr std::string_view nus_rx_uuid = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view nus_tx_uuid = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr char command_end = ';';
inline constexpr char reply_end = '\n';

// Encoder counts per revolution of each axis.
inline constexpr double az_counts_per_rev = 32000;
inline constexpr double el_counts_per_rev = 160000;
double counts_per_degree(Axis axis);

// "AZ" / "EL", as written on the wire.
std::string_view wire_name(Axis axis);

// Nearest integer, halves away from zero; out-of-range values saturate and
// NaN gives 0.
std::int64_t round_saturating(double value);

// The command as written to RX: the text and ";".
std::string frame(std::string_view command);

inline constexpr std::string_view version_query = "VER";
std::string enable_command(Axis axis);
std::string disable_command(Axis axis);
std::string stop_command(Axis axis);
std::string goto_command(Axis axis, double deg);
std::string home_command(Axis axis, double deg);
std::string position_query(Axis axis);
std::string encoder_query(Axis axis);
std::string homed_query(Axis axis);
std::string jog_velocity_command(Axis axis, double deg_per_s);
// Forward at a rate of zero or more, backward below zero; the count rate is
// the absolute rate in the axis's encoder counts.
std::string jog_command(Axis axis, double deg_per_s);

inline constexpr std::string_view track_new = "TSNEW";
inline constexpr std::string_view track_prepare = "TSPREP";
inline constexpr std::string_view track_go = "TSGO";
inline constexpr std::string_view track_status = "TSSTAT";
inline constexpr std::string_view track_stop = "TSSTOP";
inline constexpr std::string_view track_clear = "TSCLR";
// "TSPT{az},{el},{t}" with the time as an unsigned 32-bit number.
std::string track_point_command(std::int32_t az_tenths, std::int32_t el_tenths, std::int32_t t_ms);

// The reply lines a matching request accepts.
bool is_point_reply(std::string_view line);   // "ACK", "NAK" or "ERR" first
bool is_status_reply(std::string_view line);  // "TSSTAT:" first

// The text after the first ":" once trailing ";" are removed; nothing when
// there is no ":".
std::optional<std::string_view> reply_value(std::string_view reply);

Result<std::string> parse_version(std::string_view reply);
Result<double> parse_degrees(std::string_view reply);
Result<std::int64_t> parse_encoder_count(std::string_view reply);
Result<bool> parse_homed(std::string_view reply);

struct TrackStatus {
  std::string state;
  std::int64_t buffered = 0;
  std::int64_t next_ms = 0;
  std::int64_t now_ms = 0;

  // The time to the next point (saturating).
  std::int64_t ms_to_next() const;
  bool operator==(const TrackStatus&) const = default;
};

Result<TrackStatus> parse_track_status(std::string_view reply);

// A reply text with trailing ";" removed.
std::string_view without_trailing_semicolons(std::string_view reply);

// The payload as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Splits notification payloads into reply lines: each payload is decoded
// on its own, "\n" ends a line, lines are trimmed and empty ones dropped.
class LineAssembler {
 public:
  void feed(std::string_view payload, std::vector<std::string>& lines);

 private:
  std::string buffer_;
};

}  // namespace tarnwick::brantle
