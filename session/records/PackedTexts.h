#pragma once
// Lists of texts for records held by the hundred thousand (the directory's members
// and departments), where a std::vector<CString> costs 24 bytes, 32 more a text and a
// heap block for every text longer than seven code units.
//
// PackedTexts keeps a whole list in one heap block (none when empty) behind one
// pointer: the count, each text's end and, when asked for, a number beside each
// text, then the texts, a byte a code unit when every unit of the list is below
// U+0100. CStringList is such a list of CStrings. IdList is a list that grows by
// appending (a department's members): its texts in one growable buffer, also a byte
// a unit while it can.
//
// The lists hand out their texts as CString values (made on reading); == compares
// contents. Plain values; same thread rules as CString.
//
// A bulk load may place the blocks in a PackedArena instead (see there): a record
// then holds them as long as the arena lives, and a copy of such a list is a heap
// block of its own.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/CString.h"

// The iterator of a list whose operator[] gives values.
template <class List, class Value>
class PackedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using reference = Value;
  using pointer = void;

  PackedIterator() = default;
  PackedIterator(const List* list, size_t index) : list_(list), index_(index) {}

  Value operator*() const { return (*list_)[index_]; }
  PackedIterator& operator++() {
    ++index_;
    return *this;
  }
  PackedIterator operator++(int) {
    PackedIterator old = *this;
    ++index_;
    return old;
  }
  PackedIterator& operator--() {
    --index_;
    return *this;
  }
  PackedIterator operator+(difference_type n) const { return {list_, index_ + n}; }
  difference_type operator-(const PackedIterator& o) const {
    return static_cast<difference_type>(index_) - static_cast<difference_type>(o.index_);
  }
  bool operator==(const PackedIterator& o) const { return index_ == o.index_; }
  size_t Index() const { return index_; }

 private:
  const List* list_ = nullptr;
  size_t index_ = 0;
};

// Blocks for the lists of a bulk load, cut from large pages: no heap block and no
// allocator bookkeeping per list. While a Scope is open on a thread, the lists that
// thread assigns take their blocks from the arena. The owner (the directory) keeps
// the arena until every record holding such a block is gone; a block dropped
// earlier keeps its room until then. Not copyable; one thread at a time.
class PackedArena {
 public:
  PackedArena() = default;
  PackedArena(const PackedArena&) = delete;
  PackedArena& operator=(const PackedArena&) = delete;
  ~PackedArena();

  // Zeroed bytes, four-byte aligned; never null (throws bad_alloc).
  unsigned char* Allocate(size_t bytes);
  // Bytes without alignment (a record's text block reads its units bytewise).
  unsigned char* AllocateBytes(size_t bytes);
  // The bytes of the pages held.
  size_t PageBytes() const { return pageBytes_; }
  // Gives back the room left past the last block, at the end of a bulk load (a large
  // arena's last page is 2 MiB).
  void Trim();
  // The arena the lists of this thread assign into, or null.
  static PackedArena* Current();

  class Scope {
   public:
    explicit Scope(PackedArena* arena);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    PackedArena* previous_;
  };

 private:
  static constexpr size_t kFirstPage = size_t{4} << 10;
  static constexpr size_t kPage = size_t{256} << 10;

  // Past this many bytes the pages are bulk pages of kBigPage (BulkPages.h).
  static constexpr size_t kBigFrom = size_t{512} << 10;
  static constexpr size_t kBigPage = size_t{2} << 20;

  std::vector<unsigned char*> pages_;
  std::vector<std::pair<unsigned char*, size_t>> bigPages_;
  unsigned char* at_ = nullptr;
  size_t left_ = 0;
  size_t pageBytes_ = 0;
};

