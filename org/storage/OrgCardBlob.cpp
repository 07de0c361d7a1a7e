#include "org/storage/OrgCardBlob.h"

#include <cstdint>

#include "session/proto/ProtoHelpers.h"

namespace {

// Extension names written as one byte (1 + index); 0 means a name follows.
constexpr std::u16string_view kKnownXFieldNames[] = {
    u"TEL_MOBILE_SHORT", u"ENGLISHNAME",    u"CM_LONG_MOBILE", u"CM_SHORT_MOBILE",
    u"CM_LONG_FIXED",    u"CM_SHORT_FIXED", u"CU_LONG_MOBILE", u"CU_SHORT_MOBILE",
    u"CU_LONG_FIXED",    u"CU_SHORT_FIXED", u"CT_LONG_MOBILE", u"CT_SHORT_MOBILE",
    u"CT_LONG_FIXED",    u"CT_SHORT_FIXED",
};
constexpr size_t kKnownXFieldCount = sizeof(kKnownXFieldNames) / sizeof(kKnownXFieldNames[0]);

// The phone and e-mail bits that the card XML carries.
constexpr int kTelBits = kTelHome | kTelWork | kTelCell | kTelVoice | kTelFax | kTelPager;
constexpr int kEmailBits = kEmailHome | kEmailWork;

void PutCount(std::string& out, uint32_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

// Appends the length and the UTF-8 of a value that the XML reader gives back as it
// is: no character below U+0020, no surrogate, none of U+FEFF, U+FFFE, U+FFFF, and
// spaces only single and inside. False for any other value.
bool PutPlain(std::string& out, std::u16string_view s) {
  const size_t n = s.size();
  if (n && (s[0] == u' ' || s[n - 1] == u' ')) return false;
  const size_t lengthAt = out.size();
  out += '\0';  // room for a one-byte length, widened below when needed
  const size_t start = out.size();
  char16_t previous = 0;
  for (char16_t c : s) {
    if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF || c >= 0xFFFE) return false;
    if (c == u' ' && previous == u' ') return false;
    previous = c;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  const size_t length = out.size() - start;
  if (length < 0x80) {
    out[lengthAt] = static_cast<char>(length);
  } else {
    std::string count;
    PutCount(count, static_cast<uint32_t>(length));
    out.replace(lengthAt, 1, count);
  }
  return true;
}

// A name that the XML writer and reader keep as it is: ASCII letters, digits, "_"
// and "-", not starting with a digit or "-".
bool IsPlainName(std::u16string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    const bool other = (c >= u'0' && c <= u'9') || c == u'-';
    if (!letter && !(i > 0 && other)) return false;
  }
  return true;
}

// The element name WriteVCard gives an extension key: the text after its last ".".
std::u16string_view ElementName(const CString& key) {
  std::u16string_view k = key.view();
  const size_t dot = k.rfind(u'.');
  return dot == std::u16string_view::npos ? k : k.substr(dot + 1);
}

std::u16string Joined(const PackedTextList& parts) {
  std::u16string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += u',';
    out += parts[i].view();
  }
  return out;
}

