/*
 * Builds and reads IC-9700 CI-V frames and their packed-BCD fields, with no state of its own.
 * build_command wraps a command in a frame. take_frames cuts incoming bytes into frames, and
 * classify_reply judges each one against the command just sent. The data payload then goes to the
 * parse and decode functions. The band functions place a frequency in a band and choose where Sub
 * can be parked, and the rest format log and error text.
 */
#include "radio/civ_codec.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tarnwick::civ {

namespace {

std::uint8_t bcd_pair(std::uint64_t high_digit, std::uint64_t low_digit) {
  // Each argument is reduced modulo 10, so callers may pass an undivided quotient such as t / 100
  // and get just its last digit.
  return static_cast<std::uint8_t>(((high_digit % 10) << 4) | (low_digit % 10));
}

std::string byte_list(ByteView bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += fmt::format("{:02X}", bytes[i]);
  }
  out += "]";
  return out;
}

std::uint32_t tone_tenths(double hz) {
  const double t = std::round(hz * 10.0);
  if (!(t >= 0.0)) {
    return 0;  // negative or NaN
  }
  if (t >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(t);
}

}  // namespace

Bytes build_frame(std::uint8_t to, std::uint8_t from, std::uint8_t command,
                  std::optional<std::uint8_t> sub, ByteView data) {
  // Layout: two preambles, destination, source, command, the optional sub-command, the data, then
  // the terminator.
  Bytes frame = {preamble, preamble, to, from, command};
  if (sub) {
    frame.push_back(*sub);
  }
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(terminator);
  return frame;
}

Bytes build_command(std::uint8_t radio_address, std::uint8_t command,
                    std::optional<std::uint8_t> sub, ByteView data) {
  return build_frame(radio_address, controller_address, command, sub, data);
}

std::array<std::uint8_t, frequency_bytes> encode_frequency(std::uint64_t hz) {
  std::array<std::uint8_t, frequency_bytes> out{};
  // Fills the least significant pair first: 145900000 Hz gives 00, 00, 90, 45, 01, and digits
  // beyond the tenth are dropped.
  for (auto& byte : out) {
    const std::uint64_t low = hz % 10;
    const std::uint64_t high = (hz / 10) % 10;
    byte = bcd_pair(high, low);
    hz /= 100;
  }
  return out;
}

std::uint64_t decode_frequency(ByteView bcd) {
  std::uint64_t hz = 0;
  for (std::size_t i = bcd.size(); i-- > 0;) {
    hz = hz * 100 + (bcd[i] >> 4) * 10 + (bcd[i] & 0x0F);
  }
  return hz;
}

Result<std::uint64_t> parse_frequency_reply(ByteView data) {
  if (data.size() != frequency_bytes) {
    return fail(fmt::format("expected 5 bytes of BCD frequency data, got {}", data.size()));
  }
  return decode_frequency(data);
}

std::uint8_t mode_code(Mode mode) {
  return mode_info(mode).civ_code;
}

std::optional<Mode> mode_from_code(std::uint8_t code) {
  for (const auto& info : mode_table) {
    if (info.civ_code == code) {
      return info.mode;
    }
  }
  return std::nullopt;
}

Result<Mode> parse_mode_reply(ByteView data) {
  if (data.empty()) {
    return fail("empty mode reply");
  }
  if (auto mode = mode_from_code(data[0])) {
    return *mode;
  }
  return fail("unrecognized mode code " + hex_byte(data[0]));
}

Result<bool> parse_ptt_reply(ByteView data) {
  // No byte at all, or a first byte other than 0x00 or 0x01, is refused rather than read as a
  // truth value.
  if (data.empty() || data[0] > 0x01) {
    return fail("unrecognized PTT status reply");
  }
  return data[0] == 0x01;
}

std::array<std::uint8_t, tone_bytes> encode_tone(double hz) {
  const std::uint32_t t = tone_tenths(hz);
  // For 88.5 Hz, t is 885, giving 00, 08, 85; decode_tone reads 0 * 10000 + 8 * 100 + 85 back as
  // 88.5.
  return {0x00, bcd_pair(t / 1000, t / 100), bcd_pair(t / 10, t)};
}