class PackedTexts {
 public:
  PackedTexts() = default;
  PackedTexts(const PackedTexts& other);
  PackedTexts(PackedTexts&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  PackedTexts& operator=(const PackedTexts& other);
  PackedTexts& operator=(PackedTexts&& other) noexcept;
  ~PackedTexts();

  size_t Count() const { return block_ ? Header() & kCountMask : 0; }
  CString At(size_t i) const;
  // The number kept beside the text (0 for a list made without numbers).
  uint32_t Number(size_t i) const;
  bool Equals(size_t i, std::u16string_view text) const;

  // Replaces the list; numbers may be null (all 0). At most kMaxCount texts.
  void Assign(const std::u16string_view* texts, const uint32_t* numbers, size_t count);
  void Clear();
  // Moves a heap block into the arena (the same list, no heap block left).
  void MoveInto(PackedArena& arena);

  // The heap block (null when empty), for measuring.
  const void* Block() const { return block_; }
  // Whether the block sits in a PackedArena, and its size in bytes (0 when empty).
  bool InArena() const { return block_ && (Header() & kArena); }
  size_t BlockBytes() const { return block_ ? Bytes() : 0; }

  static constexpr size_t kMaxCount = (size_t{1} << 24) - 1;

  // The same texts and numbers give the same bytes, so equal lists are equal blocks.
  friend bool operator==(const PackedTexts& a, const PackedTexts& b);

 private:
  static constexpr uint32_t kCountMask = 0xFFFFFF;
  static constexpr uint32_t kWide = 1u << 24;
  static constexpr int kEndShift = 25;     // 2 bits: ends of 1, 2 or 4 bytes
  static constexpr int kNumberShift = 27;  // 2 bits: no numbers, or of 1, 2 or 4 bytes
  static constexpr uint32_t kArena = 1u << 29;  // the block is a PackedArena's

  uint32_t Header() const;
  bool Wide() const { return Header() & kWide; }
  size_t EndWidth() const;
  size_t NumberWidth() const;
  uint32_t Begin(size_t i) const { return i ? End(i - 1) : 0; }
  uint32_t End(size_t i) const;
  const unsigned char* Units() const;
  size_t Bytes() const;

  // A header word (count and flags), each text's end in code units, each text's
  // number when there are any (both as narrow as their largest value allows), then
  // the code units (two-byte aligned when wide).
  unsigned char* block_ = nullptr;
};

// A list of CStrings in one block (see above).
class CStringList {
 public:
  using value_type = CString;
  using size_type = size_t;
  using const_iterator = PackedIterator<CStringList, CString>;
  using iterator = const_iterator;

  CStringList() = default;
  CStringList(std::initializer_list<CString> texts) { Assign(texts.begin(), texts.size()); }
  CStringList(const std::vector<CString>& texts) { Assign(texts.data(), texts.size()); }
  CStringList& operator=(const std::vector<CString>& texts) {
    Assign(texts.data(), texts.size());
    return *this;
  }
  CStringList& operator=(std::initializer_list<CString> texts) {
    Assign(texts.begin(), texts.size());
    return *this;
  }

  size_t size() const { return texts_.Count(); }
  bool empty() const { return texts_.Count() == 0; }
  CString operator[](size_t i) const { return texts_.At(i); }
  CString at(size_t i) const;
  CString front() const { return texts_.At(0); }
  CString back() const { return texts_.At(size() - 1); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void push_back(const CString& text);
  // Replaces the list with the texts, without making CStrings of them.
  void AssignViews(const std::u16string_view* texts, size_t count) {
    texts_.Assign(texts, nullptr, count);
  }
  void clear() { texts_.Clear(); }
  void MoveInto(PackedArena& arena) { texts_.MoveInto(arena); }
  bool Contains(std::u16string_view text) const;
  // Removes every entry equal to the text.
  void Erase(std::u16string_view text);
  std::vector<CString> ToVector() const;
  const PackedTexts& Packed() const { return texts_; }

  friend bool operator==(const CStringList& a, const CStringList& b) {
    return a.texts_ == b.texts_;
  }
  friend bool operator==(const CStringList& a, const std::vector<CString>& b);

 private:
  void Assign(const CString* texts, size_t count);

  PackedTexts texts_;
};

// A list that grows by appending, for a department's members: the texts in one
// buffer, each text's end in another.
class IdList {
 public:
  using value_type = CString;
  using size_type = size_t;
  using const_iterator = PackedIterator<IdList, CString>;
  using iterator = const_iterator;

  IdList() = default;
  IdList(std::initializer_list<CString> texts);
  IdList(const std::vector<CString>& texts);
  IdList& operator=(std::initializer_list<CString> texts) { return *this = IdList(texts); }

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  CString operator[](size_t i) const;
  CString at(size_t i) const;
  std::u16string_view::size_type Length(size_t i) const { return End(i) - Begin(i); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void push_back(const CString& text) { Append(text.view()); }
  void Append(std::u16string_view text);
  void clear();
  void shrink_to_fit();
  bool Equals(size_t i, std::u16string_view text) const;
  bool Contains(std::u16string_view text) const;
  // Removes every entry equal to the text.
  void Erase(std::u16string_view text);
  // Removes every entry the test holds for; the test sees each text once.
  void EraseIf(const std::function<bool(const CString&)>& test);
  std::vector<CString> ToVector() const;
  // The two heap blocks (null when empty), for measuring.
  const void* EndsBlock() const { return ends_.empty() ? nullptr : ends_.data(); }
  const void* UnitsBlock() const { return units_.capacity() < 16 ? nullptr : units_.data(); }

  friend bool operator==(const IdList& a, const IdList& b);
  friend bool operator==(const IdList& a, const std::vector<CString>& b);

 private:
  uint32_t Begin(size_t i) const { return i ? ends_[i - 1] : 0; }
  uint32_t End(size_t i) const { return ends_[i]; }
  void Widen();

  std::vector<uint32_t> ends_;
  std::string units_;  // a byte a code unit, or two (little-endian order of char16_t) when wide_
  bool wide_ = false;
};
