#pragma once
// The hanzi-to-pinyin module. The table is loaded by Init on the UI thread and only
// read afterwards, so conversions may run on any thread.

#include "core/module/IModule.h"
#include "core/pinyin/IHz2Py.h"
#include "core/pinyin/PinyinTable.h"

class CHz2Py : public IHz2Py, public ModuleBase<CHz2Py> {
 public:
  // Combinations multiply only while fewer than this many exist.
  static constexpr size_t kMaxCombinations = 8;

  int CharToPinyin(char16_t c, std::vector<CString>& full, std::vector<CString>& initials,
                   int flags) override;
  int TextToPinyin(const char16_t* text, std::vector<CString>& full, std::vector<CString>& initials,
                   int flags) override;

  // Loads "<install root>/UnicodeEnc/unicode.dat"; a missing file leaves every
  // ideograph without readings, silently.
  void Init() override;

 private:
  PinyinTable table_;
};
