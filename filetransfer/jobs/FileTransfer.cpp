#include "filetransfer/jobs/FileTransfer.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/crypto/FileDigest.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "core/text/WideText.h"
#include "platform/base/TickCount.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kBlockBytes = 16384;
constexpr uint32_t kReportMs = 500;
constexpr uint64_t kUnknownTotal = std::numeric_limits<uint64_t>::max();
// A server's answer kept as text (an upload's, a request's) is short; none longer is kept.
constexpr uint64_t kMaxAnswerBytes = 1u << 20;

std::mutex g_timeoutMutex;
Poco::Timespan g_timeout(60, 0);

std::string Utf8(const CString& text) { return WideToUtf8(text.GetString()); }

void SetLocalFileError(FileJobResult& result, int cause) {
  const int error = errno;
  result.Code = kJobLocalFile;
  result.ErrorText.Format(u"%d %d %hs", cause, error, std::strerror(error));
}

// The text of an exception: Poco's display text (code 4) or a standard message (7).
template <typename Fn>
void Guarded(FileJobResult& result, Fn&& fn) {
  try {
    fn();
  } catch (const Poco::Exception& e) {
    result.Code = kJobNetwork;
    result.ErrorText = CString(e.displayText());
  } catch (const std::exception& e) {
    result.Code = kJobOther;
    result.ErrorText = CString(e.what());
  }
}

void PrepareSession(Poco::Net::HTTPClientSession& session) {
  const Poco::Timespan timeout = FileTransfer::Timeout();
  session.setTimeout(timeout, timeout, timeout);
  session.setKeepAlive(true);
}

// Publishes a session for Cancel while it exists; the pointer goes before the session.
class SessionScope {
 public:
  SessionScope(FileTransfer::CtrlInfoContext& job, Poco::Net::HTTPClientSession& session)
      : job_(job) {
    job_.SetSession(&session);
  }
  ~SessionScope() { job_.SetSession(nullptr); }
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

 private:
  FileTransfer::CtrlInfoContext& job_;
};

bool IsSuccessStatus(int status) { return status >= 200 && status < 300; }

// A digest in FileDigest's form (64 hex digits); any other text cannot be compared.
bool IsFileDigest(const CString& digest) {
  if (digest.GetLength() != 64) return false;
  for (int i = 0; i < digest.GetLength(); ++i) {
    const char16_t c = digest[i];
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
      return false;
  }
  return true;
}

// The first byte that a 206 answer's Content-Range names; -1 when it names none.
int64_t RangeStart(const Poco::Net::HTTPResponse& response) {
  const std::string value = response.get("Content-Range", "");
  if (value.rfind("bytes", 0) != 0) return -1;
  size_t at = 5;
  while (at < value.size() && value[at] == ' ') ++at;
  int64_t start = 0;
  size_t digits = 0;
  for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at, ++digits) {
    if (start > (std::numeric_limits<int64_t>::max() - 9) / 10) return -1;
    start = start * 10 + (value[at] - '0');
  }
  return digits ? start : -1;
}

// from takes the name to without replacing a file there (EEXIST then).
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without it: a second link is made only where no name is.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// A failed download leaves nothing that holds no bytes of the file.
void RemoveIfEmpty(const std::string& path) {
  std::error_code error;
  if (std::filesystem::file_size(path, error) == 0 && !error) std::filesystem::remove(path, error);
}

}  // namespace

void FileTransfer::CtrlInfoContext::SetSession(Poco::Net::HTTPClientSession* session) {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  session_ = session;
}

void FileTransfer::CtrlInfoContext::Abort() {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  if (!session_) return;
  try {
    session_->socket().shutdown();
  } catch (const Poco::Exception&) {
    // Not connected yet: the worker sees the flag after connecting.
  }
}

FileTransfer::FileTransfer() = default;

FileTransfer::~FileTransfer() {
  // Workers still running own their jobs' memory until they end; only finished
  // jobs could be freed here, and none is left unfinished at a normal exit.
  for (auto& [id, job] : jobs_) {
    job->Cancel = true;
    job->Abort();
  }
}

void FileTransfer::Init() { dispatch_ = GetModule<ITrdDispatch>(); }

void FileTransfer::Uninit() {}

void FileTransfer::SetTimeout(const Poco::Timespan& timeout) {
  std::lock_guard<std::mutex> lock(g_timeoutMutex);
  g_timeout = timeout;
}

Poco::Timespan FileTransfer::Timeout() {
  std::lock_guard<std::mutex> lock(g_timeoutMutex);
  return g_timeout;
}

