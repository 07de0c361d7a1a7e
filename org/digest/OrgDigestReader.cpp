#include "org/digest/OrgDigestReader.h"

#include <iterator>

#include "core/util/CsvLine.h"

namespace {

const CString kNoField;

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
  if (pos_ >= text_.GetLength()) return false;
  pos_ = ReadRecord();
  return true;
}

const CString& OrgDigestReader::Field(int column) const {
  if (column < 0 || column >= static_cast<int>(fields_.size())) return kNoField;
  return fields_[column];
}

DigestRow OrgDigestReader::Next() {
  if (pos_ >= text_.GetLength()) return DigestRow::kEnd;
  pos_ = ReadRecord();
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
  m.Version = kDigestVersion;
  m.Kind = 0;
  m.Id = Field(kDigestIdColumn);
  m.NickName = Field(nickName_);
  SplitDigestPinyin(Field(pinyinFull_), m.PyFull);
  SplitDigestPinyin(Field(pinyinHead_), m.PyHead);
  tels_.clear();
  for (int i = 0; i < kPhoneColumnCount; ++i) ReadPhones(phones_[i], kPhoneColumns[i].kind);
  m.Tels = tels_;
  ReadShortMobile();
}

void OrgDigestReader::ReadPhones(int column, int kind) {
  const CString& numbers = Field(column);
  if (numbers.IsEmpty()) return;
  ParseCsvLine(0, pieces_, numbers, u';');
  for (CString& piece : pieces_) {
    if (!piece.IsEmpty()) tels_.push_back(TelEntry{kind, std::move(piece)});
  }
}

void OrgDigestReader::ReadShortMobile() {
  member_.ShortMobile.Empty();
  member_.RemoveXField(kXFieldShortMobile);
  CString number;
  if (FindDigestShortMobile(Field(extension_), number)) member_.SetShortMobile(number);
}
