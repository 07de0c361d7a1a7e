/*
 * Encodes a member's texts and lists into one byte block and decodes them in place. The block is a
 * flag byte, four texts (id, version, nickname, short number) and four counted lists; it stores no
 * offsets or total size, so reaching a slot means walking over those before it. Assign measures
 * the data, allocates once and writes in the order the readers expect. Refs and list views point
 * into the block and hold only while it lives. It comes from the current PackedArena or from
 * malloc, and a flag tells Release which.
 */
#include "org/records/MemberTexts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Release leaves a block with this bit alone, since it was not allocated with malloc.
constexpr unsigned char kFlagArena = 1;    // the block is a PackedArena's
constexpr unsigned char kFlagVersion1 = 2;  // the version is "1" (its slot is left out)

constexpr std::u16string_view kPrefix = kXFieldPrefix;
// Extension field names kept as a code: the ones nearly every card carries.
constexpr std::u16string_view kKnownNames[] = {u"TEL_MOBILE_SHORT", u"CM_SHORT_MOBILE",
                                               u"ENGLISHNAME", u"CM_LONG_MOBILE"};
constexpr size_t kKnownCount = sizeof(kKnownNames) / sizeof(kKnownNames[0]);

enum ListKind { kTextEntries, kTelEntries, kXFieldEntries };

// Seven bits a byte, lowest group first, with the high bit set while more follow: 300 is 0xAC
// 0x02. The cursor ends just past the number. There is no end check, so p must stand where
// WriteVarint wrote.
uint64_t ReadVarint(const unsigned char*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = *p++;
    v |= uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) return v;
  }
}

// One byte up to 127, two up to 16383. It must agree with WriteVarint, because the block is
// allocated from this size.
size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

unsigned char* WriteVarint(unsigned char* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<unsigned char>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<unsigned char>(v);
  return p;
}

// The form depends on the text alone, so equal texts get equal bytes, which the comparison of
// whole blocks relies on. "138" packs as digits, "A1" takes a byte a unit, and one unit of 0x100
// or more makes the entire text wide. A single digit stays narrow, as half a byte would save
// nothing.
unsigned char FormOf(std::u16string_view text) {
  // One pass: digits only (two or more), else a byte a unit unless a unit says wide.
  bool digits = text.size() >= 2;
  for (char16_t c : text) {
    if (c >= u'0' && c <= u'9') continue;
    digits = false;
    if (c >= 0x100) return PackedTextRef::kWide;
  }
  return digits ? PackedTextRef::kDigits : PackedTextRef::kNarrow;
}

// Eleven digits take (11 + 1) / 2 = 6 bytes, the last half left over; as wide text they would take
// 22.
size_t UnitBytes(size_t length, unsigned char form) {
  return form == PackedTextRef::kWide ? 2 * length : form == PackedTextRef::kDigits ? (length + 1) / 2 : length;
}

PackedTextRef ReadText(const unsigned char*& p) {
  // The header is length * 4 + form, so an 11-unit text has 44 plus its form. The length counts
  // units, not bytes; UnitBytes turns it into the distance to the next item.
  const uint64_t h = ReadVarint(p);
  PackedTextRef ref{p, static_cast<size_t>(h >> 2), static_cast<unsigned char>(h & 3)};
  p += UnitBytes(ref.length, ref.form);
  return ref;
}

// Must match what WriteText writes for the same text, header included.
size_t TextSize(std::u16string_view text) {
  const unsigned char form = FormOf(text);
  return VarintSize(uint64_t{text.size()} * 4 + form) + UnitBytes(text.size(), form);
}

