#pragma once

// The demodulation modes both radio kinds share, with every name a mode has:
// its wire text (command arguments and results), its log name (activity
// lines) and the code each radio kind uses for it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

enum class Mode { lsb, usb, am, cw, rtty, fm, cw_r, rtty_r };

struct ModeInfo {
  Mode mode;
  std::string_view wire_text;
  std::string_view log_name;
  std::uint8_t civ_code;  // IC-9700 mode byte
  char cat_digit;         // TS-2000 mode digit
};

inline constexpr std::array<ModeInfo, 8> mode_table = {{
    {Mode::lsb, "LSB", "Lsb", 0x00, '1'},
    {Mode::usb, "USB", "Usb", 0x01, '2'},
    {Mode::am, "AM", "Am", 0x02, '5'},
    {Mode::cw, "CW", "Cw", 0x03, '3'},
    {Mode::rtty, "RTTY", "Rtty", 0x04, '6'},
    {Mode::fm, "FM", "Fm", 0x05, '4'},
    {Mode::cw_r, "CW-R", "CwR", 0x07, '7'},
    {Mode::rtty_r, "RTTY-R", "RttyR", 0x08, '9'},
}};

const ModeInfo& mode_info(Mode mode);
std::string_view to_text(Mode mode);
std::string_view log_name(Mode mode);
// The mode whose wire text this is, matched exactly ("CW-R", upper case).
std::optional<Mode> mode_from_text(std::string_view text);

// How the IC-9700's receivers are used for the operating mode last applied.
enum class RadioLayout { simplex, duplex, satellite };

}  // namespace tarnwick
