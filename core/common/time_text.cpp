/*
 * Formats instants as RFC 3339, as zone-less ISO text or as display text, and parses the ISO and
 * RFC 3339 forms back. Formatting splits an instant into a calendar day and a time of day. Parsing
 * runs a Scanner over fixed-width fields into Fields. to_instant then checks the calendar, applies
 * the zone offset and converts with overflow checks, so text naming an unrepresentable instant
 * yields nothing.
 */
#include "common/time_text.hpp"

#include <cstdint>
#include <cstdio>

namespace tarnwick {

namespace {

using std::chrono::nanoseconds;

std::string format_parts(UtcTime t, char separator, std::string_view suffix) {
  using namespace std::chrono;
  // floor, not truncation, keeps the time of day non-negative for instants before 1970, so secs
  // stays within 0 to 86399.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto in_day = t - day;
  const auto secs = duration_cast<seconds>(in_day).count();
  const auto fraction = (in_day - seconds(secs)).count();

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u%c%02d:%02d:%02d", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), separator,
                        static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                        static_cast<int>(secs % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (fraction != 0) {
    // Picks the shortest of three, six or nine digits that holds the fraction exactly: 123000000
    // ns gives ".123", 632864000 ns gives ".632864", and 5 ns gives ".000000005".
    if (fraction % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(fraction / 1'000'000));
    } else if (fraction % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(fraction / 1000));
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(fraction));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += suffix;
  return out;
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool digits(int count, int& out) {
    // pos_ only advances after a bounds check, so it never passes the end and this subtraction
    // cannot wrap.
    if (s_.size() - pos_ < static_cast<std::size_t>(count)) {
      return false;
    }
    int v = 0;
    for (int i = 0; i < count; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') {
        return false;
      }
      v = v * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(count);
    out = v;
    return true;
  }
  bool literal(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool one_of(std::string_view set) {
    if (pos_ < s_.size() && set.find(s_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Optional "." and one or more digits; nanoseconds, extra digits dropped.
  bool fraction(std::int64_t& ns) {
    ns = 0;
    if (!literal('.')) {
      return true;
    }
    int count = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      // Digits past the ninth must still be digits and are consumed, but they no longer change the
      // value.
      if (count < 9) {
        ns = ns * 10 + (s_[pos_] - '0');
      }
      ++count;
      ++pos_;
    }
    if (count == 0) {
      return false;
    }
    // Scales the digits read to nanoseconds: ".5" reads 5 from one digit, and eight
    // multiplications give 500000000.
    for (int i = count; i < 9; ++i) {
      ns *= 10;
    }
    return true;
  }
  bool at_end() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

struct Fields {
  int year, month, day, hour, minute, second;
  std::int64_t fraction_ns;
};

bool scan_date_time(Scanner& in, Fields& f, std::string_view separators) {
  return in.digits(4, f.year) && in.literal('-') && in.digits(2, f.month) && in.literal('-') &&
         in.digits(2, f.day) && in.one_of(separators) && in.digits(2, f.hour) && in.literal(':') &&
         in.digits(2, f.minute) && in.literal(':') && in.digits(2, f.second) &&
         in.fraction(f.fraction_ns);
}

// The instant of the fields shifted by `offset_s`, when the calendar date and
// time of day are valid and the result is representable.
std::optional<UtcTime> to_instant(const Fields& f, std::int64_t offset_s) {
  using namespace std::chrono;
  const year_month_day ymd{year(f.year), month(static_cast<unsigned>(f.month)),
                           day(static_cast<unsigned>(f.day))};
  // year_month_day::ok refuses dates such as 2023-02-29. A leap second written as 60 is refused
  // here too.
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) {
    return std::nullopt;
  }
  // Day counts for four-digit years times 86400 stay far inside 64 bits. Only the conversion to
  // nanoseconds can overflow, for years outside about 1678 to 2262.
  const std::int64_t secs =
      static_cast<std::int64_t>(sys_days(ymd).time_since_epoch().count()) * 86400 + f.hour * 3600 +
      f.minute * 60 + f.second - offset_s;
  const auto whole = checked_nanoseconds<seconds>(secs);
  if (!whole) {
    return std::nullopt;
  }
  return checked_add(UtcTime(*whole), nanoseconds(f.fraction_ns));
}

}  // namespace

std::string format_rfc3339_utc(UtcTime t) {
  return format_parts(t, 'T', "Z");
}

std::string format_iso_local(UtcTime t) {
  return format_parts(t, 'T', "");
}

std::string format_utc_display(UtcTime t) {
  return format_parts(t, ' ', " UTC");
}

std::optional<UtcTime> parse_iso_local(std::string_view text) {
  Scanner in(text);
  Fields f{};
  if (!scan_date_time(in, f, "T") || !in.at_end()) {
    return std::nullopt;
  }
  return to_instant(f, 0);
}

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  Scanner in(text);
  Fields f{};
  // Lowercase "t" and a space are accepted as the date-time separator alongside "T".
  if (!scan_date_time(in, f, "Tt ")) {
    return std::nullopt;
  }
  std::int64_t offset_s = 0;
  if (!in.one_of("Zz")) {
    const bool east = in.literal('+');
    if (!east && !in.literal('-')) {
      return std::nullopt;
    }
    int hh = 0;
    int mm = 0;
    if (!in.digits(2, hh) || !in.literal(':') || !in.digits(2, mm) || hh > 23 || mm > 59) {
      return std::nullopt;
    }
    // The offset is subtracted from the local time: 14:00+02:00 gives offset_s 7200 and 12:00 UTC,
    // and -05:30 gives -19800.
    offset_s = (east ? 1 : -1) * (hh * 3600 + mm * 60);
  }
  if (!in.at_end()) {
    return std::nullopt;
  }
  return to_instant(f, offset_s);
}

}  // namespace tarnwick
