#pragma once
// The calendar fields of the ISO-8601 UTC text that every protocol answer uses,
// "2015-03-07T04:05:06.007Z". Shared by the CTime and the POCO time helpers.

#include <cstdint>

#include "platform/base/CString.h"

struct IsoFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Reads the text the way "%d-%d-%dT%d:%d:%d.%dZ" does: reading stops at the
// first mismatch and the fields not reached stay 0. Numbers too large for an
// int saturate so that they fail the range checks instead of wrapping.
IsoFields ReadIsoFields(const CString& text);

// True when the fields name a real calendar time (years 1-9999).
bool IsValidIsoFields(const IsoFields& fields);

// "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ".
CString WriteIsoText(const IsoFields& fields);

// Seconds since 1970-01-01 00:00 UTC of fields taken as UTC; the fields must be valid.
int64_t UtcFieldsToSeconds(const IsoFields& fields);

// UTC fields of an instant in seconds since 1970, milliseconds 0.
IsoFields SecondsToUtcFields(int64_t seconds);

// Offset of the local zone from UTC at that instant, daylight saving included:
// local = UTC + offset. Reads the process's TZ setting on every call.
int LocalUtcOffsetSeconds(int64_t utcSeconds);
