/*
 * Builds and reads lists of texts kept a byte a code unit while all their units fit, else two.
 * PackedTexts::Assign measures the whole list first, picks the narrowest layout and fills one
 * block, from the thread's current arena or the heap; readers locate everything again from the
 * header word. A packed block is not grown in place, so CStringList changes by unpacking and
 * assigning anew, while IdList appends to a buffer and widens it when a text needs it. A header
 * bit records whether an arena owns the block: copying clears it, MoveInto sets it, and Clear
 * frees only blocks without it.
 */
#include "session/records/PackedTexts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "session/records/BulkPages.h"

namespace {

bool FitsByte(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x100; });
}

// The text of units stored a byte (or, wide, two) a code unit.
CString MakeText(const unsigned char* units, size_t count, bool wide) {
  CString out;
  std::u16string& s = out.str();
  s.resize(count);
  if (wide) {
    // The count is in code units, so the copy is twice as many bytes.
    std::memcpy(s.data(), units, count * sizeof(char16_t));
  } else {
    // Bytes are unsigned and zero-extend: 0xE9 becomes U+00E9.
    for (size_t i = 0; i < count; ++i) s[i] = units[i];
  }
  return out;
}

bool SameText(const unsigned char* units, size_t count, bool wide, std::u16string_view text) {
  // Comparing lengths first keeps the reads below inside both texts.
  if (count != text.size()) return false;
  if (wide) return std::memcmp(units, text.data(), count * sizeof(char16_t)) == 0;
  for (size_t i = 0; i < count; ++i) {
    // Compared as integers, not cut to a byte: stored 0x41 differs from U+0141, so a text with
    // wide units simply fails to match in a narrow list.
    if (units[i] != text[i]) return false;
  }
  return true;
}

}  // namespace

// PackedTexts

