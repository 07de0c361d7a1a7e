#include "org/digest/OrgDigestReader.h"

#include <cstdint>
#include <iterator>
#include <string>

#include "core/util/CsvLine.h"

namespace {

const CString kNoField;
const CString kNoText;

constexpr char16_t kReplacement = 0xFFFD;

struct PhoneColumn {
  const char16_t* key;
  int kind;
};
// In the order their numbers join the card.
constexpr PhoneColumn kPhoneColumns[] = {
    {kDigestWorkCell, kTelWorkCell},   {kDigestWorkVoice, kTelWorkVoice},
    {kDigestWorkPager, kTelWorkPager}, {kDigestHomeCell, kTelHomeCell},
    {kDigestHomeVoice, kTelHomeVoice},
};

}  // namespace

// As Utf8ToCString decodes: a byte that cannot start a sequence, or a sequence cut
// short, becomes U+FFFD and decoding resumes at the offending byte; an overlong,
// surrogate or out-of-range sequence becomes one U+FFFD.
void AppendDigestUtf8(std::u16string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    int extra;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra); ++j) {
      if (i + j >= n || (p[i + j] & 0xC0) != 0x80) break;
      cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    if (j <= static_cast<size_t>(extra)) {
      out += kReplacement;
      i += j;
      continue;
    }
    i += extra + 1;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += kReplacement;
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
}

void SplitDigestPinyin(const CString& text, std::vector<CString>& out) {
  out.clear();
  std::u16string_view s = text.view();
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(u',', start);
    if (comma == std::u16string_view::npos) {
      out.emplace_back(s.substr(start));
      return;
    }
    out.emplace_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

void SplitDigestPinyin(const CString& text, CStringList& out) {
  std::vector<CString> pieces;
  SplitDigestPinyin(text, pieces);
  out = pieces;
}

bool FindDigestShortMobile(const CString& extension, CString& out) {
  out.Empty();
  std::u16string_view s = extension.view();
  size_t tag = s.find(kDigestShortMobileTag);
  if (tag == std::u16string_view::npos) return false;
  size_t start = tag + std::char_traits<char16_t>::length(kDigestShortMobileTag) + 1;
  if (start >= s.size()) return true;
  size_t end = s.find(u':', start);
  out = CString(s.substr(start, end == std::u16string_view::npos ? s.npos : end - start));
  return true;
}

OrgDigestReader::OrgDigestReader(const CString& text, const OrgDigestLayout& layout)
    : text_(text),
      nickName_(layout.Column(kDigestNickName)),
      pinyinFull_(layout.Column(kDigestPinyinFull)),
      pinyinHead_(layout.Column(kDigestPinyinHead)),
      extension_(layout.Column(kDigestExtension)) {
  static_assert(std::size(kPhoneColumns) == kPhoneColumnCount);
  for (int i = 0; i < kPhoneColumnCount; ++i) phones_[i] = layout.Column(kPhoneColumns[i].key);
}

OrgDigestReader::OrgDigestReader(std::string_view bytes, const OrgDigestLayout& layout)
    : OrgDigestReader(kNoText, layout) {
  bytes_ = bytes;
  fromBytes_ = true;
  std::vector<int> used = {0, kDigestIdColumn, nickName_, pinyinFull_, pinyinHead_, extension_};
  used.insert(used.end(), std::begin(phones_), std::end(phones_));
  for (int column : used) {
    if (column < 0) continue;
    if (static_cast<size_t>(column) >= usedColumns_.size()) usedColumns_.resize(column + 1, 0);
    usedColumns_[column] = 1;
  }
}

bool OrgDigestReader::AtEnd() const {
  return fromBytes_ ? bytePos_ >= bytes_.size() : pos_ >= text_.GetLength();
}

void OrgDigestReader::Advance() {
  if (fromBytes_) {
    bytePos_ = ReadByteRecord();
  } else {
    pos_ = ReadRecord();
  }
  // U+FFFE and U+FFFF are no characters in XML: a member's card could not carry them
  // (the card writer drops them), so the record does not hold them either, and the
  // member and the card it writes read the same.
  for (CString& field : fields_) {
    std::u16string& s = field.str();
    if (s.find_first_of(u"\uFFFE\uFFFF") != std::u16string::npos) {
      std::erase_if(s, [](char16_t c) { return c >= 0xFFFE; });
    }
  }
}

// ParseCsvLine's reading of a record, over the bytes. Every byte that ends a field,
// opens or closes a quote is ASCII, and no other byte decodes to ASCII, so a field's
// text is its runs of bytes between those, each decoded on its own, which is what
// the whole text decoded gives.
size_t OrgDigestReader::ReadByteRecord() {
  const char* p = bytes_.data();
  const size_t n = bytes_.size();
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t i = bytePos_;
  size_t count = 0;        // fields ended
  size_t length = 0;       // bytes of the field's text so far
  size_t run = kNone;      // where the run of the field's bytes being gathered began
  bool quoted = false;
  std::u16string* out = nullptr;  // the field's text, when its column is used
  auto begin = [&] {
    if (fields_.size() <= count) fields_.resize(count + 1);
    out = nullptr;
    if (count < usedColumns_.size() && usedColumns_[count]) {
      out = &fields_[count].str();
      out->clear();
    }
    length = 0;
    quoted = false;
  };
  auto flush = [&](size_t to) {
    if (run != kNone && out) AppendDigestUtf8(*out, std::string_view(p + run, to - run));
    run = kNone;
  };
  auto end = [&](size_t at) {
    flush(at);
    ++count;
  };
  begin();
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == '\0') break;
    if (quoted) {
      if (c == '"') {
        flush(i);
        if (i + 1 < n && p[i + 1] == '"') {
          // The second quote of the pair is the field's.
          run = ++i;
          ++length;
          continue;
        }
        quoted = false;
        continue;
      }
      if (run == kNone) run = i;
      ++length;
      continue;
    }
    if (c == '"' && length == 0) {
      quoted = true;
    } else if (c == ',') {
      end(i);
      begin();
    } else if (c == '\r' || c == '\n') {
      end(i);
      ++i;
      if (i < n && (p[i] == '\r' || p[i] == '\n')) ++i;
      fields_.resize(count);
      return i;
    } else {
      if (run == kNone) run = i;
      ++length;
    }
  }
  end(i);
  fields_.resize(count);
  return n;
}

