#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace tarnwick {

// RFC 3339 in UTC with "Z": 2025-03-01T14:02:07.123Z. The fraction of a
// second appears only when it is not zero, with three, six or nine digits.
std::string format_rfc3339_utc(UtcTime t);

// The same instant without zone, as element-set epochs are written:
// 2024-06-01T06:13:37.632864.
std::string format_iso_local(UtcTime t);

// For people: 2025-03-01 14:02:07.123456789 UTC (fraction as above).
std::string format_utc_display(UtcTime t);

// Date and time without zone ("2024-06-01T06:13:37.632864"), taken as UTC.
// Fractions longer than nine digits are truncated to nanoseconds.
std::optional<UtcTime> parse_iso_local(std::string_view text);

// Any RFC 3339 date and time ("Z" or a numeric offset), converted to UTC.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace tarnwick
