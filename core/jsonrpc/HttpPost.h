#pragma once
// Blocking HTTP POST used for JSON-RPC and the service's other small posts. Runs on
// whatever thread calls it; never throws.

#include <Poco/Net/HTTPResponse.h>

#include "platform/base/CString.h"

// 1 when the exchange completed (whatever the HTTP status), 0 when it failed; then
// "Send Http Exception : %s" is logged and answer is left as it was. The time-out is
// used for connecting, sending and receiving.
int HttpPost(CString& answer, Poco::Net::HTTPResponse& response, const CString& url,
             const CString& body, int timeoutSeconds);

// The text made safe inside a JSON string value.
CString JsonEscape(const CString& text);
