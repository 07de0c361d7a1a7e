#pragma once
// Any thread.

// Makes the C library read the TZ setting again (tzset), so that local-time
// conversions follow a zone change made while the process runs. The calls are
// serialised by a lock of ours: the C library's own lock is invisible to the
// thread sanitizer, which would otherwise report the zone text it frees and
// re-allocates when TZ has changed.
void RefreshTimeZone();
