/*
 * Streams a local file as the body of one HTTP PUT and judges the result by the status. The size
 * is taken first, announced as the content length and then used as the exact number of bytes to
 * send; errors thrown on the way come back as false.
 */
#include "core/archive/UploadFileByPut.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/base/TextConv.h"

namespace {

constexpr std::size_t kUploadBlockSize = 8192;

}  // namespace

bool UploadFileByPut(const CString& filePath, const CString& url) {
  try {
    const std::filesystem::path local = CStringToUtf8(filePath);
    Poco::URI uri(CStringToUtf8(url));
    // Path "/in/" with file "a.zip" becomes "/in/a.zip"; a query in the URL is kept.
    if (uri.getPath().ends_with('/')) uri.setPath(uri.getPath() + local.filename().string());

    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(local, error);
    if (error) return false;
    std::ifstream in(local, std::ios::binary);
    if (!in) return false;

    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setKeepAlive(true);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_PUT, uri.getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentLength64(static_cast<Poco::Int64>(size));
    request.setKeepAlive(true);

    std::ostream& body = session.sendRequest(request);
    char block[kUploadBlockSize];
    std::uintmax_t sent = 0;
    while (sent < size) {
      // Stops at the announced length even when the file grows meanwhile: for 10000 bytes the
      // reads are 8192 and 1808.
      in.read(block,
              static_cast<std::streamsize>(std::min<std::uintmax_t>(sizeof block, size - sent)));
      if (in.gcount() <= 0) break;
      body.write(block, in.gcount());
      sent += static_cast<std::uintmax_t>(in.gcount());
    }
    body.flush();
    // A file that shrank on the way leaves the body short: not an upload.
    if (sent != size || !body) {
      session.reset();
      return false;
    }

    Poco::Net::HTTPResponse response;
    std::istream& answer = session.receiveResponse(response);
    Poco::NullOutputStream discard;
    // The content of the answer is read and thrown away; only the status counts.
    Poco::StreamCopier::copyStream(answer, discard);
    session.reset();
    const int status = static_cast<int>(response.getStatus());
    // Redirects are not followed, so a 301 gives false.
    return status >= 200 && status < 300;
  } catch (const Poco::Exception&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}
