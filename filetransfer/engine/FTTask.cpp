/*
 * Carries out one HTTP transfer on the task's thread. run() picks Upload or Download, both move
 * the bytes through Copy, and Finish reports the outcome to the listener before the manager is
 * told the task has ended. Copy works from offset_ and total_, so both directions settle these
 * first. A cancel comes from another thread: it sets cancel_ and shuts down the session published
 * in session_, and the flag then turns the resulting network error into a cancelled result.
 */
#include "filetransfer/engine/FTTask.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "filetransfer/engine/FTManager.h"
#include "platform/base/CString.h"
#include "platform/base/TickCount.h"

namespace FTCONTROL {

namespace {

constexpr size_t kBlockBytes = 8192;
constexpr uint32_t kReportMs = 500;
constexpr int kMaxRedirects = 5;
// Stands for a body of undeclared length. No real count reaches it, so count == total_ stays
// false, and the cast to int64_t shows it to progress listeners as -1.
constexpr uint64_t kUnknownTotal = std::numeric_limits<uint64_t>::max();
// A server's answer to an upload is a short text; a longer one is never kept whole.
constexpr size_t kMaxAnswerBytes = 1u << 20;

std::u16string FromUtf8(const std::string& text) { return CString(text).str(); }

// 0 when the file cannot be read.
uint64_t LocalFileSize(const std::string& path) {
  // The error_code form does not throw, so a download to a file not there yet simply starts at 0.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

// The last element of a path written with either separator.
std::string LastPathElement(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Publishes a session for Cancel while it exists; the pointer goes before the session.
template <typename Owner>
class SessionScope {
 public:
  SessionScope(Owner& owner, Poco::Net::HTTPClientSession& session) : owner_(owner) {
    owner_.SetSession(&session);
  }
  ~SessionScope() { owner_.SetSession(nullptr); }
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

 private:
  Owner& owner_;
};

// Thrown inside a task when the cancel flag was seen between two network steps.
class Cancelled : public std::exception {};

// stallMs above 0: no wait for a byte (nor for the connection) lasts longer.
void ApplyTimeouts(Poco::Net::HTTPClientSession& session, int stallMs = 0) {
  FTTimeouts timeouts = FTManager::Timeouts();
  if (stallMs > 0) {
    // Timespan counts microseconds, hence the factor. A stall limit of 5000 ms gives 5 s for both
    // waits; 45000 ms gives 45 s for receiving but leaves the default 30 s for connecting.
    const Poco::Timespan stall(Poco::Timespan::TimeDiff(stallMs) * 1000);
    timeouts.receive = stall;
    timeouts.connect = std::min(timeouts.connect, stall);
  }
  session.setTimeout(timeouts.connect, timeouts.receive, timeouts.receive);
}

// The first byte that a 206 answer's Content-Range names; -1 when it names none.
int64_t RangeStart(const Poco::Net::HTTPResponse& response) {
  // "bytes 500-999/2000" gives 500. A number too large for stoull throws and also ends as -1.
  const std::string value = response.get("Content-Range", "");
  const size_t at = value.find_first_of("0123456789");
  if (value.rfind("bytes", 0) != 0 || at == std::string::npos) return -1;
  try {
    return static_cast<int64_t>(std::stoull(value.substr(at)));
  } catch (const std::exception&) {
    return -1;
  }
}

// The answer's body into text; false (and no text) when it runs past the bound.
bool ReadAnswer(const Poco::Net::HTTPResponse& response, std::istream& in, std::string& answer) {
  answer.clear();
  if (response.hasContentLength() &&
      response.getContentLength64() > static_cast<Poco::Int64>(kMaxAnswerBytes))
    return false;
  char block[kBlockBytes];
  // The last block is usually short, which makes read() fail although bytes arrived; gcount()
  // keeps them. An answer of 10000 bytes comes as 8192 and then 1808.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    answer.append(block, static_cast<size_t>(in.gcount()));
    if (answer.size() > kMaxAnswerBytes) {
      answer.clear();
      return false;
    }
  }
  return true;
}

}  // namespace

FTTask::FTTask(Kind kind, int taskId, std::string localPath, std::string url, uint64_t offset,
               FTProgressListener* listener, FTManager* manager)
    : kind_(kind),
      localPath_(std::move(localPath)),
      url_(std::move(url)),
      taskId_(taskId),
      offset_(offset),
      listener_(listener),
      manager_(manager) {}

FTTask::~FTTask() = default;

void FTTask::SetSession(Poco::Net::HTTPClientSession* session) {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  session_ = session;
}

void FTTask::Cancel() {
  // Set before the shutdown, so that the exception the shutdown causes in the task's thread
  // already finds the flag. Holding sessionMutex_ during the shutdown keeps the session alive,
  // since its scope must clear the pointer under the same mutex first.
  cancel_ = true;
  std::lock_guard<std::mutex> lock(sessionMutex_);
  if (!session_) return;
  try {
    session_->socket().shutdown();
  } catch (const Poco::Exception&) {
    // Not connected yet: the task sees the flag after its next network step.
  }
}

void FTTask::Finish(int result, uint64_t bytes, int httpStatus, const std::u16string& text) {
  if (!listener_) return;
  listener_->OnResult(taskId_, result, static_cast<int64_t>(bytes), httpStatus, text);
  listener_->OnState(taskId_, result);
}

void FTTask::run() {
  // A cancel before any byte has moved then reports the requested offset rather than 0.
  count_ = offset_;
  try {
    Poco::URI uri(url_);
    if (uri.getScheme() != "http") {
      Finish(kFTBadScheme, 0, 0, u"Error uri: " + FromUtf8(url_));
    } else if (kind_ == kUpload) {
      Upload();
    } else {
      Download();
    }
  } catch (const Cancelled&) {
    Finish(kFTCancelled, count_, 0, u"transmission canceled");
  } catch (const Poco::Exception& e) {
    // A shut-down socket surfaces as an ordinary network exception; the flag tells a cancel from a
    // real failure.
    if (cancel_) {
      Finish(kFTCancelled, count_, 0, u"transmission canceled");
    } else {
      Finish(kFTFailed, 0, 0, FromUtf8(e.displayText()));
    }
  } catch (const std::exception& e) {
    Finish(cancel_ ? kFTCancelled : kFTFailed, cancel_ ? count_.load() : 0, 0, FromUtf8(e.what()));
  }
  SetSession(nullptr);
  // Reached after failures too, because the exceptions are caught above; without this call the
  // task would keep its place under the cap.
  manager_->TaskEnded(this);
}

// The count starts at offset_ and so includes the bytes already there, which makes it comparable
// with total_ and sizeLimit_. The callers store the offset really used before calling.
uint64_t FTTask::Copy(std::istream& source, std::ostream& sink) {
  lastReport_ = now_ = GetTickCount();
  bytesSinceReport_ = 0;
  char buffer[kBlockBytes];
  uint64_t count = offset_;
  count_ = count;
  source.read(buffer, sizeof buffer);
  std::streamsize got = source.gcount();
  while (got > 0 && !cancel_) {
    // Checked before the write, so the sink never gets past the limit. With a limit of 10000 and
    // 8192 bytes written, another full block would make 16384, and copying stops at 8192.
    if (sizeLimit_ && count + static_cast<uint64_t>(got) > sizeLimit_) {
      overLimit_ = true;
      break;
    }
    sink.write(buffer, got);
    if (!sink) break;  // bytes the sink refused are not counted
    count += static_cast<uint64_t>(got);
    count_ = count;
    bytesSinceReport_ += static_cast<uint64_t>(got);
    const double fraction = total_ ? static_cast<double>(count) / static_cast<double>(total_) : 1.0;
    now_ = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000200 is
    // 768 ms.
    const uint32_t elapsed = now_ - lastReport_;
    if (elapsed > kReportMs) {
      // Whole bytes per millisecond, scaled to a second: 120000 bytes in 600 ms give 200000. The
      // division cannot be by zero, since elapsed is above kReportMs here.
      const double speed = static_cast<double>((bytesSinceReport_ / elapsed) * 1000);
      if (listener_) listener_->OnProgress(taskId_, speed, fraction, static_cast<int64_t>(total_));
      lastReport_ = now_;
      bytesSinceReport_ = 0;
    }
    // A short read has already set the stream's end state, and its bytes were written above.
    if (!source) break;
    source.read(buffer, sizeof buffer);
    got = source.gcount();
  }
  if (count == total_ && listener_) {
    listener_->OnProgress(taskId_, 0.0, 1.0, static_cast<int64_t>(total_));
  }
  return count;
}

void FTTask::Upload() {
  if (listener_) listener_->OnState(taskId_, kFTStarted);
  Poco::URI uri(url_);
  Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
  ApplyTimeouts(session);
  session.setKeepAlive(true);
  SessionScope<FTTask> scope(*this, session);

  const std::string& path = uri.getPath();
  // A URL that names only a folder gets the local file's name: "/up/" with "a.jpg" becomes
  // "/up/a.jpg".
  if (path.empty() || path.back() == '/') uri.setPath(path + LastPathElement(localPath_));

  total_ = Poco::File(localPath_).getSize();  // throws when the file is missing
  // An offset past the end would make the unsigned subtraction for the content length wrap. Offset
  // 500 for a 300-byte file becomes 300, and an empty body is sent.
  const uint64_t offset = std::min(offset_, total_);
  offset_ = offset;
  std::ifstream file(localPath_, std::ios::in | std::ios::binary);
  if (!file) throw Poco::OpenFileException(localPath_);
  file.seekg(static_cast<std::streamoff>(offset));

  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_PUT, uri.getPathAndQuery(),
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  request.setContentLength64(static_cast<Poco::Int64>(total_ - offset));
  request.setKeepAlive(true);
  if (offset > 0) request.set("Range", "bytes=" + std::to_string(offset) + "-");
  std::ostream& body = session.sendRequest(request);
  // A cancel that came before the connection was open had no socket to shut down, so the flag is
  // read again now.
  if (cancel_) throw Cancelled();
  if (listener_) listener_->OnState(taskId_, kFTMoving);

  const uint64_t count = Copy(file, body);
  body.flush();
  file.close();
  if (cancel_) {
    // Fewer bytes than the announced length may have gone out, so the connection is dropped
    // instead of waiting for an answer.
    session.reset();
    Finish(kFTCancelled, count, 0, u"transmission canceled");
    return;
  }
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  std::string answer;
  const int status = response.getStatus();
  if (!ReadAnswer(response, in, answer)) {
    Finish(kFTFailed, count, status, u"answer longer than allowed");
    return;
  }
  // Both are needed: the whole file sent and status 200. Another status, even 201, ends as
  // kFTSizeMismatch with the server's text.
  if (count == total_ && status == Poco::Net::HTTPResponse::HTTP_OK) {
    Finish(kFTCompleted, total_, status, FromUtf8(answer));
  } else {
    Finish(cancel_ ? kFTCancelled : kFTSizeMismatch, count, status, FromUtf8(answer));
  }
}

void FTTask::Download() {
  if (listener_) listener_->OnState(taskId_, kFTStarted);
  // Resuming cannot start beyond what is on disk: offset 5000 with a 3000-byte file continues at
  // 3000.
  uint64_t offset = std::min(offset_, LocalFileSize(localPath_));
  Poco::URI uri(url_);
  int redirects = 0;
  // One pass for each request; a redirect goes round again with a new session, as the host may
  // differ.
  for (;;) {
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    ApplyTimeouts(session, stallMs_);
    // Declared after the session, so it is destroyed first and Cancel cannot reach a dead session.
    SessionScope<FTTask> scope(*this, session);
    std::string target = uri.getPathAndQuery();
    if (target.empty()) target = "/";
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Range", "bytes=" + std::to_string(offset) + "-");
    session.sendRequest(request);
    if (cancel_) throw Cancelled();
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    const int status = response.getStatus();
    const std::u16string reason = FromUtf8(response.getReason());

    if (status == Poco::Net::HTTPResponse::HTTP_OK ||
        status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
      // A 200 carries the whole file, whatever was asked: start the file again.
      if (status == Poco::Net::HTTPResponse::HTTP_OK) offset = 0;
      // A part that does not say it starts at the offset (another start, or none) would be
      // written in the wrong place.
      if (status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT &&
          RangeStart(response) != static_cast<int64_t>(offset)) {
        Finish(kFTFailed, 0, status, u"Content-Range does not start at the offset");
        return;
      }
      offset_ = offset;
      const Poco::Int64 length = response.getContentLength64();
      // The length of a 206 covers only the part sent: offset 3000 and length 7000 make a total of
      // 10000.
      total_ = length < 0 ? kUnknownTotal : static_cast<uint64_t>(length) + offset;
      // Refused before the file is opened, so an existing local file stays as it was. A body of
      // unknown length is caught in Copy instead.
      if (sizeLimit_ && total_ != kUnknownTotal && total_ > sizeLimit_) {
        Finish(kFTSizeMismatch, 0, status, u"longer than allowed");
        return;
      }
      if (listener_) listener_->OnState(taskId_, kFTAccepted);
      std::ios::openmode mode = std::ios::binary | std::ios::out;
      // Opening with in keeps the bytes before the offset, and trunc creates or empties the file.
      // An offset above 0 implies that the file was found on disk.
      mode |= offset > 0 ? std::ios::in : std::ios::trunc;
      std::fstream file(localPath_, mode);
      if (!file) throw Poco::CreateFileException(localPath_);
      file.seekp(static_cast<std::streamoff>(offset));
      if (listener_) listener_->OnState(taskId_, kFTMoving);
      uint64_t count = Copy(body, file);
      // A body of no length ended by closing the connection ends there. (A chunked one
      // cut off reads as ended too, so it is not taken for whole.)
      bool ended = length < 0 && !response.getChunkedTransferEncoding() && !cancel_ &&
                   body.eof() && !body.bad();
      // Closing flushes the stream's buffer, so only after it does fail() tell whether the last
      // bytes were written.
      file.close();
      if (file.fail() && (count == total_ || ended)) {
        count = offset;  // the last bytes never reached the disk
        ended = false;
      }
      if (overLimit_) {
        std::error_code error;
        std::filesystem::remove(localPath_, error);
        Finish(kFTSizeMismatch, 0, status, u"longer than allowed");
        return;
      }
      if (count == total_ || ended) {
        Finish(kFTCompleted, count, status, u"transmission ended");
      } else {
        Finish(cancel_ ? kFTCancelled : kFTSizeMismatch, count, status, reason);
      }
      return;
    }
    if (status == Poco::Net::HTTPResponse::HTTP_MOVED_PERMANENTLY ||
        status == Poco::Net::HTTPResponse::HTTP_FOUND ||
        status == Poco::Net::HTTPResponse::HTTP_SEE_OTHER) {
      Poco::URI next(uri);
      // A relative Location is resolved against the current address, not the first one.
      next.resolve(response.get("Location", ""));
      if (next.getScheme() != "http") throw Poco::Net::UnsupportedRedirectException(url_);
      // Four redirects are followed; the fifth ends the task.
      if (++redirects >= kMaxRedirects) {
        Finish(kFTFailed, 0, 0, u"Too many redirects");
        return;
      }
      uri = next;
      continue;
    }
    Finish(kFTFailed, 0, status, reason);
    return;
  }
}

}  // namespace FTCONTROL