int FileTransfer::Start(CtrlInfoContext* job) {
  if (!dispatch_) dispatch_ = GetModule<ITrdDispatch>();
  job->Owner = this;
  jobs_[job->Id] = job;
  if (!dispatch_ || !dispatch_->Post(TaskDelegate(this, &FileTransfer::RunWorker), NewThread, job,
                                     TaskDelegate(this, &FileTransfer::CompleteJob), UiThread)) {
    jobs_.erase(job->Id);
    delete job;
    return 0;
  }
  OnStarted.Fire(job->Id);
  return 1;
}

FileTransfer::CtrlInfoContext* FileTransfer::NewJob(const CString& id, int32_t kind,
                                                   const CString& localPath, const CString& url,
                                                   int64_t offset,
                                                   const FileJobDelegate& completion,
                                                   int32_t userValue) {
  if (jobs_.count(id)) return nullptr;
  auto* job = new CtrlInfoContext;
  job->Id = id;
  job->Kind = kind;
  job->Offset = job->Position = static_cast<uint64_t>(offset < 0 ? 0 : offset);
  job->Result.Bytes = static_cast<int64_t>(job->Offset);
  job->LocalPath = localPath;
  job->Url = url;
  job->Completion = completion;
  job->UserValue = userValue;
  return job;
}

int FileTransfer::Upload(const CString& id, const CString& localPath, const CString& url,
                         int64_t offset, const FileJobDelegate& completion, int32_t userValue) {
  CtrlInfoContext* job = NewJob(id, kUpload, localPath, url, offset, completion, userValue);
  return job ? Start(job) : 0;
}

int FileTransfer::Download(const CString& id, const CString& localPath, const CString& url,
                           int64_t offset, const FileJobDelegate& completion, int32_t userValue,
                           int64_t maxBytes) {
  CtrlInfoContext* job = NewJob(id, kDownload, localPath, url, offset, completion, userValue);
  if (!job) return 0;
  job->MaxBytes = static_cast<uint64_t>(maxBytes < 0 ? 0 : maxBytes);
  return Start(job);
}

int FileTransfer::DownloadOffered(const CString& id, const CString& localPath, const CString& url,
                                  int64_t offset, const OfferedFile& offered,
                                  const FileJobDelegate& completion, int32_t userValue) {
  CtrlInfoContext* job = NewJob(id, kDownload, localPath, url, offset, completion, userValue);
  if (!job) return 0;
  job->Offered = true;
  job->OfferedSize = static_cast<uint64_t>(offered.Size < 0 ? 0 : offered.Size);
  job->OfferedDigest = offered.Digest;
  return Start(job);
}

CString FileTransfer::Request(const CString& url, const FileJobDelegate& completion,
                              int32_t userValue) {
  auto* job = new CtrlInfoContext;
  job->Id = NewGuidString();
  job->Kind = kRequest;
  job->Url = url;
  job->Completion = completion;
  job->UserValue = userValue;
  const CString id = job->Id;
  return Start(job) ? id : CString();
}

int FileTransfer::Cancel(const CString& id) {
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return 0;
  it->second->Cancel = true;
  it->second->Abort();
  return 1;
}

void FileTransfer::RunWorker(CtrlInfoContext* worked) {
  assert(worked);
  auto& job = *worked;
  if (job.Kind == kUpload) {
    UploadWorker(job);
  } else {
    DownloadWorker(job);
  }
  job.SetSession(nullptr);
}

void FileTransfer::CompleteJob(CtrlInfoContext* done) {
  std::unique_ptr<CtrlInfoContext> job(done);
  FileJobOutcome outcome;
  outcome.Code = job->Result.Code == kJobComplete ? 0 : -1;
  outcome.Result = &job->Result;
  if (!job->Completion.IsEmpty()) job->Completion(job->UserValue, outcome);
  OnFinished.Fire(job->Id, job->Result);
  auto it = jobs_.find(job->Id);
  if (it != jobs_.end() && it->second == job.get()) jobs_.erase(it);
}

void FileTransfer::FireProgress(ProgressContext* report) {
  std::unique_ptr<ProgressContext> progress(report);
  OnProgress.Fire(progress->Id, progress->Position, progress->Total, progress->Speed);
}

