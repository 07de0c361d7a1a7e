#pragma once
// The Windows private-profile functions over our INI reader and writer, for every
// caller that reads or writes the program's INI files. No file content is cached:
// every call reads the file, and every write rewrites it. Safe on any thread: calls
// on one file are serialised by that file's lock (IniFileLock). A file that is
// missing or cannot be read gives the defaults; a write creates a missing file but
// not its folder.

#include <cstdint>
#include <memory>

#include "platform/base/CString.h"

class IniDocument;

// The value of the key in the section, or the default (without its trailing blanks)
// when the key is missing; a value between matching quotes loses them. At most
// bufferChars - 1 characters are returned, as a buffer of bufferChars characters holds.
CString GetPrivateProfileString(const CString& section, const CString& key, const CString& def,
                                int bufferChars, const CString& path);

// A file read once, for a caller that reads many keys of it at a time (the UI text
// table): each answer is GetPrivateProfileString's on the file as it was when read.
// A missing or unreadable file gives the defaults. A value; no thread affinity.
class PrivateProfileSnapshot {
 public:
  explicit PrivateProfileSnapshot(const CString& path);
  ~PrivateProfileSnapshot();
  PrivateProfileSnapshot(const PrivateProfileSnapshot&) = delete;
  PrivateProfileSnapshot& operator=(const PrivateProfileSnapshot&) = delete;

  CString GetString(const CString& section, const CString& key, const CString& def,
                    int bufferChars) const;

 private:
  std::unique_ptr<IniDocument> doc_;  // null: no path
};

// The key's value as the Windows integer reader takes it: the default when the key is
// missing or empty; otherwise blanks, a sign and a "0x", "0o" or "0b" prefix are
// read, then the digits up to the first other character (none: 0), wrapping modulo 2^32.
uint32_t GetPrivateProfileInt(const CString& section, const CString& key, int def,
                              const CString& path);

// Writes the value as it stands (no quotes added). False when the file cannot be
// written or the text cannot be stored as given (line breaks, NUL, "=" in the key).
bool WritePrivateProfileString(const CString& section, const CString& key, const CString& value,
                               const CString& path);

// The integer text reader of GetPrivateProfileInt, for tests and callers with text.
uint32_t ProfileTextToInt(const char16_t* text);