int OrgDigestReader::ReadRecord() {
  const int rest = text_.GetLength() - pos_;
  // ParseCsvLine looks for a NUL over all of the text it is given, which over a
  // whole enterprise's digest costs a full scan per record. It is given a window
  // from the record on instead, grown until the record ends inside it.
  for (int window = kFirstWindow;; window *= 2) {
    if (window >= rest) {
      const int next = ParseCsvLine(pos_, fields_, text_, u',');
      return next > pos_ ? next : text_.GetLength();
    }
    window_.str().assign(text_.view().substr(pos_, window));
    const int next = ParseCsvLine(0, fields_, window_, u',');
    // Ending before the window's end, the record ended at its line break (with
    // the break's second character, when it has one, inside the window too).
    if (next > 0 && next < window) return pos_ + next;
  }
}

bool OrgDigestReader::SkipHeader() {
  if (AtEnd()) return false;
  Advance();
  return true;
}

const CString& OrgDigestReader::Field(int column) const {
  if (column < 0 || column >= static_cast<int>(fields_.size())) return kNoField;
  return fields_[column];
}

DigestRow OrgDigestReader::Next() {
  if (AtEnd()) return DigestRow::kEnd;
  Advance();
  const CString& kind = Field(0);
  if (kind == kDigestDepartmentRow) {
    departmentId_ = Field(kDigestIdColumn);
    return DigestRow::kDepartment;
  }
  if (kind == kDigestMemberRow) {
    ReadMember();
    return DigestRow::kMember;
  }
  return DigestRow::kOther;
}

void OrgDigestReader::ReadMember() {
  OrgMember& m = member_;
  m.Kind = 0;
  // The texts are gathered first and the record's block is built once.
  thread_local std::vector<CString> full, heads;
  thread_local std::vector<std::u16string_view> views, numbers, xTexts;
  thread_local std::vector<uint32_t> kinds, marks;
  SplitDigestPinyin(Field(pinyinFull_), full);
  SplitDigestPinyin(Field(pinyinHead_), heads);
  tels_.clear();
  for (int i = 0; i < kPhoneColumnCount; ++i) ReadPhones(phones_[i], kPhoneColumns[i].kind);
  // The short number replaces its extension field (SetShortMobile); other fields the
  // record holds stay.
  std::vector<XField> fields = m.XFields().ToVector();
  std::erase_if(fields, [](const XField& f) { return f.first.view() == kXFieldShortMobile; });
  CString shortMobile;
  if (FindDigestShortMobile(Field(extension_), shortMobile)) fields.emplace_back(kXFieldShortMobile, shortMobile);

  views.clear();
  for (const CString& t : full) views.push_back(t.view());
  for (const CString& t : heads) views.push_back(t.view());
  numbers.clear();
  kinds.clear();
  for (const TelEntry& tel : tels_) {
    numbers.push_back(tel.Number.view());
    kinds.push_back(static_cast<uint32_t>(tel.Kind));
  }
  xTexts.clear();
  marks.assign(fields.size(), 0);
  for (const XField& f : fields) {
    xTexts.push_back(f.first.view());
    xTexts.push_back(f.second.view());
  }
  MemberTexts::Fields f;
  f.id = Field(kDigestIdColumn).view();
  f.version = kDigestVersion;
  f.nickName = Field(nickName_).view();
  f.shortMobile = shortMobile.view();
  f.pyFull = std::span<const std::u16string_view>(views.data(), full.size());
  f.pyHead = std::span<const std::u16string_view>(views.data() + full.size(), heads.size());
  f.telNumbers = numbers;
  f.telKinds = kinds;
  f.xTexts = xTexts;
  f.xKeyMarks = marks;
  m.AssignTexts(f);
}

void OrgDigestReader::ReadPhones(int column, int kind) {
  const CString& numbers = Field(column);
  if (numbers.IsEmpty()) return;
  ParseCsvLine(0, pieces_, numbers, u';');
  for (CString& piece : pieces_) {
    if (!piece.IsEmpty()) tels_.push_back(TelEntry{kind, std::move(piece)});
  }
}