void FileTransfer::PostProgress(CtrlInfoContext& job) {
  auto* progress = new ProgressContext;
  progress->Id = job.Id;
  progress->Position = static_cast<int64_t>(job.Position);
  progress->Total = static_cast<int64_t>(job.Total);
  progress->Speed = job.Speed;
  progress->Owner = job.Owner;
  ITrdDispatch* dispatch = job.Owner ? job.Owner->dispatch_ : nullptr;
  if (!dispatch || !dispatch->Post(TaskDelegate(job.Owner, &FileTransfer::FireProgress), UiThread,
                                   progress, TaskDelegate(), 0)) {
    delete progress;
  }
}

void FileTransfer::CopyLoop(CtrlInfoContext& job, std::istream& source, std::ostream& sink,
                            const std::function<bool(uint32_t ms)>& waitForBytes) {
  std::unique_ptr<char[]> buffer(new char[kBlockBytes]);
  uint64_t moved = 0;
  uint64_t sinceReport = 0;
  uint32_t base = GetTickCount();
  auto report = [&] {
    const uint32_t now = GetTickCount();
    sink.flush();  // what is reported is in the file
    job.Position = job.Offset + moved;
    job.Speed = now == base ? 0 : static_cast<int32_t>(sinceReport * 1000 / (now - base));
    PostProgress(job);
    sinceReport = 0;
    base = GetTickCount();
  };
  while (!job.Cancel && sink.good() && source.good() && job.Offset + moved < job.Total) {
    if (GetTickCount() - base > kReportMs) report();
    // Never past the total: an offered file's body is cut off there.
    const auto want = static_cast<std::streamsize>(std::min<uint64_t>(kBlockBytes, job.Total - job.Offset - moved));
    // What has come is taken as it is: a slow or paused sender's bytes are counted (and
    // written) before the next wait, not when a whole block has come.
    std::streamsize got = source.rdbuf()->in_avail() > 0 ? source.readsome(buffer.get(), want) : 0;
    if (got <= 0) {
      // Nothing for a while: what came before the pause is reported while it lasts.
      if (waitForBytes && sinceReport > 0) {
        const uint32_t spent = GetTickCount() - base;
        if (!waitForBytes(spent >= kReportMs ? 0 : kReportMs - spent)) report();
      }
      source.read(buffer.get(), 1);
      got = source.gcount();
      if (got <= 0) break;
      if (want > 1 && source.rdbuf()->in_avail() > 0) got += source.readsome(buffer.get() + 1, want - 1);
    }
    sink.write(buffer.get(), got);
    if (!sink) break;  // what the sink refused is not counted
    moved += static_cast<uint64_t>(got);
    sinceReport += static_cast<uint64_t>(got);
  }
  job.Position = job.Offset + moved;
  job.Result.Bytes = static_cast<int64_t>(job.Position);
  if (job.Position >= job.Total) {
    job.Result.Code = kJobComplete;
  } else if (job.Cancel) {
    job.Result.Code = kJobCancelled;
  } else if (source.bad()) {
    job.Result.Code = kJobNetwork;
  } else if (source.eof()) {
    // A body ended by closing the connection ends there. (A chunked one cut off
    // reads as ended too, so it is not taken for whole.)
    job.Result.Code = job.EndsWithBody ? kJobComplete : kJobCutShort;
  } else if (source.fail()) {
    job.Result.Code = kJobNetwork;
  } else {
    job.Result.Code = kJobOther;
  }
}

