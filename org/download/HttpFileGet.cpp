/*
 * Fetches a URL with Poco on the calling thread and reports failures of the transfer, exceptions
 * included, in the result struct. Code stays -1 until the rename has worked, so every earlier exit
 * counts as a failure without setting it. A second function hides tokens in URLs meant for the
 * log.
 */
#include "org/download/HttpFileGet.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

HttpFileGetResult HttpGetToFile(const std::string& url, const std::string& targetPath,
                                int timeoutSeconds) {
  HttpFileGetResult result;
  const std::filesystem::path target(targetPath);
  const std::filesystem::path part(targetPath + ".part");
  std::error_code error;
  try {
    Poco::URI uri(url);
    if (uri.getScheme() != "http" || uri.getHost().empty()) {
      result.Error = "not an http URL";
      return result;
    }
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setTimeout(Poco::Timespan(timeoutSeconds, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    result.HttpStatus = static_cast<int>(response.getStatus());
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
      result.Error = "HTTP " + std::to_string(result.HttpStatus);
      return result;
    }
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      if (!out) {
        result.Error = "cannot write " + part.string();
        return result;
      }
      char buffer[64 * 1024];
      // The last read usually comes up short and fails, yet its bytes count: a body of 70000 bytes
      // is written as 65536 and then 4464.
      while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out.write(buffer, in.gcount());
        result.Bytes += in.gcount();
      }
      // Forces buffered bytes out, so that a full disk shows in the check below.
      out.flush();
      if (!out) {
        result.Error = "write failed";
        std::filesystem::remove(part, error);
        return result;
      }
    }
    // A chunked answer has no length; then only a stream error can reveal a broken transfer.
    const std::streamsize expected = response.getContentLength();
    if (in.bad() ||
        (expected != Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH && expected != result.Bytes)) {
      result.Error = "connection ended early";
      std::filesystem::remove(part, error);
      return result;
    }
    // The inner block has closed the stream by now, which Windows needs before it can rename the
    // file.
    std::filesystem::rename(part, target, error);
    if (error) {
      result.Error = "cannot rename to " + target.string();
      std::filesystem::remove(part, error);
      return result;
    }
    result.Code = 0;
  } catch (const Poco::Exception& e) {
    result.Error = e.displayText();
  } catch (const std::exception& e) {
    result.Error = e.what();
  }
  // Cleans up after an exception, which skips the removals above.
  if (result.Code != 0) std::filesystem::remove(part, error);
  return result;
}

std::string MaskUrlToken(const std::string& url) {
  std::string out = url;
  for (size_t at = out.find("token="); at != std::string::npos; at = out.find("token=", at)) {
    const bool parameter = at > 0 && (out[at - 1] == '?' || out[at - 1] == '&');
    at += 6;
    // Only a whole parameter name counts: "?token=AB&x=1" becomes "?token=***&x=1", while
    // "?mytoken=AB" stays. The search goes on after the match either way.
    if (!parameter) continue;
    const size_t end = out.find('&', at);
    out.replace(at, (end == std::string::npos ? out.size() : end) - at, "***");
  }
  return out;
}
