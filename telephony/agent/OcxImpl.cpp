#include "telephony/agent/OcxImpl.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace {
OcxImpl* g_host = nullptr;

QString ToQString(const CString& text) {
  return QString::fromUtf16(text.GetString(), text.GetLength());
}
}  // namespace

OcxImpl* OcxImpl::Instance() {
  if (!g_host) g_host = new OcxImpl;
  return g_host;
}

void OcxImpl::DestroyInstance() {
  delete g_host;
  g_host = nullptr;
}

OcxImpl::~OcxImpl() = default;

void OcxImpl::PlayLoop(const CString& path) {
  StopLoop();
  looping_ = true;
  ++loopStarts_;
  loopFile_ = path;
  const QString file = ToQString(path);
  if (file.isEmpty() || !QFileInfo::exists(file)) return;
  loopOut_ = std::make_unique<QAudioOutput>();
  loop_ = std::make_unique<QMediaPlayer>();
  loop_->setAudioOutput(loopOut_.get());
  loop_->setLoops(QMediaPlayer::Infinite);
  loop_->setSource(QUrl::fromLocalFile(file));
  loop_->play();
}

void OcxImpl::StopLoop() {
  looping_ = false;
  if (loop_) loop_->stop();
  loop_.reset();
  loopOut_.reset();
}

void OcxImpl::PlayOnce(const CString& path) {
  const QString file = ToQString(path);
  if (file.isEmpty() || !QFileInfo::exists(file)) return;
  if (once_) once_->stop();
  onceOut_ = std::make_unique<QAudioOutput>();
  once_ = std::make_unique<QMediaPlayer>();
  once_->setAudioOutput(onceOut_.get());
  once_->setSource(QUrl::fromLocalFile(file));
  once_->play();
}
