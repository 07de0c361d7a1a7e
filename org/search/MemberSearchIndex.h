#pragma once
// What the member search derives from the organisation tree so that a keystroke
// does not upper-case, strip and map every member's texts again: for each member
// that belongs to a department, in member-id order, the prepared forms of its
// name, pinyin, initials and numbers as UTF-8, each column's entries in one buffer,
// so a key is looked for with one substring scan of the buffer (no per-member
// bitmaps: the directory is held by the hundred thousand). A test on the prepared
// forms gives the same answer as the filters' own test on the member.
//
// The keypad fields are no columns of their own: their digits are the pinyin's and
// the initials' letters mapped as the scan reads them, and the pinyin is kept with
// its spaces (the keypad form needs them), which the plain pinyin scan steps over.
// A member's entries end with a byte no UTF-8 text holds, and only every 16th
// member's start is kept.
//
// Valid for one tree revision and one SIP code; rebuilt when the code changes, and
// brought to a later revision by the members' changes since (Update), at a cost that
// follows what changed.
// UI thread (it holds pointers into the tree), or the task thread that builds a tree,
// before the tree is handed over.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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
  // The same where each letter A-Z of hay reads as its keypad digit.
  static const char* FindKeypad(const char* hay, size_t n, const char* needle, size_t k);
  // The same where the spaces of hay are left out (the match starts at no space).
  static const char* FindSkippingSpaces(const char* hay, size_t n, const char* needle, size_t k);

  void Build(Organization::MemberMap::const_iterator begin,
             Organization::MemberMap::const_iterator end, uint64_t revision,
             const CString& sipCode);
  bool Holds(uint64_t revision, const CString& sipCode) const {
    return built_ && revision == revision_ && sipCode == sipCode_;
  }
  void Reset() { *this = MemberSearchIndex(); }
  // Directories of at least this many members are prepared on up to four threads
  // (20 000; lower in tests, so small directories take that path too).
  static void SetParallelFrom(size_t members) { parallelFrom_ = members; }
  // Built, for whichever revision; Restamp names the revision of a tree it was built
  // from before that tree had its final revision (built off the UI thread).
  bool Built() const { return built_; }
  void Restamp(uint64_t revision) { revision_ = revision; }
  uint64_t Revision() const { return revision_; }
  bool BuiltFor(const CString& sipCode) const { return built_ && sipCode == sipCode_; }
  // Takes in the members' changes since its revision (each record once, as the tree
  // gives them), to be valid for `revision`. A few members whose texts changed in
  // place are marked: their prepared forms are stale, so a search tests those
  // members themselves. Otherwise the changed members' forms are prepared and merged
  // with the others' in one pass over the columns, each member where Build would
  // place it (member-id order); members removed are not read.
  void Update(const std::vector<Organization::MemberChange>& changes, uint64_t revision);
  // The indexes of the members marked so, ascending.
  const std::vector<uint32_t>& Changed() const { return changed_; }
  bool IsChanged(size_t i) const {
    return !changed_.empty() &&
           std::binary_search(changed_.begin(), changed_.end(), static_cast<uint32_t>(i));
  }

  size_t Size() const { return members_.size(); }
  const OrgMember& MemberAt(size_t i) const { return *members_[i]; }
  // The first entry of the member's field that contains the needle, or -1.
  int FindEntry(Field field, size_t i, const SearchNeedle& needle) const;
  // Marks in the bitmap (one bit a member, by index) the first `limit` members, in
  // index order, whose field holds the needle.
  void AddCandidates(Field field, const SearchNeedle& needle, size_t limit,
                     std::vector<uint64_t>& bits) const;
  size_t BitmapWords() const { return (members_.size() + 63) / 64; }

  // The member's entries for the field as the field reads them (the pinyin without
  // spaces, the keypad fields as their letters), each followed by '\0'; for comparing.
  std::string EntriesOf(Field field, size_t i) const;

  // The bytes a field's column holds (its texts and member marks; 0 for a field read
  // from another's column), and those of the member list, for measuring.
  struct Footprint {
    size_t text = 0, offsets = 0;
  };
  Footprint ColumnFootprint(Field field) const;
  size_t MemberListBytes() const { return members_.capacity() * sizeof(const OrgMember*); }

 private:
  // How a field's needle is compared with its column's bytes.
  enum Mode { kPlain, kSkipSpaces, kKeypadDigits };
  struct Column {
    // Each member's entries, each followed by '\0', then kMemberEnd.
    std::string bytes;
    std::vector<uint32_t> marks;  // where member k * kMarkEvery starts
    // Which byte values occur in the column (and, mapped to keypad digits, in its
    // keypad form): a key with any other byte is in no entry, so its scan is skipped.
    uint64_t present[4] = {0, 0, 0, 0};
    uint64_t keypadPresent[4] = {0, 0, 0, 0};
  };
  enum ColumnId {
    kNameColumn,
    kSpacedPinyinColumn,
    kInitialsColumn,
    kNumbersColumn,
    kPlainPinyinColumn,
    kColumnCount
  };
  static constexpr unsigned char kMemberEnd = 0xFF;
  static constexpr size_t kMarkEvery = 16;
  static constexpr size_t kMaxSlices = 4;

  // The column and mode that answer for the field.
  std::pair<const Column*, Mode> Source(Field field) const;
  static const char* Find(Mode mode, const char* hay, size_t n, const SearchNeedle& needle);
  static size_t MemberStart(const Column& column, size_t i);
  // The member whose entries hold the byte at pos (members before `from` are not
  // looked at) and the position of its kMemberEnd.
  static std::pair<size_t, size_t> MemberAtByte(const Column& column, size_t pos, size_t from);
  // The start of member i's entries (i == count: the column's end).
  static size_t MemberStart(const Column& column, size_t i, size_t count) {
    return i == count ? column.bytes.size() : MemberStart(column, i);
  }
  // The name, spaced pinyin, initials and numbers columns (and their byte sets) of
  // the `count` members from `members` on, which starts at a multiple of kMarkEvery;
  // marks are relative to the slice's start.
  static void BuildSlice(const OrgMember* const* members, size_t count, const CString& sipCode,
                         Column (&columns)[kColumnCount], bool& plainNeeded);
  // The plain pinyin column of the members.
  static void BuildPlain(const OrgMember* const* members, size_t count, Column& plain);
  // Marks each member's start at a multiple of kMarkEvery from member `from` on, which
  // starts at byte `at` (the marks before it stay).
  static void Remark(Column& column, size_t from, size_t at);
  // See Update: false when too many are marked, or a member is not where it was.
  bool MarkChanged(const std::vector<Organization::MemberChange>& changes);
  void Merge(const std::vector<Organization::MemberChange>& changes);
  // An entry in UTF-8 and its end mark; the column's byte sets from its bytes.
  static void AddEntry(Column& column, const CString& entry);
  static void MarkPresentBytes(Column& column);

  static inline std::atomic<size_t> parallelFrom_{20000};

  bool built_ = false;
  uint64_t revision_ = 0;
  CString sipCode_;
  std::vector<const OrgMember*> members_;
  std::vector<uint32_t> changed_;  // see Update
  Column columns_[kColumnCount];
  // The plain pinyin column is built only when some entry's upper-cased form
  // without spaces is not its spaced form without spaces.
  bool plainPinyin_ = false;
};