namespace {

// Copies bytewise because fields may be unaligned: three one-byte ends after the four-byte header
// put the first number at offset 7.
uint32_t Load(const unsigned char* p, size_t width) {
  switch (width) {
    case 1:
      return *p;
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

void Store(unsigned char* p, size_t width, uint32_t value) {
  if (width == 1) {
    *p = static_cast<unsigned char>(value);
  } else if (width == 2) {
    const auto v = static_cast<uint16_t>(value);
    std::memcpy(p, &v, 2);
  } else {
    std::memcpy(p, &value, 4);
  }
}

// The code of the narrowest width that holds the value: 0 (1 byte), 1 (2), 2 (4).
uint32_t WidthCode(uint32_t largest) { return largest < 0x100 ? 0 : largest < 0x10000 ? 1 : 2; }
size_t Width(uint32_t code) { return size_t{1} << code; }

}  // namespace

// PackedArena

namespace {
// One per thread, so a bulk load on one thread leaves the lists assigned on others alone.
thread_local PackedArena* currentArena = nullptr;
}  // namespace

// Each kind of page goes back the way it came, big ones with their recorded size, which Trim may
// have reduced. Lists still pointing into the pages are not told.
PackedArena::~PackedArena() {
  for (unsigned char* page : pages_) std::free(page);
  for (const auto& [page, bytes] : bigPages_) UnmapBulkPages(page, bytes);
}

unsigned char* PackedArena::Allocate(size_t bytes) {
  // AllocateBytes may have left the page unaligned.
  const size_t pad = (0 - reinterpret_cast<uintptr_t>(at_)) & 3;
  // When the padding does not fit, fewer than four bytes are left; a non-empty request, rounded up
  // to at least four, then starts a new page, which is aligned anyway.
  if (pad <= left_) {
    at_ += pad;
    left_ -= pad;
  }
  return AllocateBytes((bytes + 3) & ~size_t{3});
}

unsigned char* PackedArena::AllocateBytes(size_t bytes) {
  // Pages grow with the arena, so a small directory holds little room unused.
  const size_t page = std::clamp(pageBytes_, kFirstPage, kPage);
  // The limit follows the page size: over 1 KiB while pages are 4 KiB, over 64 KiB once they reach
  // 256 KiB. A block that passes this test therefore always fits the fresh page opened below.
  if (bytes > page / 4) {
    // A large block gets a page of its own; the current page stays in use.
    auto* own = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (!own) throw std::bad_alloc();
    pages_.push_back(own);
    pageBytes_ += bytes;
    return own;
  }
  // Reached only when the current page is too full; its remaining room is given up, as at_ and
  // left_ move to the new page.
  if (bytes > left_ && pageBytes_ >= kBigFrom) {
    // Reserving before mapping means recording the new page cannot fail for lack of memory and
    // lose it.
    bigPages_.reserve(bigPages_.size() + 1);
    at_ = static_cast<unsigned char*>(MapBulkPages(kBigPage));
    bigPages_.emplace_back(at_, kBigPage);
    pageBytes_ += kBigPage;
    left_ = kBigPage;
  } else if (bytes > left_) {
    at_ = static_cast<unsigned char*>(std::calloc(1, page));
    if (!at_) throw std::bad_alloc();
    pages_.push_back(at_);
    pageBytes_ += page;
    left_ = page;
  }
  unsigned char* out = at_;
  at_ += bytes;
  left_ -= bytes;
  return out;
}

void PackedArena::Trim() {
  // Pages from calloc cannot be given back in part, so a small arena keeps its room.
  if (bigPages_.empty()) return;
  auto& [page, bytes] = bigPages_.back();
  // Only when the last big page is the one in use (a page of a large block may have
  // come after it).
  if (at_ < page || at_ > page + bytes) return;
  constexpr size_t kSmall = size_t{4} << 10;
  // Rounds the used part up to 4 KiB: 5000 bytes used keep 8192, and the rest is unmapped.
  const size_t kept = (static_cast<size_t>(at_ - page) + kSmall - 1) & ~(kSmall - 1);
  if (kept >= bytes) return;
  UnmapBulkPages(page + kept, bytes - kept);
  pageBytes_ -= bytes - kept;
  left_ = static_cast<size_t>(page + kept - at_);
  // This is a reference into bigPages_, so the destructor will unmap only the part still held.
  bytes = kept;
  // Nothing was used, so the whole page is gone. left_ is already 0, which makes the next
  // allocation open a new page.
  if (kept == 0) {
    bigPages_.pop_back();
    at_ = nullptr;
  }
}

PackedArena* PackedArena::Current() { return currentArena; }

// Remembers the arena in force so that scopes nest; a null arena sends assignments back to the
// heap until the scope ends. Scopes must close in reverse order, on the thread that opened them.
PackedArena::Scope::Scope(PackedArena* arena) : previous_(currentArena) { currentArena = arena; }

PackedArena::Scope::~Scope() { currentArena = previous_; }

// PackedTexts

PackedTexts::PackedTexts(const PackedTexts& other) { *this = other; }

PackedTexts& PackedTexts::operator=(const PackedTexts& other) {
  // Clear would otherwise free the block about to be copied.
  if (this == &other) return *this;
  Clear();
  if (other.block_) {
    const size_t bytes = other.Bytes();
    // Copies go to the heap even while a Scope is open; only Assign and MoveInto use an arena.
    block_ = static_cast<unsigned char*>(std::malloc(bytes));
    if (!block_) throw std::bad_alloc();
    std::memcpy(block_, other.block_, bytes);
    // A copy is a heap block of its own, whatever the original's.
    const uint32_t header = Header() & ~kArena;
    std::memcpy(block_, &header, sizeof header);
  }
  return *this;
}

PackedTexts& PackedTexts::operator=(PackedTexts&& other) noexcept {
  if (this != &other) {
    Clear();
    // The arena bit travels inside the block, so ownership needs no change here.
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

PackedTexts::~PackedTexts() { Clear(); }

void PackedTexts::Clear() {
  // An arena block is merely forgotten; its room returns with the arena.
  if (block_ && !(Header() & kArena)) std::free(block_);
  block_ = nullptr;
}

// Needs a block: callers check for an empty list first.
uint32_t PackedTexts::Header() const {
  uint32_t header;
  std::memcpy(&header, block_, sizeof header);
  return header;
}

size_t PackedTexts::EndWidth() const { return Width((Header() >> kEndShift) & 3); }

// The stored code is one above the width code, since 0 means no numbers: 1, 2 and 3 stand for 1, 2
// and 4 bytes.
size_t PackedTexts::NumberWidth() const {
  const uint32_t code = (Header() >> kNumberShift) & 3;
  return code ? Width(code - 1) : 0;
}

// Ends are running totals in code units: "ab" and "cde" store 2 and 5, so the second text spans
// units 2 to 5.
uint32_t PackedTexts::End(size_t i) const {
  const size_t width = EndWidth();
  return Load(block_ + sizeof(uint32_t) + i * width, width);
}

// Must follow the same layout as Assign. Three one-byte ends without numbers put the units at
// offset 7, or at 8 in a wide list.
const unsigned char* PackedTexts::Units() const {
  size_t offset = sizeof(uint32_t) + Count() * (EndWidth() + NumberWidth());
  if (Wide()) offset += offset & 1;
  return block_ + offset;
}

size_t PackedTexts::Bytes() const {
  // The last end is the total number of units, so the list must not be empty.
  return static_cast<size_t>(Units() - block_) + End(Count() - 1) * (Wide() ? 2 : 1);
}

// The index is not checked; it must be below Count().
CString PackedTexts::At(size_t i) const {
  const bool wide = Wide();
  return MakeText(Units() + Begin(i) * (wide ? 2 : 1), End(i) - Begin(i), wide);
}

uint32_t PackedTexts::Number(size_t i) const {
  const size_t width = NumberWidth();
  if (!width) return 0;
  return Load(block_ + sizeof(uint32_t) + Count() * EndWidth() + i * width, width);
}

bool PackedTexts::Equals(size_t i, std::u16string_view text) const {
  const bool wide = Wide();
  return SameText(Units() + Begin(i) * (wide ? 2 : 1), End(i) - Begin(i), wide, text);
}

void PackedTexts::Assign(const std::u16string_view* texts, const uint32_t* numbers,
                         size_t count) {
  // The old list goes before anything can throw, so a failed assignment leaves an empty list.
  Clear();
  if (count == 0) return;
  if (count > kMaxCount) throw std::length_error("PackedTexts: too many texts");
  size_t units = 0;
  bool wide = false;
  uint32_t largest = 0;
  for (size_t i = 0; i < count; ++i) {
    units += texts[i].size();
    wide = wide || !FitsByte(texts[i]);
    if (numbers) largest = std::max(largest, numbers[i]);
  }
  if (units > UINT32_MAX) throw std::length_error("PackedTexts: text too long");
  // The last end equals the total, so the total sets the width of every end: 300 units need
  // two-byte ends.
  const uint32_t endCode = WidthCode(static_cast<uint32_t>(units));
  // Numbers that are all 0 are not stored, so such a list equals one made without numbers.
  const uint32_t numberCode = largest ? WidthCode(largest) + 1 : 0;
  const size_t endWidth = Width(endCode), numberWidth = numberCode ? Width(numberCode - 1) : 0;
  size_t unitsAt = sizeof(uint32_t) + count * (endWidth + numberWidth);
  if (wide) unitsAt += unitsAt & 1;
  const size_t bytes = unitsAt + units * (wide ? sizeof(char16_t) : 1);
  PackedArena* arena = PackedArena::Current();
  // Both sources give zeroed bytes. The padding byte before wide units is never written, and
  // operator== compares it too.
  block_ = arena ? arena->Allocate(bytes) : static_cast<unsigned char*>(std::calloc(1, bytes));
  if (!block_) throw std::bad_alloc();
  const uint32_t header = static_cast<uint32_t>(count) | (wide ? kWide : 0) |
                          (endCode << kEndShift) | (numberCode << kNumberShift) |
                          (arena ? kArena : 0);
  std::memcpy(block_, &header, sizeof header);
  unsigned char* ends = block_ + sizeof(uint32_t);
  unsigned char* nums = ends + count * endWidth;
  unsigned char* out = block_ + unitsAt;
  uint32_t end = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::u16string_view text = texts[i];
    if (wide) {
      std::memcpy(out + end * sizeof(char16_t), text.data(), text.size() * sizeof(char16_t));
    } else {
      for (size_t u = 0; u < text.size(); ++u) out[end + u] = static_cast<unsigned char>(text[u]);
    }
    end += static_cast<uint32_t>(text.size());
    Store(ends + i * endWidth, endWidth, end);
    if (numberWidth) Store(nums + i * numberWidth, numberWidth, numbers[i]);
  }
}

void PackedTexts::MoveInto(PackedArena& arena) {
  if (!block_ || (Header() & kArena)) return;
  const size_t bytes = Bytes();
  // Allocated before the old block is freed, so the list stays intact if this throws.
  unsigned char* moved = arena.Allocate(bytes);
  std::memcpy(moved, block_, bytes);
  const uint32_t header = Header() | kArena;
  std::memcpy(moved, &header, sizeof header);
  std::free(block_);
  block_ = moved;
}

bool operator==(const PackedTexts& a, const PackedTexts& b) {
  // An empty list has no block: two empty lists are equal, and an empty one differs from any
  // other.
  if (!a.block_ || !b.block_) return a.block_ == b.block_;
  const size_t bytes = a.Bytes();
  // Where a block sits is no part of its value.
  const uint32_t mask = ~PackedTexts::kArena;
  return bytes == b.Bytes() && (a.Header() & mask) == (b.Header() & mask) &&
         std::memcmp(a.block_ + sizeof(uint32_t), b.block_ + sizeof(uint32_t),
                     bytes - sizeof(uint32_t)) == 0;
}

// CStringList

void CStringList::Assign(const CString* texts, size_t count) {
  // The views only borrow from the CStrings, which must outlive the call; the characters are
  // copied once, into the block.
  std::vector<std::u16string_view> views;
  views.reserve(count);
  for (size_t i = 0; i < count; ++i) views.push_back(texts[i].view());
  texts_.Assign(views.data(), nullptr, count);
}

CString CStringList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("CStringList::at");
  return texts_.At(i);
}

void CStringList::push_back(const CString& text) {
  // The usual case (a member's first department) makes no copies.
  if (empty()) {
    const std::u16string_view view = text.view();
    texts_.Assign(&view, nullptr, 1);
    return;
  }
  // One new text can change the width of all units or ends, so the whole list is unpacked and
  // packed again. Building a long list this way takes quadratic time.
  std::vector<CString> all = ToVector();
  all.push_back(text);
  Assign(all.data(), all.size());
}

bool CStringList::Contains(std::u16string_view text) const {
  for (size_t i = 0; i < size(); ++i) {
    if (texts_.Equals(i, text)) return true;
  }
  return false;
}

void CStringList::Erase(std::u16string_view text) {
  // Without a match the block is left as it is, not repacked.
  if (!Contains(text)) return;
  std::vector<CString> kept;
  for (size_t i = 0; i < size(); ++i) {
    if (!texts_.Equals(i, text)) kept.push_back(texts_.At(i));
  }
  Assign(kept.data(), kept.size());
}

std::vector<CString> CStringList::ToVector() const {
  std::vector<CString> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(texts_.At(i));
  return out;
}

bool operator==(const CStringList& a, const std::vector<CString>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (!a.texts_.Equals(i, b[i].view())) return false;
  }
  return true;
}

// IdList

IdList::IdList(std::initializer_list<CString> texts) {
  for (const CString& t : texts) Append(t.view());
}

IdList::IdList(const std::vector<CString>& texts) {
  for (const CString& t : texts) Append(t.view());
}

CString IdList::operator[](size_t i) const {
  const size_t unit = wide_ ? 2 : 1;
  // Begin counts code units, so it is scaled to bytes here.
  return MakeText(reinterpret_cast<const unsigned char*>(units_.data()) + Begin(i) * unit,
                  Length(i), wide_);
}

CString IdList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("IdList::at");
  return (*this)[i];
}