unsigned char* WriteText(unsigned char* p, std::u16string_view text) {
  const unsigned char form = FormOf(text);
  p = WriteVarint(p, uint64_t{text.size()} * 4 + form);
  if (form == PackedTextRef::kWide) {
    // Copied as bytes because the text may start at an odd address in the block.
    std::memcpy(p, text.data(), text.size() * 2);
    return p + text.size() * 2;
  }
  if (form == PackedTextRef::kDigits) {
    for (size_t i = 0; i < text.size(); i += 2) {
      // The first digit of a pair goes into the low half: "138" becomes 0x31 0x08. The zero
      // filling an odd end is never read as a digit, since the header keeps the true length.
      const unsigned low = text[i] - u'0';
      const unsigned high = i + 1 < text.size() ? text[i + 1] - u'0' : 0;
      *p++ = static_cast<unsigned char>(low | (high << 4));
    }
    return p;
  }
  // FormOf has ruled out units of 0x100 and above, so the cast loses nothing.
  for (char16_t c : text) *p++ = static_cast<unsigned char>(c);
  return p;
}

// Phone kinds: the six flags a card carries as six bits of one byte; any other
// value as itself after them.
constexpr uint32_t kKindBits[] = {kTelHome, kTelWork, kTelVoice, kTelFax, kTelPager, kTelCell};
constexpr uint32_t kKnownKinds = kTelHome | kTelWork | kTelVoice | kTelFax | kTelPager | kTelCell;

// Kinds made of the six flags give 0 to 63: kTelWorkCell sets bits 1 and 5, code 34. A kind with
// any other bit is kept whole from 64 up, so 0x4 becomes 68. The 64-bit sum cannot wrap even for a
// negative kind cast to unsigned.
uint64_t KindCode(uint32_t kind) {
  if (kind & ~kKnownKinds) return 64 + uint64_t{kind};
  uint64_t code = 0;
  for (size_t b = 0; b < 6; ++b) {
    if (kind & kKindBits[b]) code |= uint64_t{1} << b;
  }
  return code;
}

// The exact inverse of KindCode; both must use the same order of kKindBits.
int KindOf(uint64_t code) {
  if (code >= 64) return static_cast<int>(static_cast<uint32_t>(code - 64));
  uint32_t kind = 0;
  for (size_t b = 0; b < 6; ++b) {
    if (code & (uint64_t{1} << b)) kind |= kKindBits[b];
  }
  return static_cast<int>(kind);
}

// The code of an extension key: 0 whole key, 1 element name, 2 + n known name n. A
// whole key with the prefix becomes its element name, so equal keys give equal blocks.
uint32_t KeyCode(std::u16string_view& name, uint32_t mark) {
  // The name is changed through the reference, so the caller sizes or writes the shortened key.
  // Text is stored for codes 0 and 1 only.
  if (!mark) {
    if (!name.starts_with(kPrefix)) return 0;
    name.remove_prefix(kPrefix.size());
  }
  // "ENGLISHNAME" is entry 2 and gives code 4. Readers index the same table with code - 2.
  for (size_t i = 0; i < kKnownCount; ++i) {
    if (kKnownNames[i] == name) return static_cast<uint32_t>(2 + i);
  }
  return 1;
}

// A phone is its kind and then its number; a field is its code, the key text if the code is below
// 2, and then the value. The last ReadText skips the text that ends an entry of any kind.
void SkipEntry(const unsigned char*& p, int kind) {
  if (kind == kTelEntries) {
    ReadVarint(p);
  } else if (kind == kXFieldEntries) {
    if (ReadVarint(p) < 2) ReadText(p);
  }
  ReadText(p);
}

void SkipSlot(const unsigned char*& p, int slot) {
  // Slots 0-3 are texts; then the lists of texts, texts, phones, fields.
  static constexpr int kKinds[] = {kTextEntries, kTextEntries, kTelEntries, kXFieldEntries};
  if (slot < 4) {
    ReadText(p);
    return;
  }
  // The count gives entries, not bytes, so a list can only be passed entry by entry.
  const uint64_t count = ReadVarint(p);
  for (uint64_t i = 0; i < count; ++i) SkipEntry(p, kKinds[slot - 4]);
}

