/*
 * Estimates the clock offset from one round trip; it is positive when the server is ahead.
 */
#include "session/bgtask/ServerTimeOffset.h"

Poco::Timespan ComputeServerTimeOffset(const Poco::LocalDateTime& sent,
                                       const Poco::LocalDateTime& received,
                                       const Poco::LocalDateTime& serverTime) {
  const Poco::Timespan elapsed = received - sent;
  // Sent 10:00:00, received 10:00:04 and server time 10:00:07 give the middle 10:00:02 and an
  // offset of +5 s.
  const Poco::LocalDateTime middle = sent + Poco::Timespan(elapsed.totalMicroseconds() / 2);
  return serverTime - middle;
}
