#pragma once

// CI-V wire constants for the IC-9700: framing bytes, addresses and the
// command numbers the station and the simulator use.

#include <cstddef>
#include <cstdint>

namespace tarnwick::civ {

inline constexpr std::uint8_t preamble = 0xFE;  // sent twice
inline constexpr std::uint8_t terminator = 0xFD;
inline constexpr std::uint8_t ok = 0xFB;
inline constexpr std::uint8_t ng = 0xFA;

inline constexpr std::uint8_t controller_address = 0xE0;
inline constexpr std::uint8_t default_radio_address = 0xA2;
inline constexpr std::uint8_t broadcast_address = 0x00;

// Offsets inside a frame.
inline constexpr std::size_t to_index = 2;
inline constexpr std::size_t from_index = 3;
inline constexpr std::size_t command_index = 4;
inline constexpr std::size_t header_size = 5;  // preamble, to, from, command

namespace cmd {
inline constexpr std::uint8_t transceive_frequency = 0x00;  // unsolicited
inline constexpr std::uint8_t transceive_mode = 0x01;       // unsolicited
inline constexpr std::uint8_t read_frequency = 0x03;
inline constexpr std::uint8_t read_mode = 0x04;
inline constexpr std::uint8_t set_frequency = 0x05;
inline constexpr std::uint8_t set_mode = 0x06;
inline constexpr std::uint8_t select_vfo = 0x07;
inline constexpr std::uint8_t duplex = 0x0F;
inline constexpr std::uint8_t function = 0x16;
inline constexpr std::uint8_t read_id = 0x19;
inline constexpr std::uint8_t settings = 0x1A;
inline constexpr std::uint8_t tone = 0x1B;
inline constexpr std::uint8_t transmit = 0x1C;
}  // namespace cmd

namespace sub {
inline constexpr std::uint8_t select_main = 0xD0;  // with cmd::select_vfo
inline constexpr std::uint8_t select_sub = 0xD1;
inline constexpr std::uint8_t tone_squelch = 0x42;    // with cmd::function: repeater tone
inline constexpr std::uint8_t satellite_mode = 0x5A;  // with cmd::function
inline constexpr std::uint8_t transceiver_id = 0x00;  // with cmd::read_id
inline constexpr std::uint8_t repeater_tone = 0x00;   // with cmd::tone
inline constexpr std::uint8_t transmit_state = 0x00;  // with cmd::transmit
inline constexpr std::uint8_t settings_menu = 0x05;   // with cmd::settings
}  // namespace sub

// Data bytes of cmd::duplex.
inline constexpr std::uint8_t duplex_simplex = 0x10;
inline constexpr std::uint8_t duplex_minus = 0x11;
inline constexpr std::uint8_t duplex_plus = 0x12;

// Settings number 00 44 under cmd::settings / sub::settings_menu: the duplex offset.
inline constexpr std::uint8_t duplex_offset_setting_hi = 0x00;
inline constexpr std::uint8_t duplex_offset_setting_lo = 0x44;

inline constexpr std::size_t frequency_bytes = 5;
inline constexpr std::size_t tone_bytes = 3;
inline constexpr std::size_t duplex_offset_bytes = 6;

}  // namespace tarnwick::civ
