/*
 * Turns ISO text into calendar fields and back, and calendar fields into seconds since 1970 and
 * back. Reading does not judge what it finds, so fields taken from a text must pass
 * IsValidIsoFields before UtcFieldsToSeconds gets them. That arithmetic is all in UTC; only
 * LocalUtcOffsetSeconds consults the zone, and callers apply its result themselves.
 */
#include "core/text/IsoFields.h"

#include <chrono>
#include <climits>
#include <ctime>

#include "core/log/RefreshTimeZone.h"

namespace {

bool IsSpace(char16_t ch) { return ch == u' ' || (ch >= u'\t' && ch <= u'\r'); }

// One "%d": optional blanks, optional sign, at least one digit.
bool ReadInt(std::u16string_view text, size_t& at, int& value) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  size_t pos = at;
  bool negative = false;
  if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) {
    negative = text[pos] == u'-';
    ++pos;
  }
  if (pos >= text.size() || text[pos] < u'0' || text[pos] > u'9') return false;
  int64_t number = 0;
  for (; pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9'; ++pos) {
    // Growth stops once INT_MAX is reached, so number stays far below the int64_t limit however
    // many digits follow; those are still consumed.
    if (number < INT_MAX) number = number * 10 + (text[pos] - u'0');
  }
  if (number > INT_MAX) number = INT_MAX;
  value = static_cast<int>(negative ? -number : number);
  at = pos;
  return true;
}

}  // namespace

IsoFields ReadIsoFields(const CString& text) {
  IsoFields fields;
  int* const slots[] = {&fields.year,   &fields.month,  &fields.day,        &fields.hour,
                        &fields.minute, &fields.second, &fields.millisecond};
  // The separator expected after each number.
  static const char16_t kSeparators[] = u"--T::.Z";
  const std::u16string_view view = text.view();
  size_t at = 0;
  for (int i = 0; i < 7; ++i) {
    // The value is stored before its separator is checked, so "2015-03-07T04:05:06Z" keeps second
    // 6, stops at the "Z" and is still valid with millisecond 0.
    if (!ReadInt(view, at, *slots[i])) break;
    if (at >= view.size() || view[at] != kSeparators[i]) break;
    ++at;
  }
  return fields;
}

bool IsValidIsoFields(const IsoFields& f) {
  if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1) return false;
  // The month is known to be in range here; the calendar then gives its last day, 28 for February
  // 2015 and 29 for 2016.
  const auto ymd = std::chrono::year(f.year) / std::chrono::month(f.month) / std::chrono::last;
  if (f.day > static_cast<int>(static_cast<unsigned>(ymd.day()))) return false;
  return f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 &&
         f.second <= 59 && f.millisecond >= 0 && f.millisecond <= 999;
}

CString WriteIsoText(const IsoFields& f) {
  return CString::Formatted(u"%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", f.year, f.month, f.day, f.hour,
                            f.minute, f.second, f.millisecond);
}

int64_t UtcFieldsToSeconds(const IsoFields& f) {
  using namespace std::chrono;
  const sys_days date = year(f.year) / month(f.month) / day(f.day);
  const int64_t days = date.time_since_epoch().count();
  return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

IsoFields SecondsToUtcFields(int64_t seconds) {
  using namespace std::chrono;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0 and rest
  // -1, which become day -1 and rest 86399, or 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  IsoFields f;
  f.year = static_cast<int>(ymd.year());
  f.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  f.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  f.hour = static_cast<int>(rest / 3600);
  f.minute = static_cast<int>(rest / 60 % 60);
  f.second = static_cast<int>(rest % 60);
  return f;
}

int LocalUtcOffsetSeconds(int64_t utcSeconds) {
  // localtime_r, unlike localtime, need not look at TZ again by itself.
  RefreshTimeZone();
  const time_t t = static_cast<time_t>(utcSeconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}
