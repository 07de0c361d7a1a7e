#pragma once
// Blocking HTTP POST used for JSON-RPC and the service's other small posts. Runs on
// whatever thread calls it; never throws.

#include <Poco/Net/HTTPResponse.h>

#include <atomic>
#include <cstddef>

#include "platform/base/CString.h"

// Bounds of one exchange. A server that trickles its answer, or never ends it, is
// cut off by the overall deadline or the body limit instead of holding the caller.
struct HttpLimits {
  int connectMs = 5000;     // the TCP connect
  int ioMs = 5000;          // each single send or receive
  int deadlineMs = 15000;   // the whole exchange, from the connect on
  size_t maxBodyBytes = 8u << 20;
  // When set and it turns true, the exchange ends at its next send or receive.
  const std::atomic<bool>* cancel = nullptr;
};

// 1 when the exchange completed (whatever the HTTP status), 0 when it failed; then
// "Send Http Exception : %s" is logged and answer is left as it was. The time-out is
// used for connecting and for each send and receive; the whole exchange ends after
// three times the time-out, and an answer over the default body limit fails.
int HttpPost(CString& answer, Poco::Net::HTTPResponse& response, const CString& url,
             const CString& body, int timeoutSeconds);

// The same with explicit bounds.
int HttpPost(CString& answer, Poco::Net::HTTPResponse& response, const CString& url,
             const CString& body, const HttpLimits& limits);

// The text made safe inside a JSON string value.
CString JsonEscape(const CString& text);
