/*
 * ASCII helpers for trimming by a set of characters, folding A-Z to lower case, comparing without
 * regard to case and splitting on one separator. The trims and split return views into their
 * input; to_lower returns a new string.
 */
#include "common/text.hpp"

#include <algorithm>

namespace tarnwick {

namespace {

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view trim_left(std::string_view s, std::string_view chars) {
  const auto first = s.find_first_not_of(chars);
  // When every character is in the set, the result is an empty view rather than a view into `s`.
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

std::string_view trim_right(std::string_view s, std::string_view chars) {
  const auto last = s.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

std::string_view trim(std::string_view s, std::string_view chars) {
  return trim_right(trim_left(s, chars), chars);
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // The four-iterator std::equal returns false for texts of different lengths, so "ab" and "ABC"
  // differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = s.find(separator);
    // With no separator left, substr(0, npos) takes the whole rest as the last piece, so "a;"
    // gives "a" and "".
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) {
      return pieces;
    }
    s.remove_prefix(at + 1);
  }
}

}  // namespace tarnwick
