#pragma once
// One INI file of the program, its keys addressed as "Section.Key" (SplitIniKey).
// Reads and writes go to the file at every call (PrivateProfile), so several IniFile
// objects and other writers of the same file always agree.
//
// Any thread may call every operation: each read has its own buffer, and the path
// is guarded. Before a path is set reads give the defaults and writes do nothing.

#include <cstdint>
#include <mutex>

#include "platform/base/CString.h"

// Section = the text before the first "."; key = the text after it. Without a ".",
// or with the first "." as the first or last character, the section is "Default"
// and the key is the whole text.
void SplitIniKey(const CString& text, CString& section, CString& key);

class IniFile {
 public:
  // Values are read through a buffer of this many characters: at most 1023 come back.
  static constexpr int kBufferChars = 1024;

  IniFile() = default;
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  void SetPath(const CString& path);
  CString GetPath() const;

  // The value, or the default when the key is missing.
  CString GetString(const CString& key, const CString& def) const;
  bool SetString(const CString& key, const CString& value);

  // The value as the Windows integer profile reader takes it ("12abc" gives 12), the
  // default when the key is missing or empty.
  int GetInt(const CString& key, int def) const;
  bool SetInt(const CString& key, int value);

  // The value's leading decimal number; 0 when the key is missing or has none.
  int64_t GetInt64(const CString& key) const;
  bool SetInt64(const CString& key, int64_t value);

 private:
  mutable std::mutex pathLock_;
  CString path_;  // guarded by pathLock_
};
