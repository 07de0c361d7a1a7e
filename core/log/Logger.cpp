#include "core/log/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/log/RefreshTimeZone.h"
#include "platform/base/PrivateFiles.h"
#include "platform/base/ProcessExit.h"
#include "platform/base/SecretText.h"
#include "platform/base/TextConv.h"

namespace fs = std::filesystem;

namespace {

// Written by the crash handler and uploaded at the next login, so a purge of
// old logs must leave it.
constexpr char kDumpFolder[] = "DumpLog";
constexpr size_t kMaxKeptFiles = 5;
// NORMAL entries wait in memory up to this much; warnings, errors and the exit write
// everything out.
constexpr size_t kMaxBuffered = 64 * 1024;

std::mutex g_instanceMutex;
std::atomic<Logger*> g_instance{nullptr};

fs::path ToPath(const CString& text) { return fs::path(CStringToUtf8(text)); }

// The text as a Windows text-mode stream stores it: every LF becomes CR LF. Line breaks
// at the end are left out: the entry's own LF ends it, and a caller's would leave an
// empty line.
void AppendWithCrLf(CString& entry, const CString& text) {
  std::u16string_view view = text.view();
  while (!view.empty() && (view.back() == u'\n' || view.back() == u'\r')) view.remove_suffix(1);
  std::u16string& out = entry.str();
  for (char16_t ch : view) {
    if (ch == u'\n') out += u'\r';
    out += ch;
  }
}

// Lines name URLs with tokens in their query and stanzas with passwords; the log keeps
// neither.
CString WithoutSecrets(const CString& text) {
  const std::string utf8 = CStringToUtf8(text);
  const std::string masked = MaskSecretText(utf8);
  return masked == utf8 ? text : Utf8ToCString(masked);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void FlushInstance() {
  std::lock_guard lock(g_instanceMutex);
  if (Logger* logger = g_instance.load(std::memory_order_acquire)) logger->Flush();
}

}  // namespace

Logger& Logger::Instance() {
  Logger* logger = g_instance.load(std::memory_order_acquire);
  if (logger) return *logger;
  std::lock_guard lock(g_instanceMutex);
  logger = g_instance.load(std::memory_order_relaxed);
  if (!logger) {
    logger = new Logger();
    g_instance.store(logger, std::memory_order_release);
  }
  return *logger;
}

void Logger::DestroyInstance() {
  std::lock_guard lock(g_instanceMutex);
  delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

Logger::Logger() : folder_(GetStateRoot() + u"/Log/") {
  PurgeOldFiles();
  // Every way out writes what is buffered: exit() or a return from main, and
  // ExitProcessNow.
  static std::once_flag registered;
  std::call_once(registered, [] {
    std::atexit(FlushInstance);
    AddExitFlushHook(FlushInstance);
  });
}

Logger::~Logger() {
  FlushLocked();
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// "YYYY-MM-DD.log": the logger's own day files, whose names sort by date.
bool IsDayLogName(const std::string& name) {
  static constexpr char kShape[] = "dddd-dd-dd.log";
  if (name.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

void Logger::PurgeOldFiles() {
  const fs::path folder = ToPath(folder_);
  try {
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      std::error_code statError;
      if (!entry.is_directory(statError))
        files.push_back(entry.path());
      else if (entry.path().filename() != kDumpFolder)
        folders.push_back(entry.path());
    }
    if (files.size() <= kMaxKeptFiles) return;

    // Today's file always stays, as the newest other days do: a restart to send the
    // log of a failure must not lose it. Files of other names go first.
    const std::string today = CStringToUtf8(FormatTime(u"%Y-%m-%d.log", std::time(nullptr)));
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      const bool dayA = IsDayLogName(a.filename().string());
      const bool dayB = IsDayLogName(b.filename().string());
      if (dayA != dayB) return dayA;
      return a.filename() > b.filename();
    });
    size_t kept = 0;
    std::error_code removeError;
    for (const fs::path& file : files) {
      const std::string name = file.filename().string();
      if (name == today) continue;
      if (IsDayLogName(name) && kept < kMaxKeptFiles - 1) {
        ++kept;
        continue;
      }
      fs::remove(file, removeError);
    }
    for (const fs::path& other : folders) fs::remove_all(other, removeError);
  } catch (const fs::filesystem_error&) {
    // A missing or unreadable folder has nothing to purge.
  }
}

bool Logger::OpenFile(int64_t now) {
  const fs::path folder = ToPath(folder_);
  if (!MakePrivateFolder(folder.string())) return false;
  const CString name = FormatTime(u"%Y-%m-%d.log", now);
  if (name.IsEmpty()) return false;
  const fs::path file = folder / ToPath(name);
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  return fd_ >= 0;
}

void Logger::Write(int level, const CString& text) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));

  CString entry = FormatTime(u"%Y-%m-%d %H:%M:%S", now);
  entry += u" -->";
  entry += LevelName(level);
  entry += u'\r';
  AppendWithCrLf(entry, WithoutSecrets(text));
  entry += u'\n';
  const std::string bytes = CStringToAnsi(entry);

  std::lock_guard lock(lock_);
  if (fd_ < 0 && !OpenFile(now)) return;
  buffer_ += bytes;
  if (level <= kWarning || buffer_.size() >= kMaxBuffered) FlushLocked();
}

void Logger::Flush() {
  std::lock_guard lock(lock_);
  FlushLocked();
}

void Logger::FlushLocked() {
  if (fd_ < 0 || buffer_.empty()) return;
  // Write errors are not reported: the log has nowhere to report them.
  (void)WriteAll(fd_, buffer_);
  buffer_.clear();
}

void Logger::FlushAfterCrash() {
  Logger* logger = g_instance.load(std::memory_order_acquire);
  if (!logger) return;
  // The faulting thread may hold the lock (it crashed while logging): then the
  // buffer is written as it stands; nothing runs after the handler anyway.
  const bool locked = logger->lock_.try_lock();
  if (logger->fd_ >= 0 && !logger->buffer_.empty()) {
    (void)WriteAll(logger->fd_, logger->buffer_);
    logger->buffer_.clear();
  }
  if (locked) logger->lock_.unlock();
}

CString Logger::LevelName(int level) {
  switch (level) {
    case kError:
      return u"ERROR";
    case kWarning:
      return u"WARNING";
    default:
      return u"NORMAL";
  }
}

CString Logger::FormatTime(const CString& format, int64_t time) {
  RefreshTimeZone();
  const time_t t = static_cast<time_t>(time);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return CString();
  char text[129];
  const std::string narrow = CStringToUtf8(format);
  const size_t length = std::strftime(text, sizeof text, narrow.c_str(), &local);
  if (length == 0) return CString();
  return Utf8ToCString(std::string_view(text, length));
}
