#pragma once

// How to reach the positioner and the radio: rotator.json and radio.json.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace tarnwick {

// The positioner kinds; the text values are the stored ones.
enum class RotatorKind { brantle, g5500 };
// The radio kinds; the text values are the stored ones.
enum class RadioKind { ic9700, ts2000 };

std::string_view to_text(RotatorKind kind);
std::string_view to_text(RadioKind kind);
// The kind a text names (matched exactly, lower case), or nothing.
std::optional<RotatorKind> rotator_kind_from_text(std::string_view text);
std::optional<RadioKind> radio_kind_from_text(std::string_view text);

// Every kind with its text, in the order error messages list them.
extern const std::initializer_list<std::pair<std::string_view, RotatorKind>> rotator_kind_texts;
extern const std::initializer_list<std::pair<std::string_view, RadioKind>> radio_kind_texts;

struct RotatorConfig {
  RotatorKind kind = RotatorKind::brantle;
  std::string port;  // serial port of the G-5500 controller
  std::uint32_t baud_rate = 9600;

  bool operator==(const RotatorConfig&) const = default;
};

struct RadioConfig {
  RadioKind kind = RadioKind::ic9700;
  std::string port;
  std::uint32_t baud_rate = 115200;
  std::uint8_t civ_address = 0xA2;  // CI-V bus address (IC-9700 only)

  bool operator==(const RadioConfig&) const = default;
};

inline constexpr std::string_view rotator_config_file = "rotator.json";
inline constexpr std::string_view radio_config_file = "radio.json";

// The stored settings, or the defaults when the file is missing or cannot be
// read as that record (device_config_file.cpp).
RotatorConfig load_rotator_config();
Status save_rotator_config(const RotatorConfig& config);
RadioConfig load_radio_config();
Status save_radio_config(const RadioConfig& config);

}  // namespace tarnwick
