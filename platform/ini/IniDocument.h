#pragma once
// One INI file held as its lines, read and changed with the Windows private-profile
// rules: section and key names compared without regard to case and with the blanks
// around them ignored, the first matching section and the first matching key win, a
// key's value is the trimmed text after its first "=". Lines that are not touched are
// written back byte for byte. A value object; no thread affinity (PrivateProfile locks).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini/IniEncoding.h"

class IniDocument {
 public:
  IniDocument() = default;
  static IniDocument Parse(std::string_view bytes);
  std::string Serialize() const;

  IniEncoding encoding() const { return encoding_; }
  size_t LineCount() const { return lines_.size(); }

  // The trimmed value of the key; nothing when the section or the key is missing or the
  // key's line has no "=".
  std::optional<std::u16string> Find(std::u16string_view section, std::u16string_view key) const;

  // Sets the key's value: replaces the first matching key line of the first matching
  // section, or adds the line after the section's last line, or adds the section at
  // the end. An ANSI document that cannot hold the new text becomes UTF-16LE with a
  // byte-order mark, which the Windows profile functions also read. False, and
  // nothing changed, for names or values that would not read back as given (line
  // breaks, NUL, "=" in a key, a key beginning with "[").
  bool Set(std::u16string_view section, std::u16string_view key, std::u16string_view value);

  static bool IsIniSpace(char16_t c);
  static std::u16string_view Trim(std::u16string_view text);
  static bool EqualNoCase(std::u16string_view a, std::u16string_view b);

 private:
  enum class Eol { kNone, kLf, kCrLf };
  struct Line {
    std::u16string text;  // decoded, without line end
    std::string raw;      // the line's bytes as read, without line end
    Eol eol = Eol::kNone;
  };
  enum class Kind { kOther, kSection, kKey };
  struct Parsed {
    Kind kind = Kind::kOther;
    std::u16string_view name;
    std::optional<std::u16string_view> value;
  };
  static Parsed Classify(std::u16string_view text);

  // Index of the first line of the first matching section's header, or npos.
  size_t FindSection(std::u16string_view section) const;
  void InsertLine(size_t index, std::u16string text);
  void Recode(IniEncoding encoding);
  std::string EolBytes(Eol eol) const;

  IniEncoding encoding_ = IniEncoding::kAnsi;
  Eol newLine_ = Eol::kCrLf;  // line end of added lines: the file's first one
  std::vector<Line> lines_;
  std::string tornTail_;  // the odd last byte of a UTF-16 file
};
