#pragma once

// Pure TS-2000 CAT encoding and parsing: frequency and mode parameters, the
// 38 standard CTCSS tones, the IF status reply, the splitting of a byte
// stream into ";"-ended lines and the activity lines of the exchanges.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "radio/cat_wire.hpp"
#include "radio/mode.hpp"

namespace tarnwick::cat {

// At least 11 digits, zero-padded; larger frequencies keep all their digits.
std::string frequency_param(std::uint64_t hz);
// A reply after "FA"/"FB": an unsigned decimal, an optional leading "+".
Result<std::uint64_t> parse_frequency(std::string_view text);

char mode_digit(Mode mode);
std::optional<Mode> mode_from_digit(char digit);
// A reply after "MD": its first character is the mode digit.
Result<Mode> parse_mode(std::string_view text);

inline constexpr std::array<double, 38> ctcss_tones = {
    67.0,  71.9,  74.4,  77.0,  79.7,  82.5,  85.4,  88.5,  91.5,  94.8,  97.4,  100.0, 103.5,
    107.2, 110.9, 114.8, 118.8, 123.0, 127.3, 131.8, 136.5, 141.3, 146.2, 151.4, 156.7, 162.2,
    167.9, 173.8, 179.9, 186.2, 192.8, 203.5, 210.7, 218.1, 225.7, 233.6, 241.8, 250.3};

// The 1-based number of the first standard tone within 0.05 Hz of `hz`.
std::optional<int> tone_number(double hz);
std::string tone_number_param(int number);  // "08"
std::string not_standard_tone_message(double hz);

// The transmit flag of the text after "IF": true while transmitting.
Result<bool> parse_transmitting(std::string_view status);

// The text after the command when `line` answers `command`.
std::optional<std::string_view> reply_to(std::string_view line, std::string_view command);

// Cuts every complete line off the front of `pending`, without its ";",
// converted to text with each invalid UTF-8 sequence replaced by U+FFFD and
// nothing trimmed; what follows the last ";" stays for the next read.
std::vector<std::string> take_lines(std::string& pending);
std::string to_text_lossy(std::string_view bytes);

std::string timeout_message(std::string_view command);
std::string set_line(std::string_view command);  // "FA00145900000 -> (set, no reply expected)"
std::string query_line(std::string_view command, std::string_view reply);
std::string error_line(std::string_view command, std::string_view error);

}  // namespace tarnwick::cat
