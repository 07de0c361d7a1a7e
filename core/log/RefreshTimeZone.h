#pragma once
// Any thread.

// Makes the C library follow a zone change made while the process runs: a new
// TZ setting, or a new zone file behind an unset TZ. The check runs at most once
// a second; between checks local-time conversions use the zone already read.
//
// With TZ unset, the C library looks at /etc/localtime again (a stat) on every
// tzset, mktime and localtime, and Poco and Qt call tzset on every conversion:
// some twenty times per chat message. So, when TZ is unset at start, it is set to
// name the same zone file (":/etc/localtime"), which the C library reads once;
// the once-a-second check then stats the file itself and makes the C library
// read it again when it changed.
//
// The calls are serialised by a lock of ours: the C library's own lock is
// invisible to the thread sanitizer, which would otherwise report the zone text
// it frees and re-allocates when TZ has changed.
void RefreshTimeZone();

// Runs the check now, whatever the time since the last one. For tests that
// replace the zone file or TZ and want the change seen at once.
void RefreshTimeZoneNow();
