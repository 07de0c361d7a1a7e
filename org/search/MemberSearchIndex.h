#pragma once
// What the member search derives from the organisation tree so that a keystroke
// does not upper-case, strip and map every member's texts again: for each member
// that belongs to a department, in member-id order, the prepared forms of its
// name, pinyin, initials, keypad digits and numbers as UTF-8, each field's entries
// in one buffer, so a key is looked for with one substring scan of the buffer
// (no per-member bitmaps: the directory is held by the hundred thousand). A test on
// the prepared forms gives the same answer as the filters' own test on the member.
//
// Valid for one tree revision and one SIP code; rebuilt when either changes.
// UI thread (it holds pointers into the tree).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "org/tree/Organization.h"
#include "platform/base/CString.h"

// A prepared key: its UTF-8 bytes.
struct SearchNeedle {
  std::string bytes;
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
  // The first occurrence of the k needle bytes in the n bytes at hay, or null (hay
  // for an empty needle).
  static const char* FindBytes(const char* hay, size_t n, const char* needle, size_t k);

  void Build(Organization::MemberMap::const_iterator begin,
             Organization::MemberMap::const_iterator end, uint64_t revision,
             const CString& sipCode);
  bool Holds(uint64_t revision, const CString& sipCode) const {
    return built_ && revision == revision_ && sipCode == sipCode_;
  }
  void Reset() { *this = MemberSearchIndex(); }

  size_t Size() const { return members_.size(); }
  const OrgMember& MemberAt(size_t i) const { return *members_[i]; }
  // The first entry of the member's field that contains the needle, or -1.
  int FindEntry(Field field, size_t i, const SearchNeedle& needle) const;
  // Marks in the bitmap (one bit a member, by index) the first `limit` members, in
  // index order, whose field holds the needle.
  void AddCandidates(Field field, const SearchNeedle& needle, size_t limit,
                     std::vector<uint64_t>& bits) const;
  size_t BitmapWords() const { return (members_.size() + 63) / 64; }

  // The bytes a field's column holds (its texts and offsets), and those of the
  // member list, for measuring.
  struct Footprint {
    size_t text = 0, offsets = 0;
  };
  Footprint ColumnFootprint(Field field) const;
  size_t MemberListBytes() const { return members_.capacity() * sizeof(const OrgMember*); }

 private:
  struct Column {
    std::string bytes;            // entries, each followed by '\0'
    std::vector<uint32_t> start;  // member i's entries: [start[i], start[i + 1])
    // Which byte values occur in the column: a key with any other byte is in no
    // entry (letters are never in the digit columns), so its scan is skipped.
    uint64_t present[4] = {0, 0, 0, 0};
  };

  bool built_ = false;
  uint64_t revision_ = 0;
  CString sipCode_;
  std::vector<const OrgMember*> members_;
  Column columns_[kFieldCount];
};