// Separates the key of a values field into what Fields carries.
std::u16string_view KeyText(const CString& key, uint32_t& mark) {
  std::u16string_view k = key.view();
  mark = k.starts_with(kPrefix) ? 1 : 0;
  return mark ? k.substr(kPrefix.size()) : k;
}

// Reads key and value of the extension field at p.
XField ReadXField(const unsigned char* p) {
  const uint64_t code = ReadVarint(p);
  CString key;
  if (code == 0) {
    key = ReadText(p).ToCString();
  } else {
    std::u16string& s = key.str();
    s.assign(kPrefix);
    if (code == 1) {
      ReadText(p).AppendTo(s);
    } else {
      s.append(kKnownNames[code - 2]);
    }
  }
  return XField(std::move(key), ReadText(p).ToCString());
}

bool XKeyIs(const unsigned char* p, std::u16string_view key) {
  const uint64_t code = ReadVarint(p);
  // A key stored whole never starts with the prefix, because KeyCode strips it, so comparing the
  // full text is enough.
  if (code == 0) return ReadText(p).Equals(key);
  if (!key.starts_with(kPrefix)) return false;
  const std::u16string_view name = key.substr(kPrefix.size());
  return code == 1 ? ReadText(p).Equals(name) : kKnownNames[code - 2] == name;
}

}  // namespace

// PackedTextRef

CString PackedTextRef::ToCString() const {
  CString out;
  AppendTo(out.str());
  return out;
}

// Adds to what the string already holds; ReadXField uses this to put the element name after the
// prefix.
void PackedTextRef::AppendTo(std::u16string& out) const {
  const size_t at = out.size();
  out.resize(at + length);
  if (form == kWide) {
    std::memcpy(out.data() + at, units, length * 2);
  } else if (form == kNarrow) {
    for (size_t i = 0; i < length; ++i) out[at + i] = units[i];
  } else {
    for (size_t i = 0; i < length; ++i) out[at + i] = (*this)[i];
  }
}

bool PackedTextRef::Equals(std::u16string_view text) const {
  if (text.size() != length) return false;
  // Comparing bytes is enough for equality. Order is different: the bytes of a wide unit need not
  // sort like the unit, so Compare goes unit by unit.
  if (form == kWide) return std::memcmp(units, text.data(), length * 2) == 0;
  for (size_t i = 0; i < length; ++i) {
    if ((*this)[i] != text[i]) return false;
  }
  return true;
}

// Orders by code unit, and a text that is the start of another comes first: "12" is before "123",
// and "10" before "9".
int PackedTextRef::Compare(std::u16string_view text) const {
  const size_t n = std::min(length, text.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t a = (*this)[i];
    if (a != text[i]) return a < text[i] ? -1 : 1;
  }
  return length < text.size() ? -1 : length > text.size() ? 1 : 0;
}

// The two refs may have different forms, such as digits against wide text; those pairs are decoded
// through operator[] unit by unit.
int PackedTextRef::Compare(const PackedTextRef& other) const {
  const size_t n = std::min(length, other.length);
  if (form == kNarrow && other.form == kNarrow) {
    // A byte a unit: byte order is code-unit order.
    if (const int c = n ? std::memcmp(units, other.units, n) : 0) return c < 0 ? -1 : 1;
  } else {
    for (size_t i = 0; i < n; ++i) {
      const char16_t a = (*this)[i], b = other[i];
      if (a != b) return a < b ? -1 : 1;
    }
  }
  return length < other.length ? -1 : length > other.length ? 1 : 0;
}

// The lists

const unsigned char* PackedListBase::EntryAt(size_t i, int kind) const {
  // Walks from the first entry, so the cost grows with i. The index is not checked here and must
  // not exceed the count; at() checks it for its callers.
  const unsigned char* p = first_;
  for (size_t k = 0; k < i; ++k) SkipEntry(p, kind);
  return p;
}

