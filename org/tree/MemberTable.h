#pragma once
// The members of the directory by id, without a heap node per member: the records
// sit in fixed chunks (their addresses stay until erased), an open-addressing hash
// table of slot numbers finds an id (each entry carries part of its id's hash, so a
// probe reads a record only when that matches), and a list of slot numbers keeps
// the id order for walking. Walks and look-ups read as those of a std::map<key, record>.
//
// The key of a record points at the record's own id (Key::Bind), which must not
// change while the record is in the table. Inserting an id smaller than the last one marks the
// order list for sorting; the next walk sorts it (or Seal() does, at the end of a
// bulk load). Thread: as its owner (the tree is single-threaded).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "session/records/BulkPages.h"

template <class Key, class Value>
class MemberTable {
 public:
  using key_type = Key;
  using mapped_type = Value;
  using value_type = std::pair<const Key, Value>;
  using size_type = size_t;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = MemberTable::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;

    Iter() = default;
    reference operator*() const { return table_->SlotAt(table_->order_[pos_]); }
    pointer operator->() const { return &**this; }
    Iter& operator++() {
      ++pos_;
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++pos_;
      return old;
    }
    Iter& operator--() {
      --pos_;
      return *this;
    }
    Iter operator--(int) {
      Iter old = *this;
      --pos_;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.pos_ == b.pos_; }

   private:
    friend class MemberTable;
    template <bool>
    friend class Iter;
    Iter(const MemberTable* table, size_t pos) : table_(table), pos_(pos) {}

