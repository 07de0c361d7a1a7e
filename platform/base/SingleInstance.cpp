#include "platform/base/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <list>

#include "platform/base/MessageWindow.h"

namespace {

constexpr char kRequest[] = "activate\n";
constexpr int kRequestLength = sizeof(kRequest) - 1;
constexpr int kPeerTimeoutMs = 1000;
// sockaddr_un's path holds 108 bytes with its terminating NUL.
constexpr int kMaxSocketPath = 107;

bool AddressOf(const QByteArray& path, sockaddr_un* address) {
  if (path.isEmpty() || path.size() > kMaxSocketPath) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.constData(), static_cast<size_t>(path.size()));
  return true;
}

// One connected peer: read until it has said the request, then closed; a peer that does
// not say it within kPeerTimeoutMs, or hangs up, is closed without a word.
struct Peer {
  int fd = -1;
  QSocketNotifier* readable = nullptr;
  QTimer* timeout = nullptr;
  QByteArray received;
};

}  // namespace

class SingleInstance::Server {
 public:
  Server(SingleInstance* owner, int fd) : owner_(owner), fd_(fd), accept_(fd, QSocketNotifier::Read) {
    QObject::connect(&accept_, &QSocketNotifier::activated, [this] { Accept(); });
  }
  ~Server() {
    while (!peers_.empty()) Close(peers_.begin());
    accept_.setEnabled(false);
    ::close(fd_);
  }

 private:
  void Accept() {
    for (;;) {
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (peer < 0) return;
      auto it = peers_.insert(peers_.end(), Peer{});
      it->fd = peer;
      it->readable = new QSocketNotifier(peer, QSocketNotifier::Read);
      QObject::connect(it->readable, &QSocketNotifier::activated, [this, it] { Read(it); });
      it->timeout = new QTimer;
      it->timeout->setSingleShot(true);
      QObject::connect(it->timeout, &QTimer::timeout, [this, it] { Close(it); });
      it->timeout->start(kPeerTimeoutMs);
    }
  }

  void Read(std::list<Peer>::iterator it) {
    char data[64];
    const ssize_t n = ::recv(it->fd, data, sizeof data, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {  // hung up or failed before the whole request
      Close(it);
      return;
    }
    it->received.append(data, static_cast<qsizetype>(n));
    if (it->received.size() < kRequestLength) return;
    const bool request = it->received.left(kRequestLength) == QByteArray(kRequest, kRequestLength);
    Close(it);
    if (request) owner_->Activate();
  }

  // Called from the peer's own notifier or timer: they are let go later, not deleted
  // inside their own signal.
  void Close(std::list<Peer>::iterator it) {
    it->readable->setEnabled(false);
    it->readable->deleteLater();
    it->timeout->stop();
    it->timeout->deleteLater();
    ::close(it->fd);
    peers_.erase(it);
  }

  SingleInstance* owner_;
  int fd_;
  QSocketNotifier accept_;
  std::list<Peer> peers_;
};

SingleInstance::SingleInstance(std::u16string_view folder, std::u16string_view name)
    : folder_(QString::fromUtf16(folder.data(), static_cast<qsizetype>(folder.size()))),
      name_(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()))) {}

SingleInstance::~SingleInstance() {
  server_.reset();
  if (lock_) lock_->unlock();
}

QString SingleInstance::LockFilePath() const { return QDir(folder_).filePath(name_ + ".lock"); }

QString SingleInstance::SocketPath() const {
  QString path = QDir(folder_).filePath(name_ + ".sock");
  if (path.toLocal8Bit().size() <= kMaxSocketPath) return path;
  // A deep data folder: keep the socket in the user's private runtime folder instead,
  // named after the folder so that two data folders still get two sockets.
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) return path;  // listening will fail; the lock still holds
  QByteArray hash =
      QCryptographicHash::hash(QDir(folder_).absolutePath().toUtf8(), QCryptographicHash::Sha1)
          .toHex()
          .left(16);
  return QDir(runtime).filePath(name_ + "-" + QString::fromLatin1(hash) + ".sock");
}

SingleInstance::Result SingleInstance::Acquire() {
  if (lock_) return Result::kFirst;
  QDir().mkpath(folder_);
  // The folder itself, however it was reached (a link, "..", a second name of it): its
  // lock and socket are then the same for every start that reaches it.
  const QString canonical = QFileInfo(folder_).canonicalFilePath();
  if (!canonical.isEmpty()) folder_ = canonical;
  auto lock = std::make_unique<QLockFile>(LockFilePath());
  lock->setStaleLockTime(0);  // stale only when its process is gone
  if (!lock->tryLock(0)) {
    if (lock->error() != QLockFile::LockFailedError) return Result::kFailed;
    NotifyRunningInstance(SocketPath());
    return Result::kAnotherRunning;
  }
  lock_ = std::move(lock);
  Listen();
  return Result::kFirst;
}

void SingleInstance::Listen() {
  const QByteArray path = QFile::encodeName(SocketPath());
  sockaddr_un address;
  if (!AddressOf(path, &address)) return;
  ::unlink(path.constData());  // left by a crashed instance; we hold the lock
  // The socket is made in a new folder of the user's alone and has its access narrowed
  // to the user before it is moved into place, so no one else can ever reach it.
  const int slash = path.lastIndexOf('/');
  QByteArray folder = (slash >= 0 ? path.left(slash + 1) : QByteArray()) + ".XXXXXX";
  if (!::mkdtemp(folder.data())) return;
  const QByteArray temporary = folder + "/s";
  sockaddr_un bound;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const bool listening = fd >= 0 && AddressOf(temporary, &bound) &&
                         ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0 &&
                         ::listen(fd, 50) == 0 && ::chmod(temporary.constData(), S_IRWXU) == 0 &&
                         ::rename(temporary.constData(), path.constData()) == 0;
  ::unlink(temporary.constData());
  ::rmdir(folder.constData());
  if (!listening) {
    if (fd >= 0) ::close(fd);
    return;
  }
  server_ = std::make_unique<Server>(this, fd);
}

void SingleInstance::Activate() {
  HWND target = IsWindow(targetWindow_) ? targetWindow_ : nullptr;
  if (!target && !targetClass_.empty()) target = FindWindow(targetClass_);
  if (target) (void)PostMessage(target, kActivateMessage, kActivateWParam, 0);
}

void SingleInstance::NotifyRunningInstance(const QString& socketPath) {
  sockaddr_un address;
  if (!AddressOf(QFile::encodeName(socketPath), &address)) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && (errno == EAGAIN || errno == EINPROGRESS)) {
    pollfd wait{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    connected = ::poll(&wait, 1, kPeerTimeoutMs) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  if (connected) (void)::send(fd, kRequest, kRequestLength, MSG_NOSIGNAL);
  ::close(fd);
}