PackedTextRef PackedTextList::Ref(size_t i) const {
  const unsigned char* p = EntryAt(i, kTextEntries);
  return ReadText(p);
}

CString PackedTextList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("PackedTextList::at");
  return (*this)[i];
}

bool PackedTextList::Contains(std::u16string_view text) const {
  // One cursor runs through the list, which spares the walk from the start that each Ref(i) makes.
  const unsigned char* p = first_;
  for (size_t i = 0; i < count_; ++i) {
    if (ReadText(p).Equals(text)) return true;
  }
  return false;
}

std::vector<CString> PackedTextList::ToVector() const {
  std::vector<CString> out;
  out.reserve(count_);
  const unsigned char* p = first_;
  for (size_t i = 0; i < count_; ++i) out.push_back(ReadText(p).ToCString());
  return out;
}

bool operator==(const PackedTextList& a, const PackedTextList& b) {
  if (a.count_ != b.count_) return false;
  const unsigned char* p = a.first_;
  const unsigned char* q = b.first_;
  for (size_t i = 0; i < a.count_; ++i) {
    const PackedTextRef x = ReadText(p), y = ReadText(q);
    // Both cursors have already passed their entries, so x and y stay in step whatever their
    // forms.
    if (x.length != y.length || x.Compare(y) != 0) return false;
  }
  return true;
}

bool operator==(const PackedTextList& a, const std::vector<CString>& b) {
  if (a.count_ != b.size()) return false;
  const unsigned char* p = a.first_;
  for (const CString& text : b) {
    if (!ReadText(p).Equals(text.view())) return false;
  }
  return true;
}

TelEntry PackedTelList::operator[](size_t i) const {
  const unsigned char* p = EntryAt(i, kTelEntries);
  TelEntry tel;
  // The kind has to be read first: it stands before the number, and reading it moves the cursor
  // there.
  tel.Kind = KindOf(ReadVarint(p));
  tel.Number = ReadText(p).ToCString();
  return tel;
}

TelEntry PackedTelList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("PackedTelList::at");
  return (*this)[i];
}

int PackedTelList::KindAt(size_t i) const {
  const unsigned char* p = EntryAt(i, kTelEntries);
  return KindOf(ReadVarint(p));
}

PackedTextRef PackedTelList::NumberRef(size_t i) const {
  const unsigned char* p = EntryAt(i, kTelEntries);
  // Read only to step over the kind.
  ReadVarint(p);
  return ReadText(p);
}

std::vector<TelEntry> PackedTelList::ToVector() const {
  std::vector<TelEntry> out;
  out.reserve(count_);
  for (size_t i = 0; i < count_; ++i) out.push_back((*this)[i]);
  return out;
}

bool operator==(const PackedTelList& a, const std::vector<TelEntry>& b) {
  if (a.count_ != b.size()) return false;
  const unsigned char* p = a.first_;
  for (const TelEntry& tel : b) {
    // Kinds are compared decoded, as the block holds codes and not flag values.
    if (KindOf(ReadVarint(p)) != tel.Kind) return false;
    if (!ReadText(p).Equals(tel.Number.view())) return false;
  }
  return true;
}

XField PackedXFieldList::operator[](size_t i) const {
  return ReadXField(EntryAt(i, kXFieldEntries));
}

XField PackedXFieldList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("PackedXFieldList::at");
  return (*this)[i];
}

bool PackedXFieldList::KeyIs(size_t i, std::u16string_view key) const {
  return XKeyIs(EntryAt(i, kXFieldEntries), key);
}

CString PackedXFieldList::Find(std::u16string_view key) const {
  const unsigned char* p = first_;
  for (size_t i = 0; i < count_; ++i) {
    if (XKeyIs(p, key)) {
      // XKeyIs left p at the start of the field, so a second cursor passes the code and any stored
      // key text to reach the value. With duplicate keys the first field wins.
      const unsigned char* q = p;
      if (ReadVarint(q) < 2) ReadText(q);
      return ReadText(q).ToCString();
    }
    SkipEntry(p, kXFieldEntries);
  }
  return {};
}

