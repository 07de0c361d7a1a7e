#pragma once
// What the member search derives from the organisation tree so that a keystroke
// does not upper-case, strip and map every member's texts again: for each member
// that belongs to a department, in member-id order, the prepared forms of its
// name, pinyin, initials, keypad digits and numbers as UTF-8, each field's entries
// in one buffer, and a 64-bit signature of the bytes and byte pairs of each field,
// so most members are passed over without a substring test. A test on the
// prepared forms gives the same answer as the filters' own test on the member.
//
// Valid for one tree revision and one SIP code; rebuilt when either changes.
// UI thread (it holds pointers into the tree).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "org/tree/Organization.h"
#include "platform/base/CString.h"

// A prepared key: its UTF-8 bytes and their signature.
struct SearchNeedle {
  std::string bytes;
  uint64_t signature = 0;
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
  // The first entry of the member's field that contains the needle, or -1.
  int FindEntry(Field field, size_t i, const SearchNeedle& needle) const;

 private:
  struct Column {
    std::string bytes;            // entries, each followed by '\0'
    std::vector<uint32_t> start;  // member i's entries: [start[i], start[i + 1])
    std::vector<uint64_t> signature;
  };

  bool built_ = false;
  uint64_t revision_ = 0;
  CString sipCode_;
  std::vector<const OrgMember*> members_;
  Column columns_[kFieldCount];
};
