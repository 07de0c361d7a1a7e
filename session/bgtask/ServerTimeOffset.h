#pragma once
// The offset between the server's clock and the local one, from one request: the
// server's time is taken to belong to the middle of the round trip. Any thread.

#include <Poco/LocalDateTime.h>
#include <Poco/Timespan.h>

// serverTime - (sent + (received - sent) / 2), in whole microseconds.
Poco::Timespan ComputeServerTimeOffset(const Poco::LocalDateTime& sent,
                                       const Poco::LocalDateTime& received,
                                       const Poco::LocalDateTime& serverTime);
