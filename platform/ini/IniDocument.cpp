/*
 * Turns the bytes of an INI file into lines and back, and looks up or changes one value in
 * between. Parse keeps each line twice: raw bytes for Serialize, and decoded text for Classify,
 * which lookups and changes call afresh because its result is not stored. Code that changes a line
 * must therefore update both forms together, in the encoding that encoding_ names at that moment.
 * Set does its checks and its search before it touches a line, then recodes the document if the
 * new text needs it, and last replaces or inserts.
 */
#include "platform/ini/IniDocument.h"

#include <QChar>

namespace {

constexpr size_t npos = std::u16string_view::npos;

}  // namespace

bool IniDocument::IsIniSpace(char16_t c) {
  // The profile functions also skip the DOS end-of-file mark.
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' ||
         c == 0x1A;
}

// The result is a view into the argument and lives no longer than the caller's text. Text made of
// blanks alone gives an empty view, since b runs up to e.
std::u16string_view IniDocument::Trim(std::u16string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && IsIniSpace(text[b])) ++b;
  while (e > b && IsIniSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Folds one code unit at a time, so equal sizes are required first, and "ß" does not match "ss".
// Halves of surrogate pairs have no folding and must match exactly.
bool IniDocument::EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (QChar::toCaseFolded(static_cast<char32_t>(a[i])) !=
        QChar::toCaseFolded(static_cast<char32_t>(b[i])))
      return false;
  }
  return true;
}

IniDocument IniDocument::Parse(std::string_view bytes) {
  IniDocument doc;
  size_t bom = 0;
  doc.encoding_ = DetectIniEncoding(bytes, &bom);
  const size_t unit = IniUnitSize(doc.encoding_);
  std::string_view body = bytes.substr(bom);
  if (unit == 2 && body.size() % 2) {  // a torn last unit, kept as it was
    // A UTF-16 body of 7 bytes gives 3 units here and one byte that Serialize appends again at the
    // end.
    doc.tornTail_.assign(body.substr(body.size() - 1));
    body.remove_suffix(1);
  }

  // Code unit i of the body as a number, in the file's byte order.
  const bool bigEndian = doc.encoding_ == IniEncoding::kUtf16BeBom;
  // The line search goes by unit, not by byte, because in UTF-16 a byte 0x0A can be half of
  // another character: U+010A is stored as 0A 01 in little-endian order.
  auto unitAt = [&](size_t i) -> unsigned {
    if (unit == 1) return static_cast<unsigned char>(body[i]);
    const auto b0 = static_cast<unsigned char>(body[i * unit]);
    const auto b1 = static_cast<unsigned char>(body[i * unit + 1]);
    return bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
  };
  const size_t units = body.size() / unit;
  bool firstEol = true;
  size_t start = 0;
  // Text that ends in a line end gets no extra empty line: for "a\n" start becomes 2, which equals
  // units. For "a\nb" a second line follows, with Eol::kNone.
  while (start < units) {
    size_t end = start;
    while (end < units && unitAt(end) != u'\n') ++end;
    Line line;
    line.eol = Eol::kNone;
    size_t contentEnd = end;
    if (end < units) {
      line.eol = Eol::kLf;
      // The test end > start comes first, as an empty first line would otherwise make end - 1 wrap
      // below zero. A "\r" elsewhere in the line stays part of its content.
      if (end > start && unitAt(end - 1) == u'\r') {
        line.eol = Eol::kCrLf;
        --contentEnd;
      }
      // Mixed line ends are kept per line, and the first one decides for added lines. Without one,
      // newLine_ keeps its default of CR LF.
      if (firstEol) {
        doc.newLine_ = line.eol;
        firstEol = false;
      }
    }
    line.raw.assign(body.substr(start * unit, (contentEnd - start) * unit));
    line.text = DecodeIni(doc.encoding_, line.raw);
    doc.lines_.push_back(std::move(line));
    start = end + 1;
  }
  return doc;
}

// Line ends go through the encoder because their width depends on it: CR LF is two bytes in ANSI
// but 0D 00 0A 00 in UTF-16LE.
std::string IniDocument::EolBytes(Eol eol) const {
  switch (eol) {
    case Eol::kLf:
      return EncodeIni(encoding_, u"\n");
    case Eol::kCrLf:
      return EncodeIni(encoding_, u"\r\n");
    case Eol::kNone:
      break;
  }
  return {};
}

std::string IniDocument::Serialize() const {
  std::string out(IniByteOrderMark(encoding_));
  const std::string lf = EolBytes(Eol::kLf);
  const std::string crlf = EolBytes(Eol::kCrLf);
  for (const Line& line : lines_) {
    out += line.raw;
    if (line.eol == Eol::kLf) out += lf;
    if (line.eol == Eol::kCrLf) out += crlf;
  }
  return out + tornTail_;
}