void FileTransfer::UploadWorker(CtrlInfoContext& job) {
  const std::string path = Utf8(job.LocalPath);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  {
    std::ifstream probe(path, std::ios::binary);
    if (error || !probe) {
      errno = error ? error.value() : errno;
      SetLocalFileError(job.Result, 1);
      return;
    }
  }
  job.Total = static_cast<uint64_t>(size);
  // An empty file is sent as an empty body; any other file needs a byte to send.
  if (job.Offset > job.Total || (job.Offset == job.Total && job.Total > 0)) {
    job.Result.Code = kJobLocalFile;
    job.Result.ErrorText.Format(u"Offset(%I64u) >= Total(%I64u) ", job.Offset, job.Total);
    return;
  }
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(job.Offset));
  if (!file) {
    job.Result.Code = kJobLocalFile;
    job.Result.ErrorText = u" he he ";
    return;
  }
  Guarded(job.Result, [&] {
    Poco::URI uri(Utf8(job.Url));
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    PrepareSession(session);
    SessionScope scope(job, session);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.toString(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentLength64(static_cast<Poco::Int64>(job.Total - job.Offset));
    request.set("Range", "bytes=" + std::to_string(job.Offset) + "-");
    request.setKeepAlive(true);
    std::ostream& body = session.sendRequest(request);
    CopyLoop(job, file, body);
    body.flush();
    file.close();
    if (job.Cancel) {
      job.Result.Code = kJobCancelled;
      return;
    }
    const int32_t copied = job.Result.Code;
    job.Result.Code = kJobNotSet;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    job.Result.HttpStatus = response.getStatus();
    std::string answer;
    bool tooLong = response.hasContentLength() &&
                   response.getContentLength64() > static_cast<Poco::Int64>(kMaxAnswerBytes);
    char block[8192];
    while (!tooLong && (in.read(block, sizeof block) || in.gcount() > 0)) {
      answer.append(block, static_cast<size_t>(in.gcount()));
      tooLong = answer.size() > kMaxAnswerBytes;
    }
    if (tooLong) {
      job.Result.Code = kJobNetwork;
      job.Result.ErrorText = u"Answer longer than allowed";
      return;
    }
    job.Result.AnswerText = CString(answer);
    job.Result.Code = copied;
    // Sent in full but refused by the server: that upload failed.
    if (copied == kJobComplete && !IsSuccessStatus(job.Result.HttpStatus)) {
      job.Result.Code = kJobNetwork;
      job.Result.ErrorText = CString(response.getReason());
    }
  });
  if (job.Cancel && job.Result.Code != kJobComplete) job.Result.Code = kJobCancelled;
}

