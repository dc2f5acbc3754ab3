#pragma once

// Pure CI-V encoding and parsing for the IC-9700: frames, packed-BCD
// frequencies, mode codes, tone and duplex-offset bytes, the splitting of a
// byte stream into frames, reply classification and the activity line. The
// exchange that writes frames and waits for replies builds on these.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "radio/civ_wire.hpp"
#include "radio/mode.hpp"

namespace tarnwick::civ {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

Bytes build_frame(std::uint8_t to, std::uint8_t from, std::uint8_t command,
                  std::optional<std::uint8_t> sub, ByteView data);
// A command from the controller to the radio at `radio_address`.
Bytes build_command(std::uint8_t radio_address, std::uint8_t command,
                    std::optional<std::uint8_t> sub, ByteView data);

// Ten least significant decimal digits, least significant pair first.
std::array<std::uint8_t, frequency_bytes> encode_frequency(std::uint64_t hz);
// Nibbles are read as digits unchecked; `bcd` must hold frequency_bytes bytes.
std::uint64_t decode_frequency(ByteView bcd);
Result<std::uint64_t> parse_frequency_reply(ByteView data);

std::uint8_t mode_code(Mode mode);
std::optional<Mode> mode_from_code(std::uint8_t code);
// First byte is the mode; the filter byte that may follow is ignored.
Result<Mode> parse_mode_reply(ByteView data);
// True while transmitting.
Result<bool> parse_ptt_reply(ByteView data);

// The tone in tenths of a hertz, rounded half away from zero and clamped to
// 32 bits, as 00, (thousands, hundreds), (tens, units).
std::array<std::uint8_t, tone_bytes> encode_tone(double hz);
// Inverse of encode_tone for the three tone bytes, in hertz.
double decode_tone(ByteView bytes);

// 00 44, then the absolute offset's 1 kHz to 1 MHz digits, then 00.
std::array<std::uint8_t, duplex_offset_bytes> encode_duplex_offset(std::int64_t offset_hz);
// The absolute offset carried by six duplex-offset bytes, in hertz.
std::uint64_t decode_duplex_offset(ByteView bytes);
// The cmd::duplex data byte that goes with a signed offset.
std::uint8_t duplex_direction(std::int64_t offset_hz);

// Cuts every complete frame (up to and including 0xFD) off the front of
// `pending`; what follows the last 0xFD stays for the next read.
std::vector<Bytes> take_frames(Bytes& pending);

enum class ReplyKind {
  malformed,  // too short or without preamble
  echo,       // our own command, copied back by the radio's USB echo
  foreign,    // addressed elsewhere or sent by another station
  ng,
  ok,
  data,       // repeats our command and carries the data
  unrelated,  // from the radio to us, but not an answer to this command
};

struct Reply {
  ReplyKind kind;
  Bytes data;  // for ReplyKind::data: the bytes between header and 0xFD
};

// How a received frame relates to the command just sent. Only ng, ok and
// data end an exchange; every other kind is discarded.
Reply classify_reply(ByteView frame, std::uint8_t radio_address, std::uint8_t command,
                     bool has_sub);

std::string hex_byte(std::uint8_t value);  // "0x16"
std::string rejected_message(std::uint8_t command);
inline constexpr const char* timeout_message = "timed out waiting for a CI-V reply";

// "05 None [00, 00, 90, 45, 01] -> []" or "16 Some(5A) [01] -> ERROR: ...".
std::string activity_line(std::uint8_t command, std::optional<std::uint8_t> sub, ByteView data,
                          const Result<Bytes>& outcome);

// The IC-9700's three bands; Main and Sub may never share one.
enum class Band { vhf, uhf, l_band };

struct BandInfo {
  Band band;
  std::uint64_t from_hz;
  std::string_view name;
  std::uint64_t park_hz;
};

inline constexpr std::array<BandInfo, 3> band_table = {{
    {Band::vhf, 0, "VHF (144 MHz)", 145'000'000},
    {Band::uhf, 300'000'000, "UHF (430 MHz)", 435'000'000},
    {Band::l_band, 800'000'000, "1.2 GHz", 1'296'000'000},
}};

Band band_of(std::uint64_t hz);
const BandInfo& band_info(Band band);
// Where to move Sub when Main must go to `target` and is now on `main`.
Band park_band(Band target, Band main);
std::string mhz_text(std::uint64_t hz);  // "145.9000"
// " -- looks like a cross-band limitation: ..." when `reading` succeeded and
// lies in another band than `target`, else empty.
std::string cross_band_hint(const Result<std::uint64_t>& reading, std::uint64_t target_hz);
std::string collision_line(Band target, Band park);

}  // namespace tarnwick::civ
