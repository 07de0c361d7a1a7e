#include "platform/base/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QTimer>

#include "platform/base/MessageWindow.h"

namespace {

constexpr char kRequest[] = "activate\n";
constexpr int kRequestLength = sizeof(kRequest) - 1;
constexpr int kPeerTimeoutMs = 1000;
// sockaddr_un's path holds 108 bytes with its terminating NUL.
constexpr int kMaxSocketPath = 107;

}  // namespace

SingleInstance::SingleInstance(std::u16string_view folder, std::u16string_view name)
    : folder_(QString::fromUtf16(folder.data(), static_cast<qsizetype>(folder.size()))),
      name_(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()))) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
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
  const QString path = SocketPath();
  QLocalServer::removeServer(path);  // left by a crashed instance; we hold the lock
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    server_.reset();
    return;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, [this] { OnRequest(); });
}

void SingleInstance::OnRequest() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
      if (peer->bytesAvailable() < kRequestLength) return;
      const QByteArray request = peer->read(kRequestLength);
      peer->disconnectFromServer();
      if (request == kRequest) Activate();
    });
    // A peer that never says its request is not kept.
    QTimer::singleShot(kPeerTimeoutMs, peer, [peer] { peer->abort(); });
  }
}

void SingleInstance::Activate() {
  HWND target = IsWindow(targetWindow_) ? targetWindow_ : nullptr;
  if (!target && !targetClass_.empty()) target = FindWindow(targetClass_);
  if (target) (void)PostMessage(target, kActivateMessage, kActivateWParam, 0);
}

void SingleInstance::NotifyRunningInstance(const QString& socketPath) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(kPeerTimeoutMs)) return;
  socket.write(kRequest, kRequestLength);
  socket.waitForBytesWritten(kPeerTimeoutMs);
  socket.disconnectFromServer();
}
