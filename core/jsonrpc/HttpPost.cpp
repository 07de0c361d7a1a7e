/*
 * Sends one request body by POST over a plain TCP socket and collects the reply in memory. The
 * HTTP session is built on a socket whose sends and receives first pass through a wait loop, so
 * time limits and cancellation also reach the reads and writes the session does itself. Limits,
 * cancellation and network errors surface as exceptions, which the outer function turns into a log
 * line and a return of 0.
 */
#include "core/jsonrpc/HttpPost.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "core/log/Log.h"
#include "platform/base/TextConv.h"

namespace {

using Clock = std::chrono::steady_clock;

// A TCP socket whose every send and receive waits at most the single-call time-out,
// never past the exchange's deadline, and gives up within a moment of a cancel (Poco
// alone only bounds each call, so a trickle of one byte a second lasts for ever).
class DeadlineSocketImpl : public Poco::Net::StreamSocketImpl {
 public:
  // The deadline is a fixed point in time shared by all calls on the socket, while the single-call
  // limit starts afresh in each wait.
  DeadlineSocketImpl(Poco::Net::SocketAddress::Family family, const HttpLimits& limits,
                     Clock::time_point deadline)
      : StreamSocketImpl(family), limits_(limits), deadline_(deadline) {}

  int sendBytes(const void* buffer, int length, int flags) override {
    WaitReady(SELECT_WRITE);
    return StreamSocketImpl::sendBytes(buffer, length, flags);
  }
  int receiveBytes(void* buffer, int length, int flags) override {
    WaitReady(SELECT_READ);
    return StreamSocketImpl::receiveBytes(buffer, length, flags);
  }

 private:
  // Returns once the socket is ready, otherwise throws. Waiting in slices of about 100 ms lets a
  // cancel be noticed while the peer is silent.
  void WaitReady(int mode) {
    using std::chrono::milliseconds;
    const Clock::time_point callEnd = Clock::now() + milliseconds(limits_.ioMs);
    for (;;) {
      if (limits_.cancel && limits_.cancel->load()) throw Poco::Exception("cancelled");
      const Clock::time_point now = Clock::now();
      if (now >= deadline_) throw Poco::TimeoutException("overall deadline passed");
      if (now >= callEnd) throw Poco::TimeoutException();
      // The cast drops fractions of a millisecond, so the added 1 keeps a nearly expired wait from
      // polling with zero and spinning. With ioMs 250 and a distant deadline, the waits are about
      // 101, 101 and 48 ms, then the time-out is thrown.
      const auto slice = std::min({std::chrono::duration_cast<milliseconds>(deadline_ - now),
                                   std::chrono::duration_cast<milliseconds>(callEnd - now),
                                   milliseconds(100)});
      if (poll(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(slice.count() + 1) * 1000),
               mode))
        return;
    }
  }

  // The copy still holds the caller's cancel pointer, so that flag must outlive the exchange.
  const HttpLimits limits_;
  const Clock::time_point deadline_;
};

}  // namespace

int HttpPost(CString& answer, Poco::Net::HTTPResponse& response, const CString& url,
             const CString& body, int timeoutSeconds) {
  HttpLimits limits;
  // Five seconds gives 5000 ms per call and 15000 ms overall.
  limits.connectMs = limits.ioMs = timeoutSeconds * 1000;
  limits.deadlineMs = 3 * timeoutSeconds * 1000;
  return HttpPost(answer, response, url, body, limits);
}

int HttpPost(CString& answer, Poco::Net::HTTPResponse& response, const CString& url,
             const CString& body, const HttpLimits& limits) {
  try {
    const std::string urlText = CStringToUtf8(url);
    Poco::URI uri(urlText);
    const Poco::UInt16 port = uri.getPort() ? uri.getPort() : 80;
    const Poco::Net::SocketAddress address(uri.getHost(), port);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.deadlineMs);
    Poco::Net::StreamSocket socket(new DeadlineSocketImpl(address.family(), limits, deadline));
    // Connecting does not go through WaitReady, so it gets its own bound, the smaller of the two
    // limits.
    socket.connect(address, Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(
                                               std::min(limits.connectMs, limits.deadlineMs)) *
                                           1000));
    socket.setSendTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(limits.ioMs) * 1000));
    Poco::Net::HTTPClientSession session(socket);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, urlText,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(uri.getHost(), port);
    const std::string payload = CStringToUtf8(body);
    // The length counts UTF-8 bytes, not characters: "é" counts as 2.
    request.setContentLength(static_cast<std::streamsize>(payload.size()));
    std::ostream& out = session.sendRequest(request);
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    std::istream& in = session.receiveResponse(response);
    // A declared length over the limit fails before any body is read; the check in the loop covers
    // replies that declare none.
    if (response.hasContentLength() &&
        response.getContentLength64() > static_cast<Poco::Int64>(limits.maxBodyBytes))
      throw Poco::DataException("answer larger than the limit");
    std::string received;
    char buffer[8192];
    // The last, short read sets the fail state yet delivers bytes, hence the gcount test. A
    // 10000-byte reply arrives as 8192, then 1808.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      received.append(buffer, static_cast<size_t>(in.gcount()));
      if (received.size() > limits.maxBodyBytes)
        throw Poco::DataException("answer larger than the limit");
    }
    // The stream hides a failed read as its end: only a whole answer counts.
    if (in.bad()) {
      if (const Poco::Exception* cause = session.networkException()) cause->rethrow();
      throw Poco::IOException("answer cut off");
    }
    // Assigned only after the whole body has arrived, so a failure leaves the caller's text alone.
    answer = Utf8ToCString(received);
    return 1;
  } catch (const Poco::Exception& e) {
    LogPrint(u"Send Http Exception : %s", Utf8ToCString(e.displayText()));
  } catch (const std::exception& e) {
    LogPrint(u"Send Http Exception : %s", Utf8ToCString(e.what()));
  }
  return 0;
}

CString JsonEscape(const CString& text) {
  CString s = text;
  // Backslashes must go first, or those added by the later replacements would be doubled.
  s.Replace(u"\\", u"\\\\");
  s.Replace(u"\"", u"\\\"");
  s.Replace(u"/", u"\\/");
  s.Replace(u"\b", u"\\b");
  s.Replace(u"\f", u"\\f");
  s.Replace(u"\n", u"\\n");
  s.Replace(u"\r", u"\\r");
  s.Replace(u"\t", u"\\t");
  // Any other control character would make the body invalid JSON: escape it too.
  CString out;
  for (int i = 0; i < s.GetLength(); ++i) {
    const char16_t c = s[i];
    if (c < 0x20) out.AppendFormat(u"\\u%04x", static_cast<unsigned>(c));
    else out += c;
  }
  return out;
}