// Reads what the encoder wrote; every read is bounds-checked, so damaged bytes only
// fail.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool Count(uint32_t& n) {
    n = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (p_ == end_) return false;
      const auto b = static_cast<unsigned char>(*p_++);
      n |= static_cast<uint32_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool Byte(unsigned char& b) {
    if (p_ == end_) return false;
    b = static_cast<unsigned char>(*p_++);
    return true;
  }
  // A value as UTF-16 (the encoder wrote only one- to three-byte sequences).
  bool Text(CString& out) {
    uint32_t length = 0;
    if (!Count(length) || length > static_cast<size_t>(end_ - p_)) return false;
    std::u16string& s = out.str();
    const auto* b = reinterpret_cast<const unsigned char*>(p_);
    const auto* e = b + length;
    // Most values (numbers, spellings, names of extensions) are ASCII: widened in one go.
    unsigned char high = 0;
    for (const auto* q = b; q < e; ++q) high |= *q;
    if (high < 0x80) {
      s.resize(length);
      char16_t* to = s.data();
      for (uint32_t i = 0; i < length; ++i) to[i] = b[i];
      p_ += length;
      return true;
    }
    s.clear();
    // Room for the code units, not the bytes: a Chinese text would hold three times
    // its size, and a short one would leave the string's own buffer for the heap.
    size_t units = 0;
    for (const auto* q = b; q < e; ++q) units += (*q & 0xC0) != 0x80;
    s.reserve(units);
    while (b < e) {
      const unsigned char c = *b;
      if (c < 0x80) {
        s += static_cast<char16_t>(c);
        ++b;
      } else if ((c & 0xE0) == 0xC0 && e - b >= 2) {
        s += static_cast<char16_t>(((c & 0x1F) << 6) | (b[1] & 0x3F));
        b += 2;
      } else if ((c & 0xF0) == 0xE0 && e - b >= 3) {
        s += static_cast<char16_t>(((c & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
        b += 3;
      } else {
        return false;
      }
    }
    p_ += length;
    return true;
  }
  bool AtEnd() const { return p_ == end_; }

 private:
  const char* p_;
  const char* end_;
};

// The card's values as the XML carries them: what WriteVCard would write the same
// XML from, with the extension keys cut to their element names and the pinyin
// lists joined.
struct Values {
  ContactWorkInfo work;
  CString nickName;
  std::vector<XField> xFields;
  std::vector<TelEntry> tels;
  CString fullText, headText;

  // Empties every value, keeping the room the strings hold.
  void Reset() {
    for (CString* text : {&work.OrgName, &work.Url, &work.FullName, &work.Title, &work.Role,
                          &work.Birthday, &work.Note, &work.EnglishName, &work.PhotoExtVal,
                          &work.PhotoType, &work.PhotoBinVal, &work.OrgUnit, &nickName, &fullText,
                          &headText})
      text->Empty();
    // The lists are cut to size as they are read.
  }

  // Gives back the room of an unusually long value (a picture's Base64), so a
  // thread does not keep it.
  void Trim() {
    for (CString* text : {&work.PhotoBinVal, &work.Note, &work.PhotoExtVal, &work.Url})
      if (text->str().capacity() > 4096) text->str() = std::u16string();
  }
};

bool ReadValues(std::string_view blob, Values& v) {
  Reader in(blob);
  unsigned char version = 0;
  if (!in.Byte(version) || version != kOrgCardBlobVersion) return false;
  ContactWorkInfo& w = v.work;
  for (CString* value : {&w.OrgName, &w.OrgUnit, &w.Url, &w.FullName, &w.Title, &v.nickName,
                         &w.Role, &w.Birthday, &w.Note}) {
    if (!in.Text(*value)) return false;
  }
  uint32_t n = 0;
  if (!in.Count(n)) return false;
  // The lists' entries are reused when the values are (their strings keep their
  // room); they grow an entry at a time, so a damaged count only fails.
  size_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char code = 0;
    if (used == v.xFields.size()) v.xFields.emplace_back();
    XField& field = v.xFields[used++];
    if (!in.Byte(code)) return false;
    if (code == 0) {
      if (!in.Text(field.first)) return false;
    } else if (code <= kKnownXFieldCount) {
      field.first.str().assign(kKnownXFieldNames[code - 1]);
    } else {
      return false;
    }
    if (!in.Text(field.second)) return false;
  }
  v.xFields.resize(used);
  for (CString* value : {&w.PhotoExtVal, &w.PhotoType, &w.PhotoBinVal, &v.fullText, &v.headText}) {
    if (!in.Text(*value)) return false;
  }
  if (!in.Count(n)) return false;
  used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (used == w.Emails.size()) w.Emails.emplace_back();
    EmailEntry& email = w.Emails[used++];
    unsigned char kind = 0;
    if (!in.Byte(kind) || !in.Text(email.UserId)) return false;
    email.Kind = kind & kEmailBits;
  }
  w.Emails.resize(used);
  if (!in.Count(n)) return false;
  used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (used == v.tels.size()) v.tels.emplace_back();
    TelEntry& tel = v.tels[used++];
    uint32_t kind = 0;
    if (!in.Count(kind) || !in.Text(tel.Number)) return false;
    tel.Kind = static_cast<int>(kind) & kTelBits;
  }
  v.tels.resize(used);
  return in.AtEnd();
}

}  // namespace

