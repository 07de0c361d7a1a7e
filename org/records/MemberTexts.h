#pragma once
// All texts of a member card in one block behind one pointer: id, version, name,
// short number, the pinyin lists, phones with their kinds and extension fields. The directory holds a hundred thousand records, where a CString
// costs 32 bytes (and a heap block past seven units) and each list a block of its own.
//
// Each text is kept two digits a byte when it is all ASCII digits (phone numbers),
// a byte a code unit when all its units are below U+0100, two otherwise, behind its
// length; a list behind its count; phone kinds as one byte. A version "1" (every digest
// record's) and the common extension field names take no room. Readers get CString
// values (made on reading), lists as light views over the block; the setters build
// the block anew. A bulk load builds it in one step (Assign), in the PackedArena of
// the thread when a Scope is open. Equal contents give equal blocks.
//
// Plain value; same thread rules as CString. A view stays valid while its record
// lives unchanged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "org/records/ContactEntries.h"
#include "platform/base/CString.h"
#include "session/records/PackedTexts.h"

// An extension field: key "vCARD.X-WY." + element name, and its value.
using XField = std::pair<CString, CString>;

inline constexpr char16_t kXFieldPrefix[] = u"vCARD.X-WY.";

// The units of one text inside a block.
struct PackedTextRef {
  enum Form : unsigned char { kNarrow, kWide, kDigits };
  const unsigned char* units = nullptr;
  size_t length = 0;  // in code units
  unsigned char form = kNarrow;  // a byte a unit, two, or half a byte (digits)

  char16_t operator[](size_t i) const {
    if (form == kNarrow) return units[i];
    if (form == kDigits) return static_cast<char16_t>(u'0' + ((units[i / 2] >> (4 * (i & 1))) & 0xF));
    char16_t c;
    __builtin_memcpy(&c, units + 2 * i, 2);
    return c;
  }
  bool IsEmpty() const { return length == 0; }
  CString ToCString() const;
  void AppendTo(std::u16string& out) const;
  bool Equals(std::u16string_view text) const;
  // <0, 0, >0 as the code-unit order of the two texts.
  int Compare(std::u16string_view text) const;
  int Compare(const PackedTextRef& other) const;
};

class MemberTexts;

// The view of one list in a block. Kind: which list it is (see MemberTexts).
class PackedListBase {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 protected:
  PackedListBase() = default;
  PackedListBase(const unsigned char* first, size_t count) : first_(first), count_(count) {}
  // The start of entry i.
  const unsigned char* EntryAt(size_t i, int kind) const;

  const unsigned char* first_ = nullptr;
  size_t count_ = 0;
};

// A list of texts (pinyin, initials).
class PackedTextList : public PackedListBase {
 public:
  using value_type = CString;
  using size_type = size_t;
  using const_iterator = PackedIterator<PackedTextList, CString>;
  using iterator = const_iterator;

  PackedTextList() = default;
  CString operator[](size_t i) const { return Ref(i).ToCString(); }
  CString at(size_t i) const;
  CString front() const { return (*this)[0]; }
  CString back() const { return (*this)[size() - 1]; }
  PackedTextRef Ref(size_t i) const;
  bool Equals(size_t i, std::u16string_view text) const { return Ref(i).Equals(text); }
  bool Contains(std::u16string_view text) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  std::vector<CString> ToVector() const;
  operator std::vector<CString>() const { return ToVector(); }  // NOLINT: reads as the list

  friend bool operator==(const PackedTextList& a, const PackedTextList& b);
  friend bool operator==(const PackedTextList& a, const std::vector<CString>& b);
  friend bool operator==(const PackedTextList& a, const CStringList& b) { return a == b.ToVector(); }

 private:
  friend class MemberTexts;
  using PackedListBase::PackedListBase;
};

// The phones: numbers with their kinds.
class PackedTelList : public PackedListBase {
 public:
  using value_type = TelEntry;
  using size_type = size_t;
  using const_iterator = PackedIterator<PackedTelList, TelEntry>;
  using iterator = const_iterator;

