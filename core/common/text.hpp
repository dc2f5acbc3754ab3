#pragma once

// Small helpers on ASCII text, for protocol tokens, header values, host
// names and file extensions. None of them looks at a locale: bytes above
// 0x7F are left as they are.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The white space of C's isspace in the "C" locale.
inline constexpr std::string_view ascii_space = " \t\n\v\f\r";

// `s` without the characters of `chars` at its start, end, or both.
std::string_view trim_left(std::string_view s, std::string_view chars = ascii_space);
std::string_view trim_right(std::string_view s, std::string_view chars = ascii_space);
std::string_view trim(std::string_view s, std::string_view chars = ascii_space);

// A-Z turned to a-z; every other byte unchanged.
std::string to_lower(std::string_view s);

// Equal but for the case of A-Z.
bool iequals(std::string_view a, std::string_view b);

// The pieces between the separators, empty ones included: "a;;b" gives
// "a", "", "b"; an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char separator);

}  // namespace tarnwick
