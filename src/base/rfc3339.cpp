/*
 * Parses RFC 3339 stamps strictly by fixed positions: date and time fields at set offsets, an
 * optional fraction, then Z or a ±hh:mm offset that is subtracted to give UTC. formatRFC3339
 * writes the reverse, always in UTC, with the sub-second part dropped.
 */
#include "base/rfc3339.h"

#include <fmt/format.h>

#include <chrono>

namespace tess::base {

namespace {

// Exactly n decimal digits at s[i].
std::optional<int> digits(std::string_view s, size_t i, size_t n) {
  // Too few characters left fails rather than reading past the end.
  if (i + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t k = i; k < i + n; ++k) {
    // Only ASCII digits count, so a full-width digit fails.
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

}  // namespace

std::optional<WallTime> parseRFC3339(std::string_view s) {
  using namespace std::chrono;
  // 2006-01-02T15:04:05 is the fixed part; fractions and the offset follow.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto Y = digits(s, 0, 4), M = digits(s, 5, 2), D = digits(s, 8, 2);
  auto h = digits(s, 11, 2), m = digits(s, 14, 2), sec = digits(s, 17, 2);
  if (!Y || !M || !D || !h || !m || !sec) return std::nullopt;
  year_month_day date{year(*Y), month(unsigned(*M)), day(unsigned(*D))};
  // date.ok() rejects days the month lacks, such as 30 February; a seconds field of 60 fails too.
  if (!date.ok() || *h > 23 || *m > 59 || *sec > 59) return std::nullopt;

  size_t i = 19;
  nanoseconds frac{0};
  if (s[i] == '.') {
    size_t start = ++i;
    // Each digit adds its value times a scale that starts at 10^8 ns and shrinks tenfold: ".25"
    // gives 200000000 + 50000000 ns; digits past the ninth add nothing.
    int64_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      frac += nanoseconds((s[i] - '0') * scale);
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  // A stamp that ends after the seconds or fraction has no offset and fails.
  if (i >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[i] == 'Z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    // The minute digits start four characters after the sign; the colon between is checked
    // separately.
    auto oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
    if (!oh || !om || s[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  auto local = sys_days(date) + hours(*h) + minutes(*m) + seconds(*sec) + frac;
  // Subtracting the offset turns 00:34:31+01:30 into 23:04:31 UTC on the previous day.
  return time_point_cast<WallTime::duration>(local - offset);
}

std::string formatRFC3339(WallTime t) {
  using namespace std::chrono;
  // floor rather than a cast, so instants before 1970 go down to the earlier second and day.
  auto secs = floor<seconds>(t);
  auto dayStart = floor<days>(secs);
  year_month_day date{dayStart};
  hh_mm_ss time{secs - dayStart};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(date.year()), unsigned(date.month()),
                     unsigned(date.day()), time.hours().count(), time.minutes().count(), time.seconds().count());
}

}  // namespace tess::base