std::vector<XField> PackedXFieldList::ToVector() const {
  std::vector<XField> out;
  out.reserve(count_);
  const unsigned char* p = first_;
  for (size_t i = 0; i < count_; ++i) {
    out.push_back(ReadXField(p));
    // ReadXField worked on its own copy of the cursor.
    SkipEntry(p, kXFieldEntries);
  }
  return out;
}

bool operator==(const PackedXFieldList& a, const std::vector<XField>& b) {
  if (a.count_ != b.size()) return false;
  const unsigned char* p = a.first_;
  for (const XField& field : b) {
    if (ReadXField(p) != field) return false;
    SkipEntry(p, kXFieldEntries);
  }
  return true;
}

// MemberTexts

MemberTexts::MemberTexts(const MemberTexts& other) {
  if (!other.block_) return;
  // The size is not stored, so it is found by walking the block.
  const size_t bytes = other.BlockBytes();
  // A copy lives on the heap even when its source is in an arena, so it does not depend on that
  // arena.
  block_ = static_cast<unsigned char*>(std::malloc(bytes));
  if (!block_) throw std::bad_alloc();
  std::memcpy(block_, other.block_, bytes);
  // The flag came along with the bytes; left set, it would keep Release from ever freeing this
  // heap copy.
  block_[0] &= static_cast<unsigned char>(~kFlagArena);
}

MemberTexts& MemberTexts::operator=(const MemberTexts& other) {
  if (this != &other) {
    // The copy is made first, so a failed allocation leaves the target's texts in place.
    MemberTexts copy(other);
    *this = std::move(copy);
  }
  return *this;
}

