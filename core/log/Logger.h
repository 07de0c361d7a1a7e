#pragma once
// The run's text log: one file per run in the "Log" folder under the state root
// (the user's own, 0700, the file 0600), named after the local date of its first
// entry. No password, token or URL query reaches it. Entries are written in
// GBK, each as "<local time> --><LEVEL>" CR, the text, LF, with every line
// feed of the text stored as CR LF and the text's trailing line breaks left out.
// Long lines are cut (see MaskSecretText).
//
// Process-wide; every thread may log. Text is formatted in the calling thread,
// and one lock serialises the entries, so none is cut by another. NORMAL entries
// are buffered; a WARNING or ERROR entry writes the buffer and itself out at
// once, as do Flush, the logger's destruction, exit() and the crash handler
// (through FlushAfterCrash).

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/base/CString.h"

class Logger {
 public:
  // Levels as the program uses them; any other value is written as "NORMAL".
  enum Level { kError = 0, kWarning = 1, kNormal = 2 };

  // The logger, created on the first call: when the log folder holds more than 5
  // files, creation keeps today's file, the 4 newest other days' files and the crash
  // dump folder "DumpLog", and removes the rest.
  static Logger& Instance();
  // Destroys the logger (the UI shell does so after the modules are gone); a
  // later log call creates a new one. No other thread may be logging.
  static void DestroyInstance();

  // Formats printf-style (MSVC conventions: %s is wide text) when the level is
  // at least the threshold, then writes the entry. Never pass finished text as
  // the format: use Write.
  template <typename... Args>
  void Log(int level, const char16_t* format, const Args&... args) {
    if (level < threshold_) return;
    Write(level, CString::Formatted(format, args...));
  }

  // Writes one entry. When the folder cannot be made or the file not opened the
  // entry is dropped; the next entry tries again.
  void Write(int level, const CString& text);

  // Writes the buffered entries to the file.
  void Flush();
  // Writes the buffered entries of the logger, if there is one, from a crash
  // signal handler: only write(2), and the lock only when it is free.
  static void FlushAfterCrash();

  static CString LevelName(int level);

  // Local time of a time in seconds since 1970 through strftime, at most 128
  // characters; empty when the conversion fails.
  static CString FormatTime(const CString& format, int64_t time);

  // State root + "/Log/".
  const CString& LogFolder() const { return folder_; }

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  Logger();
  ~Logger();

  void PurgeOldFiles();
  bool OpenFile(int64_t now);
  void FlushLocked();

  const int threshold_ = 0;
  CString folder_;
  std::mutex lock_;
  int fd_ = -1;          // guarded by lock_
  std::string buffer_;   // guarded by lock_: entries not yet written
};