// The views in the result point into the given text, so that text must outlive them. Comments have
// no kind of their own: "; a=1" is a key named "; a".
IniDocument::Parsed IniDocument::Classify(std::u16string_view text) {
  Parsed p;
  const std::u16string_view t = Trim(text);
  if (t.empty()) return p;
  if (t.front() == u'[') {
    // The last bracket closes the name, so "[a]b] x" names the section "a]b" and the rest is
    // ignored. A line with no closing bracket falls through and is read as a key.
    const size_t close = t.rfind(u']');
    if (close != npos && close > 0) {
      p.kind = Kind::kSection;
      p.name = Trim(t.substr(1, close - 1));
      return p;
    }
  }
  p.kind = Kind::kKey;
  const size_t eq = t.find(u'=');
  // Here value stays unset, which Find reports as missing, whereas "a=" has a value that is empty.
  // Later equals signs belong to the value: "a=b=c" gives "b=c".
  if (eq == npos) {
    p.name = t;
  } else {
    p.name = Trim(t.substr(0, eq));
    p.value = Trim(t.substr(eq + 1));
  }
  return p;
}

size_t IniDocument::FindSection(std::u16string_view section) const {
  const std::u16string_view wanted = Trim(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Parsed p = Classify(lines_[i].text);
    if (p.kind == Kind::kSection && EqualNoCase(p.name, wanted)) return i;
  }
  return npos;
}

std::optional<std::u16string> IniDocument::Find(std::u16string_view section,
                                                std::u16string_view key) const {
  const size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  const std::u16string_view wanted = Trim(key);
  for (size_t i = header + 1; i < lines_.size(); ++i) {
    const Parsed p = Classify(lines_[i].text);
    // The search ends at the next header, so keys under a second section of the same name are not
    // reached.
    if (p.kind == Kind::kSection) break;
    if (p.kind == Kind::kKey && EqualNoCase(p.name, wanted)) {
      // The first matching line decides even without "=", and a later "key=1" is not looked at.
      if (!p.value) return std::nullopt;
      return std::u16string(*p.value);
    }
  }
  return std::nullopt;
}

// An index equal to the line count appends. The new line gets a line end even as the last one.
void IniDocument::InsertLine(size_t index, std::u16string text) {
  // The line before the new one gets a line end when it had none (the file's last line).
  if (index > 0 && lines_[index - 1].eol == Eol::kNone) {
    lines_[index - 1].eol = newLine_;
  }
  Line line;
  // Must come before the text is moved away below.
  line.raw = EncodeIni(encoding_, text);
  line.text = std::move(text);
  line.eol = newLine_;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
}

// Rebuilds each line's raw bytes, since one file cannot mix encodings. An odd byte left from the
// old encoding would have no meaning in the new one.
void IniDocument::Recode(IniEncoding encoding) {
  encoding_ = encoding;
  tornTail_.clear();
  for (Line& line : lines_) line.raw = EncodeIni(encoding_, line.text);
}

bool IniDocument::Set(std::u16string_view section, std::u16string_view key,
                      std::u16string_view value) {
  auto breaksLine = [](std::u16string_view s) {
    // The explicit length of 3 keeps the NUL in the set, as a plain literal would end before it.
    return s.find_first_of(std::u16string_view(u"\r\n\0", 3)) != npos;
  };
  const std::u16string_view name = Trim(key);
  const std::u16string_view sectionName = Trim(section);
  // Tests the untrimmed arguments, because Trim would hide a line break at either end.
  if (breaksLine(section) || breaksLine(key) || breaksLine(value)) return false;
  if (name.find(u'=') != npos || (!name.empty() && name.front() == u'[')) return false;

  // Where the key goes and what the line says.
  size_t header = FindSection(sectionName);
  size_t replace = npos;
  size_t insertAt = npos;
  std::u16string keyText(name);
  if (header != npos) {
    // A new key goes below the last line with content, ahead of blank lines that set off the next
    // section. With the header at 4, keys at 5 and 6 and a blank at 7, insertAt is 7. An empty
    // section gives the line just below its header.
    size_t lastContent = header;
    for (size_t i = header + 1; i < lines_.size(); ++i) {
      const Parsed p = Classify(lines_[i].text);
      if (p.kind == Kind::kSection) break;
      if (p.kind == Kind::kKey && EqualNoCase(p.name, name)) {
        replace = i;
        keyText.assign(p.name);  // the line keeps its own spelling of the name
        break;
      }
      if (p.kind != Kind::kOther) lastContent = i;
    }
    insertAt = lastContent + 1;
  }
  std::u16string keyLine = keyText + u"=" + std::u16string(value);
  std::u16string headerLine;
  if (header == npos) headerLine = u"[" + std::u16string(sectionName) + u"]";

  // Has to happen before the new lines are encoded below, since they take the encoding that is
  // current then.
  if (!CanEncodeIni(encoding_, keyLine) || !CanEncodeIni(encoding_, headerLine)) {
    Recode(IniEncoding::kUtf16LeBom);
  }
  if (replace != npos) {
    lines_[replace].raw = EncodeIni(encoding_, keyLine);
    lines_[replace].text = std::move(keyLine);
  } else if (header != npos) {
    InsertLine(insertAt, std::move(keyLine));
  } else {
    // The header goes first, and the second call reads the grown line count, so the key lands
    // below it.
    InsertLine(lines_.size(), std::move(headerLine));
    InsertLine(lines_.size(), std::move(keyLine));
  }
  return true;
}
