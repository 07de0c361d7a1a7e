#pragma once
// The hanzi-to-pinyin module. Init starts loading the table on a thread of its own (off
// the program's start); the first conversion waits for it, and the table is only read
// afterwards, so conversions may run on any thread.

#include "core/module/IModule.h"
#include "core/pinyin/IHz2Py.h"
#include "core/pinyin/PinyinTable.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class CHz2Py : public IHz2Py, public ModuleBase<CHz2Py> {
 public:
  // Combinations multiply only while fewer than this many exist.
  static constexpr size_t kMaxCombinations = 8;

  int CharToPinyin(char16_t c, std::vector<CString>& full, std::vector<CString>& initials,
                   int flags) override;
  int TextToPinyin(const char16_t* text, std::vector<CString>& full, std::vector<CString>& initials,
                   int flags) override;

  ~CHz2Py() override;

  // Loads "<install root>/UnicodeEnc/unicode.dat"; a missing file leaves every
  // ideograph without readings, silently.
  void Init() override;
  void Uninit() override;

  // For a start that shows a window first: Init (called after this) leaves reading and
  // parsing the file to StartLoading or the first conversion, whichever comes first
  // (the file is read then, not at Init).
  static void DeferLoading(bool defer = true);
  // Starts the deferred parsing on a thread of its own; nothing when it runs already or
  // no module is initialised. The thread that calls Init and Uninit.
  static void StartLoading();

 private:
  void WaitLoaded();

  PinyinTable table_;
  std::string path_;  // the table file
  std::string text_;  // the file's text once read, until it is parsed
  bool textRead_ = false;  // Init read it (a deferred start reads it with the parsing)
  std::atomic<bool> initialised_{false};
  std::once_flag loaded_;
  std::thread loader_;
};
