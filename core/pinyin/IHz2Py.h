#pragma once
// Hanzi-to-pinyin: full spellings and initials of Chinese text, for searching and
// sorting names. Conversions may run on any thread once the module is initialised.

#include <vector>

#include "platform/base/CString.h"

// Which characters other than the ideographs U+4E00-U+9FA5 are kept as they are;
// any other character is dropped.
enum Hz2PyFlags : int {
  kHz2PyKeepLetters = 1,  // ASCII letters, case kept
  kHz2PyKeepDigits = 2,   // "0"-"9"
  kHz2PyKeepOthers = 4,   // every other character
  kHz2PyKeepAll = 7,
};

class IHz2Py {
 public:
  virtual ~IHz2Py() = default;

  // Every reading of one character (toneless syllables) and their first letters.
  // Returns 1 when the character produced output or is an ideograph (even one without
  // readings), 0 when it is dropped. Both lists are cleared first.
  virtual int CharToPinyin(char16_t c, std::vector<CString>& full, std::vector<CString>& initials,
                           int flags) = 0;

  // The combinations of the readings of a NUL-terminated text: full spellings with
  // one blank between syllables, initials without separator, in matching order.
  // Combinations stop multiplying once there are eight; later polyphonic characters
  // then add their first reading only. Returns 1 when some character produced
  // output. Both lists are cleared first.
  virtual int TextToPinyin(const char16_t* text, std::vector<CString>& full,
                           std::vector<CString>& initials, int flags) = 0;
};