  PackedTelList() = default;
  TelEntry operator[](size_t i) const;
  TelEntry at(size_t i) const;
  TelEntry front() const { return (*this)[0]; }
  // Entry i's kind and number without making a CString.
  int KindAt(size_t i) const;
  PackedTextRef NumberRef(size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  std::vector<TelEntry> ToVector() const;
  operator std::vector<TelEntry>() const { return ToVector(); }  // NOLINT: reads as the list

  friend bool operator==(const PackedTelList& a, const std::vector<TelEntry>& b);
  friend bool operator==(const PackedTelList& a, const PackedTelList& b) { return a == b.ToVector(); }

 private:
  friend class MemberTexts;
  using PackedListBase::PackedListBase;
};

// The extension fields.
class PackedXFieldList : public PackedListBase {
 public:
  using value_type = XField;
  using size_type = size_t;
  using const_iterator = PackedIterator<PackedXFieldList, XField>;
  using iterator = const_iterator;

  PackedXFieldList() = default;
  XField operator[](size_t i) const;
  XField at(size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  // The value of the first field with the key; empty when there is none.
  CString Find(std::u16string_view key) const;
  bool KeyIs(size_t i, std::u16string_view key) const;
  std::vector<XField> ToVector() const;
  operator std::vector<XField>() const { return ToVector(); }  // NOLINT: reads as the list

  friend bool operator==(const PackedXFieldList& a, const std::vector<XField>& b);
  friend bool operator==(const PackedXFieldList& a, const PackedXFieldList& b) {
    return a == b.ToVector();
  }

 private:
  friend class MemberTexts;
  using PackedListBase::PackedListBase;
};

class MemberTexts {
 public:
  // The texts of a record as views, for building a block in one step.
  struct Fields {
    std::u16string_view id, version, nickName, shortMobile;
    std::span<const std::u16string_view> pyFull, pyHead;
    // The numbers with their kinds (as many kinds as numbers).
    std::span<const std::u16string_view> telNumbers;
    std::span<const uint32_t> telKinds;
    // Key, value, key, value...; keyMarks has one mark a key: 1 when the key is an
    // element name kept without kXFieldPrefix, 0 for a whole key.
    std::span<const std::u16string_view> xTexts;
    std::span<const uint32_t> xKeyMarks;
  };
  // The texts of a record as values, for changing one of them.
  struct Values {
    CString id, version, nickName, shortMobile;
    std::vector<CString> pyFull, pyHead;
    std::vector<TelEntry> tels;
    std::vector<XField> xFields;
  };

  MemberTexts() = default;
  MemberTexts(const MemberTexts& other);
  MemberTexts(MemberTexts&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  MemberTexts& operator=(const MemberTexts& other);
  MemberTexts& operator=(MemberTexts&& other) noexcept;
  ~MemberTexts();

  PackedTextRef Id() const { return TextAt(kId); }
  PackedTextRef Version() const;
  PackedTextRef NickName() const { return TextAt(kNickName); }
  PackedTextRef ShortMobile() const { return TextAt(kShortMobile); }
  PackedTextList PyFull() const;
  PackedTextList PyHead() const;
  PackedTelList Tels() const;
  PackedXFieldList XFields() const;

  // Replaces every text (a PackedArena's block while a Scope is open on the thread).
  void Assign(const Fields& fields);
  void Assign(const Values& values);
  Values ToValues() const;
  void Clear();

  // The block (null when every text is empty) and its size, for measuring.
  const void* Block() const { return block_; }
  size_t BlockBytes() const;
  bool InArena() const;

  friend bool operator==(const MemberTexts& a, const MemberTexts& b);

 private:
  enum Slot { kId, kVersion, kNickName, kShortMobile, kPyFull, kPyHead, kTels, kXFields };
  // The start of the slot's bytes (after the flag byte; a version "1" has none).
  const unsigned char* SlotStart(Slot slot) const;
  PackedTextRef TextAt(Slot slot) const;
  std::pair<const unsigned char*, size_t> ListAt(Slot slot) const;
  void Release();

  // A flag byte, then the slots in order: each text as a varint of length * 4 + form
  // and its units, each list as a varint count and its entries (a phone: kind, number;
  // an extension field: a key code (0 whole key, 1 element name, 2 + n the known
  // name n) with the key's text unless known, then the value).
  unsigned char* block_ = nullptr;
};
