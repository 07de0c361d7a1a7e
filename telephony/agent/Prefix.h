#pragma once
// Dial prefix rules: which numbers get a prefix when dialled and which incoming
// numbers carry one to remove. Rules text: "pattern:prefix" pieces separated by ",";
// in a pattern "x" is any character, "@" lets the number be longer, any other
// character must stand at its position. UI thread.

#include <memory>
#include <vector>

#include "platform/base/CString.h"

class PrefixRule {
 public:
  virtual ~PrefixRule() = default;
  bool Matches(const CString& number) const;

  CString prefix;
  CString pattern;
  int fixedCount = 0;
  int atCount = 0;
  std::vector<std::pair<int, char16_t>> fixedChars;  // position in the pattern, character
};

class Prefix {
 public:
  virtual ~Prefix() = default;
  // The process's rule list.
  static Prefix& Instance();

  void Parse(const CString& rules);
  void Clear() { rules_.clear(); }
  bool AddPrefix(CString& number) const;
  bool StripPrefix(CString& number) const;
  int Count() const { return static_cast<int>(rules_.size()); }

 private:
  std::vector<std::unique_ptr<PrefixRule>> rules_;
};
