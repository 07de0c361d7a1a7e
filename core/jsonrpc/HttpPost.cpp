#include "core/jsonrpc/HttpPost.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <sstream>

#include "core/log/Log.h"
#include "platform/base/TextConv.h"

int HttpPost(CString& answer, Poco::Net::HTTPResponse& response, const CString& url,
             const CString& body, int timeoutSeconds) {
  try {
    const std::string urlText = CStringToUtf8(url);
    Poco::URI uri(urlText);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort() ? uri.getPort() : 80);
    session.setTimeout(Poco::Timespan(timeoutSeconds, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, urlText,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    const std::string payload = CStringToUtf8(body);
    request.setContentLength(static_cast<std::streamsize>(payload.size()));
    std::ostream& out = session.sendRequest(request);
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    std::istream& in = session.receiveResponse(response);
    std::string received;
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
      received.append(buffer, static_cast<size_t>(in.gcount()));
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
