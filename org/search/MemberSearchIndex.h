#pragma once
// What the member search derives from the organisation tree so that a keystroke
// does not upper-case, strip and map every member's texts again: for each member
// that belongs to a department, in member-id order, the prepared forms of its
// name, pinyin, initials, keypad digits and numbers as UTF-8, each field's entries
// in one buffer, and a 128-bit signature of each field's code units and pairs of
// adjacent code units (kept as 128 bitmaps over the members), so most members are
// passed over without a substring test. A test on the prepared forms gives the same
// answer as the filters' own test on the member.
//
// Valid for one tree revision and one SIP code; rebuilt when either changes.
// UI thread (it holds pointers into the tree).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "org/tree/Organization.h"
#include "platform/base/CString.h"

// Which code units and adjacent pairs a text holds, hashed to 128 bits.
struct SearchSignature {
  uint64_t low = 0, high = 0;

  void Add(uint32_t feature) {
    const uint32_t bit = (feature * 2654435761u) >> 25;
    (bit < 64 ? low : high) |= uint64_t{1} << (bit & 63);
  }
  SearchSignature& operator|=(const SearchSignature& o) {
    low |= o.low;
    high |= o.high;
    return *this;
  }
  // Every feature of the other is here too.
  bool Holds(const SearchSignature& o) const {
    return (low & o.low) == o.low && (high & o.high) == o.high;
  }
};

// A prepared key: its UTF-8 bytes and their signature.
struct SearchNeedle {
  std::string bytes;
  SearchSignature signature;
  bool usable = false;  // false: the index cannot decide for this key
};

class MemberSearchIndex {
 public:
  enum Field {
    kName,            // upper-cased name
    kPinyin,          // full pinyin entries, upper-cased, without spaces
    kInitials,        // initials entries, upper-cased, without spaces
    kKeypadInitials,  // the initials entries as keypad digits
    kKeypadPinyin,    // " " + full pinyin entry, upper-cased, as keypad digits
    kNumbers,         // short mobile, then each number (extensions without the SIP code)
    kFieldCount
  };

  static SearchNeedle MakeNeedle(const CString& key);

  void Build(Organization::MemberMap::const_iterator begin,
             Organization::MemberMap::const_iterator end, uint64_t revision,
             const CString& sipCode);
  bool Holds(uint64_t revision, const CString& sipCode) const {
    return built_ && revision == revision_ && sipCode == sipCode_;
  }
  void Reset() { *this = MemberSearchIndex(); }

  size_t Size() const { return members_.size(); }
  const OrgMember& MemberAt(size_t i) const { return *members_[i]; }
  // The first entry of the member's field that contains the needle, or -1. Tried
  // only on candidates, so it makes no signature test of its own.
  int FindEntry(Field field, size_t i, const SearchNeedle& needle) const;
  // Marks in the bitmap (one bit a member, by index) every member whose field may
  // hold the needle: all that do, and a few that do not.
  void AddCandidates(Field field, const SearchNeedle& needle, std::vector<uint64_t>& bits) const;
  size_t BitmapWords() const { return (members_.size() + 63) / 64; }

  // The bytes a field's column holds (its texts, offsets and bitmaps), and those of
  // the member list, for measuring.
  struct Footprint {
    size_t text = 0, offsets = 0, bitmaps = 0;
  };
  Footprint ColumnFootprint(Field field) const;
  size_t MemberListBytes() const { return members_.capacity() * sizeof(const OrgMember*); }

 private:
  struct Column {
    std::string bytes;            // entries, each followed by '\0'
    std::vector<uint32_t> start;  // member i's entries: [start[i], start[i + 1])
    // For each of the 128 signature bits, the members whose signature has it; the
    // signatures themselves are not kept.
    std::vector<std::vector<uint64_t>> slices;
  };

  bool built_ = false;
  uint64_t revision_ = 0;
  CString sipCode_;
  std::vector<const OrgMember*> members_;
  Column columns_[kFieldCount];
};