    const MemberTable* table_ = nullptr;
    size_t pos_ = 0;
  };
  using const_iterator = Iter<true>;
  // What Insert hands back: the record's entry, read as a map iterator is read
  // (->first, ->second, ==); it does not walk.
  class iterator {
   public:
    iterator() = default;
    value_type& operator*() const { return *entry_; }
    value_type* operator->() const { return entry_; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.entry_ == b.entry_; }

   private:
    friend class MemberTable;
    explicit iterator(value_type* entry) : entry_(entry) {}
    value_type* entry_ = nullptr;
  };

  MemberTable() = default;
  MemberTable(const MemberTable&) = delete;
  MemberTable& operator=(const MemberTable&) = delete;
  MemberTable(MemberTable&& other) noexcept { swap(other); }
  MemberTable& operator=(MemberTable&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  ~MemberTable() { clear(); }

  size_t size() const { return order_.size() - erased_.size(); }
  bool empty() const { return size() == 0; }

  // Walks in key order (sorts first when inserts broke it, drops erased records).
  const_iterator begin() const {
    Seal();
    return {this, 0};
  }
  const_iterator end() const {
    Seal();
    return {this, order_.size()};
  }

  // The record with the id, or null.
  Value* Get(std::u16string_view id) {
    const uint32_t slot = FindSlot(id);
    return slot == kNone ? nullptr : &SlotAt(slot).second;
  }
  const Value* Get(std::u16string_view id) const {
    const uint32_t slot = FindSlot(id);
    return slot == kNone ? nullptr : &SlotAt(slot).second;
  }
  // The entry with the id, or iterator() when there is none.
  iterator Entry(std::u16string_view id) {
    const uint32_t slot = FindSlot(id);
    return slot == kNone ? iterator() : iterator(&SlotAt(slot));
  }
  bool contains(std::u16string_view id) const { return FindSlot(id) != kNone; }
  size_t count(std::u16string_view id) const { return contains(id) ? 1 : 0; }
  const_iterator find(std::u16string_view id) const {
    const uint32_t slot = FindSlot(id);
    if (slot == kNone) return end();
    return {this, PositionOf(slot)};
  }

  // Adds the record under its own id when the id is absent. Returns its entry (the
  // one already there, or the new one) and whether it was added.
  std::pair<iterator, bool> Insert(Value&& value) {
    const auto id = Key::RefOf(value);
    const size_t hash = Hash(id);
    if (const uint32_t slot = FindSlot(id, hash); slot != kNone) return {iterator(&SlotAt(slot)), false};
    // The order list's last entry must be a live record to compare with.
    if (!erased_.empty()) Seal();
    const uint32_t slot = NewSlot();
    value_type* entry = ::new (SlotStorage(slot)) value_type(Key::Null(), std::move(value));
    Key::Bind(entry->first, entry->second);
    Place(slot, hash);
    if (sorted_ && !order_.empty() && !(Less(RefAt(order_.back()), RefAt(slot)))) sorted_ = false;
    order_.push_back(slot);
    return {iterator(entry), true};
  }

  // Makes room for that many records in all, so a bulk load does not rehash.
  void Reserve(size_t count) {
    if (Crowded(count + gone_ + 1, index_.size())) Rehash(Room(count + 1));
    order_.reserve(count);
    const size_t chunks = (count + kChunk - 1) / kChunk;
    chunks_.reserve(chunks);
    // A bulk load's chunks in one bulk mapping: its records then fault in a huge
    // page at a time, not a 4 KiB page at a time (BulkPages.h).
    if (!region_ && chunks_.empty() && chunks >= kRegionFromChunks) {
      // Whole huge pages (a part of one would fault a 4 KiB page at a time), with
      // as many chunks as fit: what is not taken goes at the Seal.
      constexpr size_t kHuge = size_t{2} << 20;
      regionBytes_ = (chunks * kChunk * sizeof(Raw) + kHuge - 1) & ~(kHuge - 1);
      region_ = static_cast<Raw*>(MapBulkPages(regionBytes_));
      regionChunks_ = regionBytes_ / (kChunk * sizeof(Raw));
      regionTaken_ = 0;
    }
  }

  // Removes the record with the id; false when there is none.
  bool Erase(std::u16string_view id) {
    const size_t hash = Hash(id);
    const uint32_t tag = Tag(hash);
    size_t at = hash & mask_;
    if (index_.empty()) return false;
    for (;; at = (at + 1) & mask_) {
      const uint32_t slot = index_[at].slot;
      if (slot == kEmpty) return false;
      if (slot != kGone && index_[at].tag == tag && RefAt(slot).Equals(id)) break;
    }
    const uint32_t slot = index_[at].slot;
    index_[at].slot = kGone;
    ++gone_;
    SlotAt(slot).~value_type();
    // Taken out of the order list at the next walk, all erased slots in one pass (an
    // update may remove thousands); the slot is reused only after that.
    erased_.push_back(slot);
    return true;
  }

  void clear() {
    Seal();
    for (uint32_t slot : order_) SlotAt(slot).~value_type();
    for (Raw* chunk : chunks_) {
      if (!InRegion(chunk)) delete[] chunk;
    }
    if (region_) UnmapBulkPages(region_, regionBytes_);
    region_ = nullptr;
    regionBytes_ = regionChunks_ = regionTaken_ = 0;
    order_.clear();
    order_.shrink_to_fit();
    free_.clear();
    free_.shrink_to_fit();
    index_.clear();
    index_.shrink_to_fit();
    chunks_.clear();
    used_ = 0;
    gone_ = 0;
    mask_ = 0;
    sorted_ = true;
  }

  void swap(MemberTable& other) noexcept {
    chunks_.swap(other.chunks_);
    std::swap(region_, other.region_);
    std::swap(regionBytes_, other.regionBytes_);
    std::swap(regionChunks_, other.regionChunks_);
    std::swap(regionTaken_, other.regionTaken_);
    order_.swap(other.order_);
    erased_.swap(other.erased_);
    free_.swap(other.free_);
    index_.swap(other.index_);
    std::swap(used_, other.used_);
    std::swap(gone_, other.gone_);
    std::swap(mask_, other.mask_);
    std::swap(sorted_, other.sorted_);
  }

  // Puts the walk back into key order now (a bulk load ends with it, so a later walk
  // does not sort inside a const call).
  void Seal() const {
    ReleaseSpareRegion();
    if (!erased_.empty()) {
      std::sort(erased_.begin(), erased_.end());
      std::erase_if(order_, [this](uint32_t slot) {
        return std::binary_search(erased_.begin(), erased_.end(), slot);
      });
      free_.insert(free_.end(), erased_.begin(), erased_.end());
      erased_.clear();
    }
    if (sorted_) return;
    // Sorted by the first kPrefixUnits code units copied beside the slot: the records'
    // texts lie scattered over the heap, and reading them at each comparison is what
    // a sort of a hundred thousand ids spends its time on. Only ids equal over the
    // whole prefix are read.
    std::vector<Keyed, BulkAllocator<Keyed>> keyed;
    keyed.reserve(order_.size());
    for (uint32_t slot : order_) keyed.push_back(KeyedOf(slot));
    std::sort(keyed.begin(), keyed.end(), [this](const Keyed& a, const Keyed& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      // Both ids fit the prefix: the one with fewer units is the shorter.
      if (a.length <= kPrefixUnits && b.length <= kPrefixUnits) return a.length < b.length;
      return Less(RefAt(a.slot), RefAt(b.slot));
    });
    for (size_t i = 0; i < keyed.size(); ++i) order_[i] = keyed[i].slot;
    sorted_ = true;
  }

  // Bytes held besides the records themselves (hash table, order, free list).
  size_t IndexBytes() const {
    return index_.capacity() * sizeof(Bucket) +
           (order_.capacity() + free_.capacity() + erased_.capacity()) * sizeof(uint32_t) +
           chunks_.capacity() * sizeof(void*);
  }
  // Bytes of the chunks that hold the records.
  size_t ChunkBytes() const { return chunks_.size() * kChunk * sizeof(value_type); }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  static constexpr uint32_t kGone = 0xFFFFFFFE;
  static constexpr uint32_t kNone = kEmpty;
  static constexpr size_t kChunkBits = 8;
  static constexpr size_t kChunk = size_t{1} << kChunkBits;

  struct alignas(value_type) Raw {
    unsigned char bytes[sizeof(value_type)];
  };

  struct Bucket {
    uint32_t slot;  // kEmpty, kGone or the record's slot
    uint32_t tag;   // Tag() of the record's hash
  };

  template <class Ref>
  static bool Less(const Ref& a, const Ref& b) { return a.Compare(b) < 0; }

  // An id's first code units, four to a word with the first unit highest and 0 past
  // its end: the words compare in the units' order, and a shorter id that is the
  // other's start compares lower or equal (equal only when the other continues with
  // units 0, which the length then tells).
  static constexpr size_t kPrefixUnits = 16;
  struct Keyed {
    std::array<uint64_t, kPrefixUnits / 4> prefix;
    uint32_t length;  // in units, up to kPrefixUnits + 1 (longer: compared in full)
    uint32_t slot;
  };
  Keyed KeyedOf(uint32_t slot) const {
    const auto id = RefAt(slot);
    Keyed k{{}, static_cast<uint32_t>(std::min(id.length, kPrefixUnits + 1)), slot};
    const size_t n = std::min(id.length, kPrefixUnits);
    for (size_t i = 0; i < n; ++i) k.prefix[i / 4] |= uint64_t{id[i]} << (48 - 16 * (i % 4));
    return k;
  }
  // The key text of the record in the slot (the record's own id, no copy).
  auto RefAt(uint32_t slot) const { return Key::RefOf(SlotAt(slot).second); }
  // The table grows past seven eighths full: each entry carries part of its hash, so
  // a probe along a longer run reads no record, and the table takes half the room
  // it would at half full.
  static bool Crowded(size_t entries, size_t buckets) { return entries * 8 > buckets * 7; }
  static size_t Room(size_t entries) { return entries * 8 / 7 + 1; }
  static uint32_t Tag(size_t hash) { return static_cast<uint32_t>(uint64_t{hash} >> 32); }
  // FNV-1a over the code units: ids are short and a hash table probe is cheaper
  // than a string comparison chain. A view and a stored key of the same units hash alike.
  static size_t Hash(std::u16string_view id) {
    uint64_t h = 1469598103934665603ull;
    for (char16_t c : id) {
      h ^= static_cast<uint64_t>(c);
      h *= 1099511628211ull;
    }
    return static_cast<size_t>(h ^ (h >> 29));
  }
  template <class Ref>
  static size_t Hash(const Ref& id) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < id.length; ++i) {
      h ^= static_cast<uint64_t>(id[i]);
      h *= 1099511628211ull;
    }
    return static_cast<size_t>(h ^ (h >> 29));
  }

  template <class Ref>
  static bool SameKey(const Ref& stored, std::u16string_view id) { return stored.Equals(id); }
  template <class Ref>
  static bool SameKey(const Ref& stored, const Ref& other) {
    return stored.length == other.length && stored.Compare(other) == 0;
  }

  // Chunks a bulk mapping is worth making for.
  static constexpr size_t kRegionFromChunks = 32;

  bool InRegion(const Raw* chunk) const {
    return region_ && chunk >= region_ && chunk < region_ + regionChunks_ * kChunk;
  }
  // Gives back the reserved chunks not taken (a reserve counted more records than
  // came): the walk is only sealed after a bulk load. Later chunks come from the heap.
  void ReleaseSpareRegion() const {
    if (!region_ || regionTaken_ == regionChunks_) return;
    constexpr size_t kPage = size_t{4} << 10;
    const size_t kept = (regionTaken_ * kChunk * sizeof(Raw) + kPage - 1) & ~(kPage - 1);
    const size_t mapped = (regionBytes_ + kPage - 1) & ~(kPage - 1);
    if (kept < mapped) {
      UnmapBulkPages(reinterpret_cast<unsigned char*>(region_) + kept, mapped - kept);
    }
    regionBytes_ = kept;
    regionChunks_ = regionTaken_;
    if (kept == 0) region_ = nullptr;
  }

  void* SlotStorage(uint32_t slot) { return &chunks_[slot >> kChunkBits][slot & (kChunk - 1)]; }
  value_type& SlotAt(uint32_t slot) const {
    return *std::launder(reinterpret_cast<value_type*>(
        const_cast<Raw*>(&chunks_[slot >> kChunkBits][slot & (kChunk - 1)])));
  }

  uint32_t NewSlot() {
    if (!free_.empty()) {
      const uint32_t slot = free_.back();
      free_.pop_back();
      return slot;
    }
    // Left uninitialised (no make_unique): a record is built into its slot.
    if ((used_ & (kChunk - 1)) == 0) {
      if (regionTaken_ < regionChunks_) {
        chunks_.push_back(region_ + kChunk * regionTaken_);
        ++regionTaken_;
      } else {
        std::unique_ptr<Raw[]> chunk(new Raw[kChunk]);
        chunks_.push_back(chunk.get());
        chunk.release();
      }
    }
    return static_cast<uint32_t>(used_++);
  }

  uint32_t FindSlot(std::u16string_view id) const { return FindSlot(id, Hash(id)); }
  template <class Text>
  uint32_t FindSlot(const Text& id, size_t hash) const {
    if (index_.empty()) return kNone;
    const uint32_t tag = Tag(hash);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Bucket& b = index_[at];
      if (b.slot == kEmpty) return kNone;
      if (b.slot != kGone && b.tag == tag && SameKey(RefAt(b.slot), id)) return b.slot;
    }
  }

  // Enters the slot into the hash table, growing it past seven eighths full.
  void Place(uint32_t slot, size_t hash) {
    if (Crowded(size() + gone_ + 1, index_.size())) Rehash(std::max<size_t>(64, Room(size() + 1)));
    size_t at = hash & mask_;
    while (index_[at].slot != kEmpty && index_[at].slot != kGone) at = (at + 1) & mask_;
    if (index_[at].slot == kGone) --gone_;
    index_[at] = Bucket{slot, Tag(hash)};
  }

  void Rehash(size_t wanted) {
    size_t capacity = 64;
    while (capacity < wanted) capacity <<= 1;
    std::vector<Bucket> old;
    old.swap(index_);
    index_.assign(capacity, Bucket{kEmpty, 0});
    mask_ = capacity - 1;
    gone_ = 0;
    for (const Bucket& b : old) {
      if (b.slot == kEmpty || b.slot == kGone) continue;
      const size_t hash = Hash(RefAt(b.slot));
      size_t at = hash & mask_;
      while (index_[at].slot != kEmpty) at = (at + 1) & mask_;
      index_[at] = Bucket{b.slot, Tag(hash)};
    }
  }

  // The slot's place in the order list (the list must be sorted).
  size_t PositionOf(uint32_t slot) const {
    Seal();
    const auto id = RefAt(slot);
    size_t lo = 0, hi = order_.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (Less(RefAt(order_[mid]), id)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  std::vector<Raw*> chunks_;  // heap arrays of kChunk, or parts of region_
  // The bulk mapping of a reserve: regionChunks_ chunks, the first regionTaken_ in
  // use (what is left of them goes at the next Seal).
  mutable Raw* region_ = nullptr;
  mutable size_t regionBytes_ = 0;
  mutable size_t regionChunks_ = 0;
  size_t regionTaken_ = 0;
  mutable std::vector<uint32_t> order_;   // slots in key order (when sorted_)
  mutable std::vector<uint32_t> erased_;  // erased slots still in order_
  mutable std::vector<uint32_t> free_;    // slots of erased records, for reuse
  std::vector<Bucket> index_;    // open addressing
  size_t used_ = 0;              // slots handed out from the chunks
  size_t gone_ = 0;              // kGone marks in index_
  size_t mask_ = 0;
  mutable bool sorted_ = true;
};
