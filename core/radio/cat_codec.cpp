/*
 * Encodes and parses the text side of the TS-2000 CAT protocol as free functions with no shared
 * state. Frequencies and modes go out as fixed-form parameters and come back through strict
 * parsers. Tone lookup maps a hertz value onto the standard list's 1-based numbers. Incoming bytes
 * flow through take_lines, which cuts ";"-ended lines and passes each through to_text_lossy;
 * reply_to then strips the echoed command. The last four functions only format activity and error
 * text.
 */
#include "radio/cat_codec.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tarnwick::cat {

std::string frequency_param(std::uint64_t hz) {
  // For 145900000 this gives "00145900000", the parameter of the "FA00145900000" set line.
  return fmt::format("{:011}", hz);
}

Result<std::uint64_t> parse_frequency(std::string_view text) {
  const auto bad = [text](std::string_view reason) {
    return fail(fmt::format("bad frequency reply {}: {}", text, reason));
  };
  std::string_view digits = text;
  if (digits.empty()) {
    return bad("cannot parse integer from empty string");
  }
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) {
      return bad("invalid digit found in string");
    }
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Left to right: whichever fault comes first is the one reported.
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return bad("invalid digit found in string");
    }
    const auto d = static_cast<std::uint64_t>(c - '0');
    // value * 10 + d fits exactly when value <= (max - d) / 10 with floor division, and testing
    // before multiplying keeps the test itself from overflowing.
    if (value > (max - d) / 10) {
      return bad("number too large to fit in target type");
    }
    value = value * 10 + d;
  }
  return value;
}

char mode_digit(Mode mode) {
  return mode_info(mode).cat_digit;
}

std::optional<Mode> mode_from_digit(char digit) {
  // The first matching row wins; a digit that no row carries gives nullopt.
  for (const auto& info : mode_table) {
    if (info.cat_digit == digit) {
      return info.mode;
    }
  }
  return std::nullopt;
}

Result<Mode> parse_mode(std::string_view text) {
  if (text.empty()) {
    return fail("empty mode reply");
  }
  // Only the first character is read, so any text after the digit is ignored.
  if (auto mode = mode_from_digit(text.front())) {
    return *mode;
  }
  return fail(fmt::format("unrecognized mode code 0x{:02X}", static_cast<unsigned char>(text[0])));
}

std::optional<int> tone_number(double hz) {
  for (std::size_t i = 0; i < ctcss_tones.size(); ++i) {
    // The 0.05 Hz tolerance absorbs rounding in the caller's value: 88.5 matches the eighth entry
    // and yields 8, which tone_number_param sends as "08".
    if (std::fabs(ctcss_tones[i] - hz) < 0.05) {
      return static_cast<int>(i + 1);
    }
  }
  return std::nullopt;
}

std::string tone_number_param(int number) {
  return fmt::format("{:02}", number);
}

std::string not_standard_tone_message(double hz) {
  return fmt::format("{:.1f} Hz is not one of the TS-2000's 38 standard CTCSS tones", hz);
}

Result<bool> parse_transmitting(std::string_view status) {
  // The length check puts status_tx_index in range before it is indexed.
  if (status.size() < status_min_length) {
    return fail(fmt::format("IF reply too short: {}", status));
  }
  const char flag = status[status_tx_index];
  if (flag != '0' && flag != '1') {
    return fail(fmt::format("unrecognized TX/RX flag 0x{:02X} (byte {}) in IF reply {}",
                            static_cast<unsigned char>(flag), status_tx_index, status));
  }
  return flag == '1';
}

std::optional<std::string_view> reply_to(std::string_view line, std::string_view command) {
  if (!line.starts_with(command)) {
    return std::nullopt;
  }
  return line.substr(command.size());
}

std::string to_text_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Continuation count and the allowed range of the first continuation
    // byte, which rules out overlong forms, surrogates and values past U+10FFFF.
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2, lo = 0xA0;
    } else if (b == 0xED) {
      need = 2, hi = 0x9F;
    } else if (b >= 0xE1 && b <= 0xEF) {
      need = 2;
    } else if (b == 0xF0) {
      need = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need = 3;
    } else if (b == 0xF4) {
      need = 3, hi = 0x8F;
    }
    // A byte outside every lead range leaves need at zero, so the loop below takes nothing and
    // that single byte becomes one replacement.
    std::size_t j = i + 1;
    int have = 0;
    while (have < need && j < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[j]);
      if (c < (have == 0 ? lo : 0x80) || c > (have == 0 ? hi : 0xBF)) {
        break;
      }
      ++j;
      ++have;
    }
    // On a short or broken sequence only the accepted prefix is replaced, and i resumes at the
    // byte that broke it, so that byte is examined afresh: E2 82 41 becomes one replacement
    // followed by "A".
    if (need > 0 && have == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += replacement;  // one per maximal invalid prefix
    }
    i = j;
  }
  return out;
}

std::vector<std::string> take_lines(std::string& pending) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = pending.find(terminator, start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(to_text_lossy(std::string_view(pending).substr(start, end - start)));
  }
  // Erases only through the last terminator found: "FA001;MD2;F" returns "FA001" and "MD2" and
  // leaves "F" pending.
  pending.erase(0, start);
  return lines;
}

std::string timeout_message(std::string_view command) {
  return fmt::format("timed out waiting for a response to '{}'", command);
}

std::string set_line(std::string_view command) {
  return fmt::format("{} -> (set, no reply expected)", command);
}

std::string query_line(std::string_view command, std::string_view reply) {
  return fmt::format("{} -> {}", command, reply);
}

std::string error_line(std::string_view command, std::string_view error) {
  return fmt::format("{} -> ERROR: {}", command, error);
}

}  // namespace tarnwick::cat