void FileTransfer::DownloadWorker(CtrlInfoContext& job) {
  const bool toFile = job.Kind == kDownload;
  // An offered file is written under its part name until it is whole, and so is a
  // bounded one (a chat's picture or voice clip): nothing cut off is ever found under
  // the name, and a part an exit left is known for what it is.
  const bool viaPart = job.Offered || (toFile && job.MaxBytes > 0);
  const std::string path = Utf8(viaPart ? PartPath(job.LocalPath) : job.LocalPath);
  if (toFile) {
    std::fstream create(path, std::ios::binary | std::ios::out |
                                  (job.Offset > 0 ? std::ios::app : std::ios::trunc));
    if (!create) {
      SetLocalFileError(job.Result, 1);
      return;
    }
    create.close();
    std::error_code error;
    const uint64_t length = std::filesystem::file_size(path, error);
    if (error) {
      errno = error.value();
      SetLocalFileError(job.Result, 2);
      return;
    }
    if (length < job.Offset) job.Offset = job.Position = length;
    if (job.Offered && job.OfferedSize > 0 && job.Offset == job.OfferedSize) {
      // Whole already (its name was taken at the end): only checked and named.
      job.Total = job.OfferedSize;
      job.Result.Bytes = static_cast<int64_t>(job.Offset);
      job.Result.Code = kJobComplete;
      std::istringstream nothing;
      FinishOffered(job, nothing, path);
      return;
    }
  }
  std::fstream file;
  std::ostringstream memory;
  // What is kept in memory is held to a bound whatever the caller asked.
  if (!toFile && (!job.MaxBytes || job.MaxBytes > kMaxAnswerBytes)) job.MaxBytes = kMaxAnswerBytes;
  if (toFile) {
    file.open(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(job.Offset));
    if (!file) {
      job.Result.Code = kJobLocalFile;
      job.Result.ErrorText = u" he he ";
      return;
    }
  }
  Guarded(job.Result, [&] {
    Poco::URI uri(Utf8(job.Url));
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    PrepareSession(session);
    SessionScope scope(job, session);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.toString(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Range", "bytes=" + std::to_string(job.Offset) + "-");
    session.sendRequest(request);
    if (job.Cancel) {
      job.Result.Code = kJobCancelled;
      return;
    }
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    const int status = response.getStatus();
    job.Result.HttpStatus = status;
    job.Result.ErrorText = CString(response.getReason());
    // An error answer's body is not the file: nothing is written.
    if (status != Poco::Net::HTTPResponse::HTTP_OK &&
        status != Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
      job.Result.Code = kJobNetwork;
      return;
    }
    // A part that does not say it starts where the file stops (another start, or none)
    // would be written in the wrong place.
    if (status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT &&
        RangeStart(response) != static_cast<int64_t>(job.Offset)) {
      job.Result.Code = kJobNetwork;
      job.Result.ErrorText = u"Content-Range does not start at the offset";
      return;
    }
    // A 200 carries the whole file whatever was asked: the file starts again.
    if (status == Poco::Net::HTTPResponse::HTTP_OK && job.Offset > 0) {
      job.Offset = job.Position = 0;
      file.close();
      std::filesystem::resize_file(path, 0);
      file.open(path, std::ios::binary | std::ios::in | std::ios::out);
      if (!file) {
        job.Result.Code = kJobLocalFile;
        job.Result.ErrorText = u" he he ";
        return;
      }
    }
    // Chunks override a length given beside them (the body is read as chunks): such a
    // length says nothing of the body, and taken as the total it would end a longer
    // body early as whole.
    const Poco::Int64 length =
        response.getChunkedTransferEncoding() ? -1 : response.getContentLength64();
    job.Total = length < 0 ? kUnknownTotal : static_cast<uint64_t>(length) + job.Offset;
    job.EndsWithBody = length < 0 && !response.getChunkedTransferEncoding() && !job.Offered;
    // The offer, not the answer, says how long the file is.
    if (job.Offered) job.Total = job.OfferedSize;
    if (job.MaxBytes && job.Total != kUnknownTotal && job.Total > job.MaxBytes) {
      file.close();
      RefuseLonger(job, toFile ? path : std::string());
      return;
    }
    // A body of no announced length is read no further than the bound.
    if (job.MaxBytes && job.Total > job.MaxBytes) job.Total = job.MaxBytes;
    std::ostream& sink = toFile ? static_cast<std::ostream&>(file) : memory;
    CopyLoop(job, body, sink, [&session](uint32_t ms) {
      return session.socket().poll(Poco::Timespan(static_cast<long>(ms) * 1000), Poco::Net::Socket::SELECT_READ);
    });
    if (toFile) {
      file.close();
      if (file.fail() && job.Result.Code == kJobComplete) job.Result.Code = kJobOther;
      if (job.Offered) FinishOffered(job, body, path);
      if (job.MaxBytes && !job.Offered && job.Result.Code == kJobComplete && !job.Cancel &&
          body.peek() != std::char_traits<char>::eof())
        RefuseLonger(job, path);
      if (viaPart && !job.Offered && job.Result.Code == kJobComplete && !job.Cancel) {
        std::error_code error;
        std::filesystem::rename(path, Utf8(job.LocalPath), error);
        if (error) {
          errno = error.value();
          SetLocalFileError(job.Result, 3);
        }
      }
    } else if (job.Result.Code == kJobComplete && !job.Cancel &&
               body.peek() != std::char_traits<char>::eof()) {
      RefuseLonger(job, std::string());
    } else {
      job.Result.AnswerText = CString(memory.str());
    }
  });
  if (job.Cancel && job.Result.Code != kJobComplete) job.Result.Code = kJobCancelled;
  // A part file with bytes is kept to go on from; an empty one is not. A bounded
  // download starts from nothing each time: its part is never kept.
  if (job.Offered && job.Result.Code != kJobComplete) RemoveIfEmpty(path);
  if (viaPart && !job.Offered && job.Result.Code != kJobComplete) {
    std::error_code error;
    std::filesystem::remove(path, error);
  }
}

void FileTransfer::RefuseLonger(CtrlInfoContext& job, const std::string& path) {
  job.Result.Code = kJobOther;
  job.Result.ErrorText = u"Longer than allowed";
  job.Result.Bytes = 0;
  if (path.empty()) return;
  std::error_code error;
  std::filesystem::remove(path, error);
}

void FileTransfer::FinishOffered(CtrlInfoContext& job, std::istream& body,
                                 const std::string& part) {
  if (job.Result.Code != kJobComplete || job.Cancel) return;
  // A body that runs past the offered size is cut off there and fails.
  if (job.Position > job.OfferedSize || body.peek() != std::char_traits<char>::eof()) {
    job.Result.Code = kJobOther;
    job.Result.ErrorText = u"Longer than offered";
  } else if (IsFileDigest(job.OfferedDigest) &&
             ComputeFileDigest(CString(part), nullptr).CompareNoCase(job.OfferedDigest.GetString()) != 0) {
    job.Result.Code = kJobOther;
    job.Result.ErrorText = u"Digest differs from the offer";
  }
  std::error_code error;
  if (job.Result.Code != kJobComplete) {
    // Not the offered file: nothing of it is kept for a resume.
    std::filesystem::remove(part, error);
    return;
  }
  // Never over a file that is there: the part stays whole for a start under a new name.
  if (!RenameNoReplace(part, Utf8(job.LocalPath))) SetLocalFileError(job.Result, 3);
}