bool EncodeOrgCardBlob(const Contact& c, std::string& out) {
  out.clear();
  out += static_cast<char>(kOrgCardBlobVersion);
  const ContactWorkInfo& w = *c.WorkInfo;
  const CString nickName = c.NickName();
  for (const CString* value : {&w.OrgName, &w.OrgUnit, &w.Url, &w.FullName, &w.Title, &nickName,
                               &w.Role, &w.Birthday, &w.Note}) {
    if (!PutPlain(out, value->view())) return false;
  }
  const PackedXFieldList xFields = c.XFields();
  PutCount(out, static_cast<uint32_t>(xFields.size()));
  for (const XField& field : xFields) {
    const std::u16string_view name = ElementName(field.first);
    size_t known = 0;
    while (known < kKnownXFieldCount && kKnownXFieldNames[known] != name) ++known;
    if (known < kKnownXFieldCount) {
      out += static_cast<char>(known + 1);
    } else {
      if (!IsPlainName(name)) return false;
      out += '\0';
      if (!PutPlain(out, name)) return false;
    }
    if (!PutPlain(out, field.second.view())) return false;
  }
  for (const CString* value : {&w.PhotoExtVal, &w.PhotoType, &w.PhotoBinVal}) {
    if (!PutPlain(out, value->view())) return false;
  }
  if (!PutPlain(out, Joined(c.PyFull())) || !PutPlain(out, Joined(c.PyHead()))) return false;
  PutCount(out, static_cast<uint32_t>(w.Emails.size()));
  for (const EmailEntry& email : w.Emails) {
    out += static_cast<char>(email.Kind & kEmailBits);
    if (!PutPlain(out, email.UserId.view())) return false;
  }
  const PackedTelList tels = c.Tels();
  PutCount(out, static_cast<uint32_t>(tels.size()));
  for (const TelEntry& tel : tels) {
    PutCount(out, static_cast<uint32_t>(tel.Kind & kTelBits));
    if (!PutPlain(out, tel.Number.view())) return false;
  }
  return true;
}

bool DecodeOrgCardBlob(std::string_view blob, Contact& out) {
  // The record's own id and version stay.
  const CString id = out.Id(), version = out.Version();
  return DecodeOrgCardBlob(blob, out, id.view(), version.view());
}

bool DecodeOrgCardBlob(std::string_view blob, Contact& out, std::u16string_view id,
                       std::u16string_view version) {
  // Read into values kept per thread: their strings and lists keep their room from
  // card to card, and the record's text block is made from views of them in one step
  // (a directory load decodes a hundred thousand cards).
  thread_local Values v;
  thread_local std::vector<std::u16string_view> xTexts, pinyin, numbers;
  thread_local std::vector<uint32_t> telKinds, keyMarks;
  v.Reset();
  if (!ReadValues(blob, v)) return false;
  ContactWorkInfo& w = v.work;
  MemberTexts::Fields f;
  f.id = id;
  f.version = version;
  f.nickName = v.nickName.view();
  // As the reader takes the extension element: a pair for each non-empty value, and
  // the two mirrored fields from the first element of their name.
  xTexts.clear();
  w.EnglishName.Empty();
  bool englishSeen = false, shortSeen = false;
  for (const XField& field : v.xFields) {
    if (!englishSeen && field.first.view() == u"ENGLISHNAME") {
      englishSeen = true;
      w.EnglishName = field.second;
    } else if (!shortSeen && field.first.view() == u"TEL_MOBILE_SHORT") {
      shortSeen = true;
      f.shortMobile = field.second.view();
    }
    if (field.second.IsEmpty()) continue;
    xTexts.push_back(field.first.view());
    xTexts.push_back(field.second.view());
  }
  // Every key is an element name.
  keyMarks.assign(xTexts.size() / 2, 1);
  f.xTexts = xTexts;
  f.xKeyMarks = keyMarks;
  // The pinyin lists as SplitCommaLists cuts them: no empty entries. Both lists in
  // one vector: the full spellings first.
  pinyin.clear();
  size_t fullCount = 0;
  for (const CString* text : {&v.fullText, &v.headText}) {
    const std::u16string_view all = text->view();
    for (size_t start = 0; start <= all.size();) {
      const size_t at = all.find(u',', start);
      const size_t end = at == std::u16string_view::npos ? all.size() : at;
      if (end > start) pinyin.push_back(all.substr(start, end - start));
      if (at == std::u16string_view::npos) break;
      start = at + 1;
    }
    if (text == &v.fullText) fullCount = pinyin.size();
  }
  f.pyFull = std::span<const std::u16string_view>(pinyin.data(), fullCount);
  f.pyHead = std::span<const std::u16string_view>(pinyin.data() + fullCount, pinyin.size() - fullCount);
  numbers.clear();
  telKinds.clear();
  for (const TelEntry& tel : v.tels) {
    numbers.push_back(tel.Number.view());
    telKinds.push_back(static_cast<uint32_t>(tel.Kind));
  }
  f.telNumbers = numbers;
  f.telKinds = telKinds;
  out.AssignTexts(f);
  out.WorkInfo = w;
  v.Trim();
  return true;
}

bool OrgCardBlobToText(std::string_view blob, CString& text) {
  Values v;
  if (!ReadValues(blob, v)) {
    text.Empty();
    return false;
  }
  Contact values;
  values.WorkInfo = std::move(v.work);
  values.SetNickName(v.nickName);
  values.SetXFields(v.xFields);
  values.SetTels(v.tels);
  if (!v.fullText.IsEmpty()) values.SetPyFull({v.fullText});
  if (!v.headText.IsEmpty()) values.SetPyHead({v.headText});
  values.WriteVCard(text);
  return true;
}