double decode_tone(ByteView bytes) {
  const auto digits = [](std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
  const int tenths = digits(bytes[0]) * 10000 + digits(bytes[1]) * 100 + digits(bytes[2]);
  return tenths / 10.0;
}

std::array<std::uint8_t, duplex_offset_bytes> encode_duplex_offset(std::int64_t offset_hz) {
  const std::uint64_t hz = offset_hz < 0 ? 0 - static_cast<std::uint64_t>(offset_hz)
                                         : static_cast<std::uint64_t>(offset_hz);
  const auto digit = [hz](std::uint64_t place) { return (hz / place) % 10; };
  // Digits under 1 kHz and from 10 MHz up are not carried: 600000 Hz gives 00 44 00 60 00 00.
  return {duplex_offset_setting_hi,      duplex_offset_setting_lo,
          bcd_pair(digit(1'000), 0),     bcd_pair(digit(100'000), digit(10'000)),
          bcd_pair(0, digit(1'000'000)), 0x00};
}

std::uint64_t decode_duplex_offset(ByteView bytes) {
  // Reads the same nibbles encode_duplex_offset writes, ignoring the setting number and the zero
  // bytes; the sign is carried by the separate duplex direction.
  return (bytes[2] >> 4) * 1'000ULL + (bytes[3] >> 4) * 100'000ULL + (bytes[3] & 0x0F) * 10'000ULL +
         (bytes[4] & 0x0F) * 1'000'000ULL;
}

std::uint8_t duplex_direction(std::int64_t offset_hz) {
  return offset_hz < 0 ? duplex_minus : duplex_plus;
}

std::vector<Bytes> take_frames(Bytes& pending) {
  std::vector<Bytes> frames;
  auto start = pending.begin();
  // Every byte up to a terminator joins the frame, with or without a preamble; classify_reply
  // later reports such frames as malformed.
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (*it == terminator) {
      frames.emplace_back(start, it + 1);
      start = it + 1;
    }
  }
  pending.erase(pending.begin(), start);
  return frames;
}

Reply classify_reply(ByteView frame, std::uint8_t radio_address, std::uint8_t command,
                     bool has_sub) {
  if (frame.size() < header_size + 1 || frame[0] != preamble || frame[1] != preamble) {
    return {ReplyKind::malformed, {}};
  }
  const std::uint8_t to = frame[to_index];
  const std::uint8_t from = frame[from_index];
  // Addresses are checked before the command byte, so the radio's USB echo of our own frame, which
  // has them swapped, is recognized and skipped.
  if (to != controller_address || from != radio_address) {
    const bool echo = to == radio_address && from == controller_address;
    return {echo ? ReplyKind::echo : ReplyKind::foreign, {}};
  }
  const std::uint8_t code = frame[command_index];
  if (code == ng) {
    return {ReplyKind::ng, {}};
  }
  if (code == ok) {
    return {ReplyKind::ok, {}};
  }
  // The sub-command byte, when one was sent, is skipped but not compared: the frequency reply FE
  // FE E0 A2 03 00 00 90 45 01 FD yields the data 00 00 90 45 01.
  const std::size_t header = header_size + (has_sub ? 1 : 0);
  if (code != command || frame.size() < header + 1) {
    return {ReplyKind::unrelated, {}};
  }
  return {ReplyKind::data, Bytes(frame.begin() + header, frame.end() - 1)};
}

std::string hex_byte(std::uint8_t value) {
  return fmt::format("0x{:02X}", value);
}

std::string rejected_message(std::uint8_t command) {
  return "radio rejected command " + hex_byte(command);
}

std::string activity_line(std::uint8_t command, std::optional<std::uint8_t> sub, ByteView data,
                          const Result<Bytes>& outcome) {
  const std::string sub_text = sub ? fmt::format("Some({:02X})", *sub) : std::string("None");
  const std::string result = outcome ? byte_list(*outcome) : "ERROR: " + outcome.error();
  return fmt::format("{:02X} {} {} -> {}", command, sub_text, byte_list(data), result);
}

Band band_of(std::uint64_t hz) {
  Band band = band_table.front().band;
  // Relies on band_table rising by from_hz, because the last row starting at or below hz wins:
  // 435000000 Hz is UHF and 900000000 Hz is the 1.2 GHz band.
  for (const auto& info : band_table) {
    if (hz >= info.from_hz) {
      band = info.band;
    }
  }
  return band;
}

const BandInfo& band_info(Band band) {
  for (const auto& info : band_table) {
    if (info.band == band) {
      return info;
    }
  }
  return band_table.front();  // unreachable: every enumerator has a row
}

Band park_band(Band target, Band main) {
  // Picks the first of VHF and UHF that neither the target nor Main's current band uses, else the
  // 1.2 GHz band: a UHF target with Main on VHF parks Sub on 1.2 GHz.
  if (target != Band::vhf && main != Band::vhf) {
    return Band::vhf;
  }
  if (target != Band::uhf && main != Band::uhf) {
    return Band::uhf;
  }
  return Band::l_band;
}

std::string mhz_text(std::uint64_t hz) {
  return fmt::format("{:.4f}", static_cast<double>(hz) / 1e6);
}

std::string cross_band_hint(const Result<std::uint64_t>& reading, std::uint64_t target_hz) {
  // Nothing is added when the reading failed or both frequencies share a band, so the bare error
  // stands.
  if (!reading || band_of(*reading) == band_of(target_hz)) {
    return {};
  }
  return fmt::format(
      " -- looks like a cross-band limitation: radio is on {} ({} MHz), target is {} ({} MHz) "
      "-- band-change on the radio's front panel first, then retry",
      band_info(band_of(*reading)).name, mhz_text(*reading), band_info(band_of(target_hz)).name,
      mhz_text(target_hz));
}

std::string collision_line(Band target, Band park) {
  const BandInfo& p = band_info(park);
  return fmt::format(
      "set_frequency: Main/Sub collision on {} -- parked Sub at {} ({} MHz), retrying",
      band_info(target).name, p.name, mhz_text(p.park_hz));
}

}  // namespace tarnwick::civ