bool IdList::Equals(size_t i, std::u16string_view text) const {
  const size_t unit = wide_ ? 2 : 1;
  return SameText(reinterpret_cast<const unsigned char*>(units_.data()) + Begin(i) * unit,
                  Length(i), wide_, text);
}

// ends_ needs no change, because it counts code units and not bytes.
void IdList::Widen() {
  std::string wide(units_.size() * sizeof(char16_t), '\0');
  for (size_t i = 0; i < units_.size(); ++i) {
    // Going through unsigned char prevents sign extension: 0xE9 must become U+00E9, not U+FFE9.
    const char16_t c = static_cast<unsigned char>(units_[i]);
    std::memcpy(wide.data() + i * sizeof(char16_t), &c, sizeof(char16_t));
  }
  units_ = std::move(wide);
  wide_ = true;
}

void IdList::Append(std::u16string_view text) {
  // The buffer has one width for all its texts, so earlier ones are converted before a wide text
  // is added. It stays wide until clear(), even if that text is erased.
  if (!wide_ && !FitsByte(text)) Widen();
  if (wide_) {
    units_.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  } else {
    for (char16_t c : text) units_ += static_cast<char>(static_cast<unsigned char>(c));
  }
  ends_.push_back((ends_.empty() ? 0 : ends_.back()) + static_cast<uint32_t>(text.size()));
}

