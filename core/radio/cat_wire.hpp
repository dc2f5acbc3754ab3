#pragma once

// TS-2000 CAT wire constants: the terminator and the command texts the
// station and the simulator use.

#include <cstddef>
#include <string_view>

namespace tarnwick::cat {

inline constexpr char terminator = ';';

namespace cmd {
inline constexpr std::string_view identify = "ID";
inline constexpr std::string_view satellite_mode = "SA";
inline constexpr std::string_view vfo_a_frequency = "FA";
inline constexpr std::string_view vfo_b_frequency = "FB";
inline constexpr std::string_view receive_vfo = "FR";  // 0 = VFO A, 1 = VFO B
inline constexpr std::string_view mode = "MD";
inline constexpr std::string_view tone_number = "TN";
inline constexpr std::string_view tone = "TO";
inline constexpr std::string_view status = "IF";
inline constexpr std::string_view transmit = "TX";
inline constexpr std::string_view receive = "RX";
inline constexpr std::string_view auto_information = "AI";
}  // namespace cmd

// The radio's answer to a command it cannot take.
inline constexpr std::string_view refusal = "?";

inline constexpr std::size_t frequency_digits = 11;
// Position of the transmit flag in the text after "IF", and the length the
// text must at least have to hold it.
inline constexpr std::size_t status_tx_index = 26;
inline constexpr std::size_t status_min_length = status_tx_index + 1;

}  // namespace tarnwick::cat