MemberTexts& MemberTexts::operator=(MemberTexts&& other) noexcept {
  // Without this test a self-move would release the block and then keep a pointer to it.
  if (this != &other) {
    Release();
    // The block moves with its arena flag: a record moved out of an arena block still points into
    // the arena.
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

MemberTexts::~MemberTexts() { Release(); }

void MemberTexts::Release() {
  if (block_ && !(block_[0] & kFlagArena)) std::free(block_);
  block_ = nullptr;
}

void MemberTexts::Clear() { Release(); }

bool MemberTexts::InArena() const { return block_ && (block_[0] & kFlagArena); }

size_t MemberTexts::BlockBytes() const {
  if (!block_) return 0;
  const unsigned char* p = block_ + 1;
  for (int slot = kId; slot <= kXFields; ++slot) {
    // A version of "1" has no slot. Skipping one here would take the nickname for it and shift
    // every later slot.
    if (slot == kVersion && (block_[0] & kFlagVersion1)) continue;
    SkipSlot(p, slot);
  }
  return static_cast<size_t>(p - block_);
}

// Needs a block; callers test for that first. With the version flag set, kVersion would lead to
// the nickname, so Version() answers that case itself.
const unsigned char* MemberTexts::SlotStart(Slot slot) const {
  const unsigned char* p = block_ + 1;
  for (int s = kId; s < slot; ++s) {
    if (s == kVersion && (block_[0] & kFlagVersion1)) continue;
    SkipSlot(p, s);
  }
  return p;
}

PackedTextRef MemberTexts::TextAt(Slot slot) const {
  // Without a block every text is empty.
  if (!block_) return {};
  const unsigned char* p = SlotStart(slot);
  return ReadText(p);
}

PackedTextRef MemberTexts::Version() const {
  // Static because the returned ref points at it, and the block holds no bytes for this version.
  static const unsigned char kOne[] = {'1'};
  if (block_ && (block_[0] & kFlagVersion1)) return PackedTextRef{kOne, 1, PackedTextRef::kNarrow};
  return TextAt(kVersion);
}

std::pair<const unsigned char*, size_t> MemberTexts::ListAt(Slot slot) const {
  if (!block_) return {nullptr, 0};
  const unsigned char* p = SlotStart(slot);
  // Reading the count leaves p at the first entry, where the list views begin.
  const size_t count = static_cast<size_t>(ReadVarint(p));
  return {p, count};
}

PackedTextList MemberTexts::PyFull() const {
  const auto [p, n] = ListAt(kPyFull);
  return PackedTextList(p, n);
}
PackedTextList MemberTexts::PyHead() const {
  const auto [p, n] = ListAt(kPyHead);
  return PackedTextList(p, n);
}
PackedTelList MemberTexts::Tels() const {
  const auto [p, n] = ListAt(kTels);
  return PackedTelList(p, n);
}
PackedXFieldList MemberTexts::XFields() const {
  const auto [p, n] = ListAt(kXFields);
  return PackedXFieldList(p, n);
}

void MemberTexts::Assign(const Fields& f) {
  const bool version1 = f.version == u"1";
  // Arrays of unequal length are cut to the shorter: three numbers with two kinds store two
  // phones.
  const size_t tels = std::min(f.telNumbers.size(), f.telKinds.size());
  // A field needs a name, a value and a mark, so five texts with three marks give two fields.
  const size_t xFields = std::min(f.xTexts.size() / 2, f.xKeyMarks.size());
  const bool empty = f.id.empty() && f.version.empty() && f.nickName.empty() &&
                     f.shortMobile.empty() && f.pyFull.empty() && f.pyHead.empty() &&
                     tels == 0 && xFields == 0;
  // Empty data has no block at all, so it equals a default record in operator==, which treats a
  // null and a non-null block as different.
  if (empty) {
    Release();
    return;
  }
  auto listSize = [](std::span<const std::u16string_view> texts) {
    size_t n = VarintSize(texts.size());
    for (std::u16string_view t : texts) n += TextSize(t);
    return n;
  };
  // First pass: the exact size. Each term stands for one write below, and the two must change
  // together, or the writes would run past the block or leave bytes unused at its end.
  size_t bytes = 1 + TextSize(f.id) + (version1 ? 0 : TextSize(f.version)) +
                 TextSize(f.nickName) + TextSize(f.shortMobile) + listSize(f.pyFull) +
                 listSize(f.pyHead) + VarintSize(tels) +
                 VarintSize(xFields);
  for (size_t i = 0; i < tels; ++i)
    bytes += VarintSize(KindCode(f.telKinds[i])) + TextSize(f.telNumbers[i]);
  for (size_t i = 0; i < xFields; ++i) {
    std::u16string_view key = f.xTexts[2 * i];
    // KeyCode may shorten its argument, so both passes start from a fresh view and get the same
    // code and key.
    const uint32_t code = KeyCode(key, f.xKeyMarks[i]);
    bytes += VarintSize(code) + (code < 2 ? TextSize(key) : 0) +
             TextSize(f.xTexts[2 * i + 1]);
  }

  PackedArena* arena = PackedArena::Current();
  unsigned char* block = arena ? arena->AllocateBytes(bytes)
                               : static_cast<unsigned char*>(std::malloc(bytes));
  // Thrown before anything is replaced, so the record keeps its old texts.
  if (!block) throw std::bad_alloc();
  unsigned char* p = block;
  *p++ = static_cast<unsigned char>((arena ? kFlagArena : 0) | (version1 ? kFlagVersion1 : 0));
  p = WriteText(p, f.id);
  // The order of the writes is the slot order that SkipSlot and SlotStart count on.
  if (!version1) p = WriteText(p, f.version);
  p = WriteText(p, f.nickName);
  p = WriteText(p, f.shortMobile);
  auto writeList = [&p](std::span<const std::u16string_view> texts) {
    p = WriteVarint(p, texts.size());
    for (std::u16string_view t : texts) p = WriteText(p, t);
  };
  writeList(f.pyFull);
  writeList(f.pyHead);
  p = WriteVarint(p, tels);
  for (size_t i = 0; i < tels; ++i) {
    p = WriteVarint(p, KindCode(f.telKinds[i]));
    p = WriteText(p, f.telNumbers[i]);
  }
  p = WriteVarint(p, xFields);
  for (size_t i = 0; i < xFields; ++i) {
    std::u16string_view key = f.xTexts[2 * i];
    const uint32_t code = KeyCode(key, f.xKeyMarks[i]);
    p = WriteVarint(p, code);
    // A known name is its code alone, with the value right after it.
    if (code < 2) p = WriteText(p, key);
    p = WriteText(p, f.xTexts[2 * i + 1]);
  }
  // The old block goes only now that the new one is complete.
  Release();
  block_ = block;
}

void MemberTexts::Assign(const Values& v) {
  // The result borrows the strings of the vector passed in, so v must stay unchanged until the
  // block is written.
  auto views = [](const std::vector<CString>& texts) {
    std::vector<std::u16string_view> out;
    out.reserve(texts.size());
    for (const CString& t : texts) out.push_back(t.view());
    return out;
  };
  const std::vector<std::u16string_view> pyFull = views(v.pyFull), pyHead = views(v.pyHead);
  std::vector<std::u16string_view> numbers, xTexts;
  std::vector<uint32_t> kinds, marks;
  for (const TelEntry& tel : v.tels) {
    numbers.push_back(tel.Number.view());
    kinds.push_back(static_cast<uint32_t>(tel.Kind));
  }
  for (const XField& field : v.xFields) {
    uint32_t mark = 0;
    // Name and mark are stored apart, as Fields expects: two texts but one mark for each field.
    xTexts.push_back(KeyText(field.first, mark));
    xTexts.push_back(field.second.view());
    marks.push_back(mark);
  }
  Fields f;
  f.id = v.id.view();
  f.version = v.version.view();
  f.nickName = v.nickName.view();
  f.shortMobile = v.shortMobile.view();
  f.pyFull = pyFull;
  f.pyHead = pyHead;
  f.telNumbers = numbers;
  f.telKinds = kinds;
  f.xTexts = xTexts;
  f.xKeyMarks = marks;
  // Built on the heap: a change after a bulk load is no part of it.
  PackedArena::Scope heap(nullptr);
  // f only views v and the local vectors, and all of them outlive this call.
  Assign(f);
}

MemberTexts::Values MemberTexts::ToValues() const {
  // The values are copies that do not refer to the block, so they can be edited and assigned back
  // while Assign releases it.
  Values v;
  v.id = Id().ToCString();
  v.version = Version().ToCString();
  v.nickName = NickName().ToCString();
  v.shortMobile = ShortMobile().ToCString();
  v.pyFull = PyFull().ToVector();
  v.pyHead = PyHead().ToVector();
  v.tels = Tels().ToVector();
  v.xFields = XFields().ToVector();
  return v;
}

bool operator==(const MemberTexts& a, const MemberTexts& b) {
  // Also covers two records without a block.
  if (a.block_ == b.block_) return true;
  if (!a.block_ || !b.block_) return false;
  const size_t n = a.BlockBytes();
  // Equal sizes are needed before the bytes are compared, so that neither block is read past its
  // end.
  if (n != b.BlockBytes()) return false;
  // Where a block lives is no part of its value, so the arena flag is masked out. The version flag
  // counts, since it stands for a text.
  if ((a.block_[0] & ~kFlagArena) != (b.block_[0] & ~kFlagArena)) return false;
  // Bytes can stand for contents because equal data has one encoding: the form follows from the
  // text, prefixed keys are shortened, and version "1" is always the flag. The order of list
  // entries matters, so the same phones in another order are unequal.
  return std::memcmp(a.block_ + 1, b.block_ + 1, n - 1) == 0;
}
