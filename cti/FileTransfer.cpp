/*
 * Moves files between local paths and ftp or http URLs, one thread per task. Downloader and
 * Uploader create the tasks; the manager owns them until they are cancelled or found stopped. In a
 * task, run picks one of four transfer methods by scheme and direction. Each connects through
 * Connect and copies with CopyLoop, and, except for a directory listing, the byte count must equal
 * _total before the transfer is reported finished. Cancel works from another thread by setting a
 * flag that CopyLoop polls and shutting down the watched sockets.
 */
#include "cti/FileTransfer.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

#include <fstream>
#include <memory>
#include <vector>

namespace WY {

FileTransferProgressListener::~FileTransferProgressListener() = default;
FileTransferDebugInfoListener::~FileTransferDebugInfoListener() = default;

namespace {

constexpr unsigned kCopyBlock = 8192;
constexpr long kConnectTimeoutSec = 30;

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives nothing.
std::vector<std::string> PathSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t at = path.find('/', start);
    const std::string part = path.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!part.empty()) out.push_back(part);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// A file name taken from a URL becomes a local path: it must name a file inside the
// target folder, never a folder or a way out of it.
bool SafeLocalName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

std::string LastSegment(const std::string& path) {
  // A path ending in "/" names a folder and gives an empty name, which SafeLocalName then refuses.
  if (path.empty() || path.back() == '/') return {};
  const auto at = path.rfind('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

unsigned long long LocalFileSize(const std::string& file) {
  Poco::File f(file);
  return f.getSize();
}

void RemoveIfExists(const std::string& file) {
  // This cleans up after a transfer that has already failed; an exception here would keep the
  // caller from reporting that failure.
  try {
    Poco::File f(file);
    if (f.exists()) f.remove();
  } catch (...) {
  }
}

struct FtpTarget {
  std::string user, password, path;
  char type = 'i';
};

FtpTarget ParseFtpTarget(const Poco::URI& uri) {
  FtpTarget t;
  const std::string info = uri.getUserInfo();
  // Everything after the first ":" is the password, further colons included. Without user
  // information both stay empty.
  const auto colon = info.find(':');
  t.user = colon == std::string::npos ? info : info.substr(0, colon);
  t.password = colon == std::string::npos ? std::string() : info.substr(colon + 1);
  t.path = uri.getPath();
  const auto semi = t.path.rfind(';');
  // The suffix must be the very end of the path and carry one letter. In "/x;type=d" semi is 2 and
  // the size is 9, so type becomes 'd' and the path "/x".
  if (semi != std::string::npos && t.path.compare(semi + 1, 5, "type=") == 0 && t.path.size() == semi + 7) {
    t.type = t.path[semi + 6];
    t.path.erase(semi);
  }
  return t;
}

// "213 1024" or "213,1024": the integer of the second token.
unsigned int SizeFromReply(const std::string& reply) {
  Poco::StringTokenizer tokens(reply, " ,", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
  if (tokens.count() < 2) return 0;
  Poco::UInt64 v = 0;
  // A refusal such as "550 No such file" has no number in second place and gives 0, as does a size
  // beyond 32 bits.
  if (!Poco::NumberParser::tryParseUnsigned64(tokens[1], v) || v > 0xFFFFFFFFull) return 0;
  return static_cast<unsigned int>(v);
}

}  // namespace

// ---- task -----------------------------------------------------------------------

FileTransferTask::FileTransferTask(Direction direction, const std::string& local, const std::string& remote,
                                   FileTransferProgressListener* progress, FileTransferDebugInfoListener* debug)
    : _direction(direction), _local(local), _remote(remote), _progress(progress), _debug(debug) {}

// The thread uses this object's members, so it must have ended before they are destroyed.
FileTransferTask::~FileTransferTask() {
  Cancel();
  Join();
}

void FileTransferTask::Cancel() {
  // The flag is set and the sockets are shut down under the lock that Watch takes, so a socket is
  // caught either here or there.
  std::lock_guard<std::mutex> lock(_watchMutex);
  _cancel = true;
  for (Poco::Net::StreamSocket& socket : _watched) {
    try {
      // Poco sockets are handles to a shared implementation, so shutting down the stored copy also
      // reaches the session's socket and ends a blocked read or write.
      socket.shutdown();
    } catch (...) {
    }
  }
}

void FileTransferTask::Watch(const Poco::Net::StreamSocket& socket) {
  std::lock_guard<std::mutex> lock(_watchMutex);
  _watched.push_back(socket);
  // A Cancel that came while the connection was being made did not find this socket in the list,
  // so it is shut down now.
  if (!_cancel) return;
  try {
    _watched.back().shutdown();
  } catch (...) {
  }
}

void FileTransferTask::Unwatch() {
  std::lock_guard<std::mutex> lock(_watchMutex);
  _watched.clear();
}

// The sessions get a socket already connected, so that Cancel can reach it before
// the first request goes out.
Poco::Net::StreamSocket FileTransferTask::Connect(const std::string& host, unsigned short port) {
  Poco::Net::StreamSocket socket;
  // The socket is not yet watched while it connects, so a Cancel during this time has its effect
  // only in Watch, and a Join may have to wait for the attempt to end.
  socket.connect(Poco::Net::SocketAddress(host, port), Poco::Timespan(kConnectTimeoutSec, 0));
  Watch(socket);
  return socket;
}

int FileTransferTask::Start() {
  // The new thread may report progress before Start has returned the id, so a listener can see an
  // id its owner does not know yet.
  _thread.start(*this);
  return _thread.id();
}

void FileTransferTask::Join() {
  // The manager joins before it deletes a task and the destructor joins again, so an exception
  // from join must not get out.
  try {
    _thread.join();
  } catch (...) {
  }
}

void FileTransferTask::Report(int state, double done, unsigned int total) {
  // This runs on the task's thread, so listeners must do their own locking or hand the call over
  // to another thread. They must also outlive the task.
  if (_progress) _progress->OnProgress(_thread.id(), state, done, 0.0, total);
}

void FileTransferTask::Debug(const std::string& text) {
  if (_debug) _debug->OnDebugInfo(text);
}

// Returns the bytes written, which is less than the source holds when the copy was cancelled or a
// write failed; callers find this out by comparing with _total.
unsigned long long FileTransferTask::CopyLoop(std::istream& source, std::ostream& target) {
  std::vector<char> buffer(kCopyBlock);
  unsigned long long count = 0;
  while (!_cancel) {
    source.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last block is usually short: read then sets the stream's fail state although gcount is
    // above 0, so those bytes are written before source is tested. With 10000 bytes the blocks are
    // 8192 and 1808, reported as 0.8192 and 1.0.
    const std::streamsize n = source.gcount();
    if (n <= 0) break;
    target.write(buffer.data(), n);
    if (!target) break;
    count += static_cast<unsigned long long>(n);
    // A total of 0 means empty or unknown, and the fraction then stays 0 instead of dividing by
    // zero.
    Report(FileTransferProgress, _total ? static_cast<double>(count) / _total : 0.0, _total);
    if (!source) break;
  }
  return count;
}

void FileTransferTask::run() {
  Poco::URI uri;
  try {
    // A text that cannot be parsed leaves uri empty, so it ends in the bad scheme report below.
    uri = Poco::URI(_remote);
  } catch (...) {
  }
  const std::string scheme = uri.getScheme();
  if (scheme != "ftp" && scheme != "http") {
    Debug("Error uri: " + _remote + "\r\n");
    Report(FileTransferBadScheme);
    return;
  }
  const bool ftp = scheme == "ftp";
  // The destructor drops the watched sockets on every way out of run, after the handlers below
  // have made their report.
  struct Forget {
    FileTransferTask* task;
    ~Forget() { task->Unwatch(); }
  } forget{this};
  try {
    // The transfer methods report their own success and size errors; whatever they throw becomes
    // one FileTransferFailed here, so no exception leaves the thread.
    if (_direction == Get) ftp ? FtpGet() : HttpGet();
    else if (_direction == Put) ftp ? FtpPut() : HttpPut();
    else Report(FileTransferFailed);
  } catch (const Poco::Net::NetException& e) {
    Debug(e.displayText());
    Report(FileTransferFailed);
  } catch (const Poco::IOException& e) {
    Debug(e.displayText());
    Report(FileTransferFailed);
  } catch (const Poco::Exception& e) {
    Debug(e.displayText());
    Report(FileTransferFailed);
  } catch (...) {
    Debug(ftp ? "Unknow error !! \r\n" : "Unknow error !!");
    Report(FileTransferFailed);
  }
}

void FileTransferTask::FtpGet() {
  const Poco::URI uri(_remote);
  Report(FileTransferStarted);
  const FtpTarget target = ParseFtpTarget(uri);
  Debug("username:" + target.user + "\r\n");
  Debug("Path:" + target.path + "\r\n");
  std::vector<std::string> segments = PathSegments(target.path);
  const std::string name = segments.empty() ? std::string() : segments.back();
  // What remains are the folders to enter; the last segment is the entry to fetch.
  if (!segments.empty()) segments.pop_back();
  // The name is checked before connecting, as it is later joined to the local folder.
  if (target.path.empty() || target.path.back() == '/' || !SafeLocalName(name)) {
    Debug("Bad file name: " + target.path + "\r\n");
    Report(FileTransferFailed);
    return;
  }

  Poco::Net::FTPClientSession session(Connect(uri.getHost(), uri.getPort()));
  try {
    session.login(target.user, target.password);
    // Binary type makes the server's SIZE answer and the bytes received comparable; a text
    // transfer may change line ends.
    session.setFileType(Poco::Net::FTPClientSession::TYPE_BINARY);
    Report(FileTransferLoggedIn);

    // The URL path may repeat the login folder; enter only what lies below it.
    const std::vector<std::string> cwd = PathSegments(session.getWorkingDirectory());
    // With login folder "/home/u" and URL folders home, u and pub, skip reaches 2 and only "pub"
    // is entered.
    size_t skip = 0;
    while (skip < cwd.size() && skip < segments.size() && cwd[skip] == segments[skip]) ++skip;
    for (size_t i = skip; i < segments.size(); ++i) session.setWorkingDirectory(segments[i]);

    std::string reply;
    session.sendCommand("SIZE", name, reply);
    _total = SizeFromReply(reply);
    Debug("GetFileSize: " + reply + "\r\n");

    // No separator is added, so _local must already end with one.
    const std::string localFile = _local + name;
    unsigned long long count = 0;
    {
      // The inner block closes the file before the size check, so all data is written out and the
      // file can be removed.
      std::ofstream out(localFile, std::ios::binary | std::ios::trunc);
      if (!out) throw Poco::CreateFileException(localFile);
      // The data transfer starts only once the local file is open. Type 'd' fetches a directory
      // listing instead of a file, and each begin call needs its matching end call.
      std::istream& in = target.type == 'd' ? session.beginList(name) : session.beginDownload(name);
      count = CopyLoop(in, out);
      if (target.type == 'd') session.endList();
      else session.endDownload();
    }
    session.close();
    // A listing's length has nothing to do with the entry's size, so only a
    // downloaded file is checked against it.
    if (target.type != 'd' && count != _total) {
      RemoveIfExists(localFile);
      Debug("File size error! \r\n");
      Report(FileTransferFailed);
      return;
    }
    Report(FileTransferFinished);
  } catch (...) {
    // An error while closing is swallowed so that the first exception is the one run reports.
    try {
      session.close();
    } catch (...) {
    }
    throw;
  }
}

void FileTransferTask::FtpPut() {
  const Poco::URI uri(_remote);
  Report(FileTransferStarted);
  const FtpTarget target = ParseFtpTarget(uri);
  Debug("username:" + target.user + "\r\n");
  Debug("Path:" + target.path + "\r\n");
  Poco::Net::FTPClientSession session(Connect(uri.getHost(), uri.getPort()));
  try {
    session.login(target.user, target.password);
    session.setFileType(Poco::Net::FTPClientSession::TYPE_BINARY);
    Report(FileTransferLoggedIn);
    std::vector<std::string> segments = PathSegments(target.path);
    // A last segment without a closing "/" is a file name and is not entered as a folder. The
    // URL's file name is not used further: the upload takes the local file's name.
    if (!target.path.empty() && target.path.back() != '/' && !segments.empty()) segments.pop_back();
    if (!segments.empty()) session.setWorkingDirectory(segments.back());

    _total = static_cast<unsigned int>(LocalFileSize(_local));
    std::ifstream in(_local, std::ios::binary);
    // Opening the local file before beginUpload means that a missing file starts no upload on the
    // server.
    if (!in) throw Poco::OpenFileException(_local);
    const std::string name = Poco::Path(_local).getFileName();
    std::ostream& out = session.beginUpload(name);
    const unsigned long long count = CopyLoop(in, out);
    // Bytes still in the stream's buffer must go out before endUpload closes the data connection.
    out.flush();
    session.endUpload();  // throws when the server did not take the file
    session.close();
    // A cancelled or short upload is a failure, not a finished transfer.
    if (count != _total) {
      Debug("File size error! \r\n");
      Report(FileTransferFailed);
      return;
    }
    Report(FileTransferFinished);
  } catch (...) {
    try {
      session.close();
    } catch (...) {
    }
    throw;
  }
}

void FileTransferTask::HttpGet() {
  Report(FileTransferStarted);
  Poco::URI uri(_remote);
  Poco::Net::HTTPResponse response;
  std::unique_ptr<Poco::Net::HTTPClientSession> session;
  // Each pass makes one request on a new connection. The session is kept outside the loop body's
  // scope, and it must live as long as body is read, because that stream belongs to it.
  for (int redirects = 0;;) {
    session = std::make_unique<Poco::Net::HTTPClientSession>(Connect(uri.getHost(), uri.getPort()));
    std::string path = uri.getPathAndQuery();
    if (path.empty()) path = "/";
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(uri.getHost(), uri.getPort());
    session->sendRequest(request);
    response = Poco::Net::HTTPResponse();
    std::istream& body = session->receiveResponse(response);
    const auto status = response.getStatus();
    if (status == Poco::Net::HTTPResponse::HTTP_MOVED_PERMANENTLY || status == Poco::Net::HTTPResponse::HTTP_FOUND ||
        status == Poco::Net::HTTPResponse::HTTP_SEE_OTHER) {
      // A relative Location is resolved against the address just asked, not against _remote.
      uri.resolve(response.get("Location", ""));
      if (uri.getScheme() != "http")
        throw Poco::Net::UnsupportedRedirectException(_remote);
      // The fifth redirect throws, so at most four are followed.
      if (++redirects >= 5) throw Poco::Net::HTTPException("Too many redirects", _remote);
      continue;
    }
    if (status != Poco::Net::HTTPResponse::HTTP_OK)
      throw Poco::Net::HTTPException(response.getReason(), _remote);

    // An answer without a length gives -1, which never matches the bytes received.
    _total = static_cast<unsigned int>(response.getContentLength64());
    // The name comes from the address reached after redirects, so it can differ from the one in
    // _remote.
    const std::string name = LastSegment(uri.getPath());
    if (!SafeLocalName(name)) {
      Debug("Bad file name: " + uri.toString() + "\r\n");
      Report(FileTransferFailed);
      return;
    }
    const std::string localFile = _local + name;
    unsigned long long count = 0;
    {
      std::ofstream out(localFile, std::ios::binary | std::ios::trunc);
      if (!out) throw Poco::CreateFileException(localFile);
      count = CopyLoop(body, out);
    }
    if (count != _total) {
      // The incomplete file is removed, so a file left under this name after the check has its
      // full length.
      RemoveIfExists(localFile);
      Debug("File size error! \r\n");
      Report(FileTransferFailed);
      return;
    }
    Report(FileTransferFinished);
    return;
  }
}

void FileTransferTask::HttpPut() {
  Report(FileTransferStarted);
  const Poco::URI uri(_remote);
  Poco::Net::HTTPClientSession session(Connect(uri.getHost(), uri.getPort()));
  session.setKeepAlive(true);
  Poco::URI target(uri);
  std::string path = target.getPath();
  if (path.empty()) path = "/";
  // A path ending in "/" is a folder and gets the local file's name: "/up/" with "a.wav" becomes
  // "/up/a.wav", while "/up/b.wav" is kept.
  if (path.back() == '/') path += Poco::Path(_local).getFileName();
  target.setPath(path);
  std::string pathAndQuery = target.getPathAndQuery();

  _total = static_cast<unsigned int>(LocalFileSize(_local));
  std::ifstream in(_local, std::ios::binary);
  if (!in) throw Poco::OpenFileException(_local);
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_PUT, pathAndQuery, Poco::Net::HTTPMessage::HTTP_1_1);
  request.setHost(uri.getHost(), uri.getPort());
  // The length goes out in the header before the body, so the copy has to deliver exactly this
  // many bytes.
  request.setContentLength64(_total);
  request.setKeepAlive(true);
  std::ostream& out = session.sendRequest(request);
  const unsigned long long count = CopyLoop(in, out);
  out.flush();
  // The server still expects the rest of the announced length, so no answer is awaited and the
  // connection is dropped.
  if (count != _total) {
    // A cancelled or short upload; the server is left with a cut request.
    session.reset();
    Debug("File size error! \r\n");
    Report(FileTransferFailed);
    return;
  }
  // The server's answer says whether it took the file.
  Poco::Net::HTTPResponse response;
  session.receiveResponse(response);
  // Any 2xx status counts as success, since a PUT may be answered with 200, 201 or 204.
  if (response.getStatus() < 200 || response.getStatus() >= 300)
    throw Poco::Net::HTTPException(response.getReason(), _remote);
  Report(FileTransferFinished);
}

// ---- managers -------------------------------------------------------------------

FileTransferManager::FileTransferManager(const FileTransferManager&) {}

// Tasks are owned through raw pointers, so copying the list would delete each one twice; the
// target keeps its own tasks instead.
FileTransferManager& FileTransferManager::operator=(const FileTransferManager&) { return *this; }

// Cancel takes the front entry out of the list, which is what ends this loop. It waits for each
// thread in turn.
FileTransferManager::~FileTransferManager() {
  while (!_tasks.empty()) Cancel(_tasks.front().id);
}

// The pointer leads into _tasks, so do not keep it across a call that adds or removes tasks. Null
// for an unknown id.
FileTransferManager::Task* FileTransferManager::FindTask(int taskId) {
  for (Task& t : _tasks)
    if (t.id == taskId) return &t;
  return nullptr;
}

// Returns after the task's thread has ended. It must not be called from a listener callback of the
// same task, because that runs on the thread being joined. Unknown ids are ignored.
void FileTransferManager::Cancel(int taskId) {
  for (auto it = _tasks.begin(); it != _tasks.end(); ++it) {
    if (it->id != taskId) continue;
    FileTransferTask* task = it->task;
    _tasks.erase(it);
    task->Cancel();
    task->Join();
    delete task;
    return;
  }
}

// A finished task stays in the list until this sweep or a Cancel. The list has no lock here, so
// calls on one manager must not overlap.
void FileTransferManager::RemoveStoppedTask() {
  for (auto it = _tasks.begin(); it != _tasks.end();) {
    if (it->task->IsRunning()) {
      ++it;
      continue;
    }
    // The thread has already stopped, so this join does not hold up the caller for a transfer.
    it->task->Join();
    delete it->task;
    it = _tasks.erase(it);
  }
}

int FileTransferManager::StartTask(FileTransferTask* task) {
  const int id = task->Start();
  // The entry can be added only now because the id comes from Start.
  _tasks.push_back({id, task});
  return id;
}

int Downloader::StartGet(const std::string& url, FileTransferProgressListener* progress,
                         FileTransferDebugInfoListener* debug) {
  RemoveStoppedTask();
  // The local side is the folder; the file name is taken from the URL during the transfer.
  return StartTask(new FileTransferTask(FileTransferTask::Get, _localDir, url, progress, debug));
}

int Uploader::StartPut(const std::string& localFile, FileTransferProgressListener* progress,
                       FileTransferDebugInfoListener* debug) {
  RemoveStoppedTask();
  // _remoteDir serves as the whole URL. Over http it should end in "/" for the local file name to
  // be appended.
  return StartTask(new FileTransferTask(FileTransferTask::Put, localFile, _remoteDir, progress, debug));
}

}  // namespace WY
