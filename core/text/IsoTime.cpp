#include "core/text/IsoTime.h"

#include <Poco/Timezone.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/log/RefreshTimeZone.h"
#include "core/text/IsoFields.h"

int GetTimeZoneBias() {
  RefreshTimeZone();
  return -Poco::Timezone::utcOffset() / 60;
}

int64_t IsoTextToCTime(const CString& text) {
  IsoFields f = ReadIsoFields(text);
  f.millisecond = 0;
  if (!IsValidIsoFields(f)) return 0;

  // A calendar time cannot be a local time before 1970, so UTC times within the
  // zone offset of the epoch are moved to the offset itself.
  const int bias = -LocalUtcOffsetSeconds(UtcFieldsToSeconds(f)) / 60;
  const int h = std::abs(bias / 60);
  const int m = std::abs(bias % 60);
  if (f.year <= 1970 && f.month <= 1 && f.day <= 1 && f.hour <= h && f.minute <= m) {
    f.hour = h;
    f.minute = m;
  }
  return UtcFieldsToSeconds(f);
}

CString CTimeToIsoText(int64_t time, int milliseconds) {
  RefreshTimeZone();
  struct tm floor {};
  floor.tm_year = 70;
  floor.tm_mon = 0;
  floor.tm_mday = 2;
  floor.tm_isdst = -1;
  const int64_t earliest = static_cast<int64_t>(mktime(&floor));
  if (time < earliest) time = earliest;

  milliseconds = std::clamp(milliseconds, -999, 999);
  if (milliseconds < 0) {
    time -= 1;
    milliseconds += 1000;
  }
  IsoFields f = SecondsToUtcFields(time);
  f.millisecond = milliseconds;
  return WriteIsoText(f);
}