void IdList::clear() {
  ends_.clear();
  units_.clear();
  wide_ = false;
}

void IdList::shrink_to_fit() {
  ends_.shrink_to_fit();
  units_.shrink_to_fit();
}

bool IdList::Contains(std::u16string_view text) const {
  for (size_t i = 0; i < size(); ++i) {
    if (Equals(i, text)) return true;
  }
  return false;
}

void IdList::Erase(std::u16string_view text) {
  // In place and without making a CString of each entry: a removed department's
  // members leave its list one by one.
  const size_t unit = wide_ ? 2 : 1;
  auto* units = reinterpret_cast<unsigned char*>(units_.data());
  // The entries kept slide left over the erased ones: "ab", "cd", "efg" without "cd" turns ends 2,
  // 4, 7 into 2, 5. Writing never overtakes reading.
  size_t kept = 0;
  uint32_t begin = 0, write = 0;
  for (size_t i = 0; i < ends_.size(); ++i) {
    const uint32_t end = ends_[i];
    const uint32_t length = end - begin;
    if (!SameText(units + begin * unit, length, wide_, text)) {
      // Source and target may overlap, hence memmove.
      if (write != begin) std::memmove(units + write * unit, units + begin * unit, length * unit);
      write += length;
      ends_[kept++] = write;
    }
    // Uses the saved end, since ends_[i] may just have been overwritten with its new value.
    begin = end;
  }
  ends_.resize(kept);
  units_.resize(write * unit);
}

void IdList::EraseIf(const std::function<bool(const CString&)>& test) {
  IdList kept;
  // The units are copied raw below, so the new list must have the same width.
  kept.wide_ = wide_;
  kept.units_.reserve(units_.size());
  kept.ends_.reserve(ends_.size());
  bool changed = false;
  const size_t unit = wide_ ? 2 : 1;
  for (size_t i = 0; i < size(); ++i) {
    // The test sees a list that has not changed yet, and if it throws, nothing has been removed.
    if (test((*this)[i])) {
      changed = true;
      continue;
    }
    kept.units_.append(units_, Begin(i) * unit, Length(i) * unit);
    kept.ends_.push_back((kept.ends_.empty() ? 0 : kept.ends_.back()) +
                         static_cast<uint32_t>(Length(i)));
  }
  if (changed) *this = std::move(kept);
}

std::vector<CString> IdList::ToVector() const {
  std::vector<CString> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

bool operator==(const IdList& a, const IdList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Compares text by text, since equal lists may differ in wide_ and so in their bytes.
    if (!b.Equals(i, a[i].view())) return false;
  }
  return true;
}

bool operator==(const IdList& a, const std::vector<CString>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (!a.Equals(i, b[i].view())) return false;
  }
  return true;
}
