#pragma once
// The search's ways of matching one candidate against a prepared key: one class per
// way, one abstract base per candidate type. Keyed anew for every request; Match
// gives the stored text that matched. UI thread.

#include "org/records/Contact.h"
#include "org/search/MemberSearchIndex.h"
#include "platform/base/CString.h"
#include "session/records/GroupInfo.h"
#include "session/records/PublicAccountInfo.h"

template <class Candidate>
class SearchFilter {
 public:
  virtual ~SearchFilter() = default;
  // sipCode: the tenant's SIP code at keying time (used by the number filters).
  virtual void SetKey(const CString& key, const CString& sipCode) {
    key_ = key;
    sipCode_ = sipCode;
  }
  virtual bool Match(const Candidate& candidate, CString& text) const = 0;
  const CString& Key() const { return key_; }

 protected:
  CString key_;
  CString sipCode_;
};

// Member filters can also answer from the prepared forms of the member index; the
// answer is the same as Match on the member.
class FilterMember : public SearchFilter<OrgMember> {
 public:
  void SetKey(const CString& key, const CString& sipCode) override {
    SearchFilter<OrgMember>::SetKey(key, sipCode);
    needle_ = MemberSearchIndex::MakeNeedle(key);
  }
  // False when the prepared forms cannot decide for this key (MatchAt must not be
  // used then).
  virtual bool IndexUsable() const { return needle_.usable; }
  virtual bool MatchAt(const MemberSearchIndex& index, size_t i, CString& text) const {
    return Match(index.MemberAt(i), text);
  }
  // Marks members MatchAt may accept: at least the first `limit` it accepts, in
  // index order.
  virtual void AddCandidates(const MemberSearchIndex& index, size_t limit,
                             std::vector<uint64_t>& bits) const {
    for (uint64_t& word : bits) word = ~uint64_t{0};
    if (const size_t tail = index.Size() % 64; tail && !bits.empty())
      bits.back() &= (uint64_t{1} << tail) - 1;
  }

 protected:
  SearchNeedle needle_;
};

// A room's texts upper-cased once for as long as the search keeps its room copy.
struct PreparedRoom {
  CString Subject;
  std::vector<CString> PyFull;
  std::vector<CString> PyHead;

  static PreparedRoom From(const GroupInfo& room);
};

// Room filters also answer from a room's prepared texts, with Match's answer.
class FilterGroup : public SearchFilter<GroupInfo> {
 public:
  virtual bool MatchPrepared(const GroupInfo& room, const PreparedRoom& prepared,
                             CString& text) const {
    return Match(room, text);
  }
};
using FilterPublicAccount = SearchFilter<PublicAccountInfo>;

class FuzzyMemberNameFilter : public FilterMember {
 public:
  bool Match(const OrgMember& m, CString& text) const override;
  bool MatchAt(const MemberSearchIndex& index, size_t i, CString& text) const override;
  void AddCandidates(const MemberSearchIndex& index, size_t limit,
                     std::vector<uint64_t>& bits) const override {
    index.AddCandidates(MemberSearchIndex::kName, needle_, limit, bits);
  }
};
class FuzzyMemberPYFFilter : public FilterMember {
 public:
  bool Match(const OrgMember& m, CString& text) const override;
  bool MatchAt(const MemberSearchIndex& index, size_t i, CString& text) const override;
  void AddCandidates(const MemberSearchIndex& index, size_t limit,
                     std::vector<uint64_t>& bits) const override {
    index.AddCandidates(MemberSearchIndex::kPinyin, needle_, limit, bits);
  }
};
class FuzzyMemberPYHeadFilter : public FilterMember {
 public:
  bool Match(const OrgMember& m, CString& text) const override;
  bool MatchAt(const MemberSearchIndex& index, size_t i, CString& text) const override;
  void AddCandidates(const MemberSearchIndex& index, size_t limit,
                     std::vector<uint64_t>& bits) const override {
    index.AddCandidates(MemberSearchIndex::kInitials, needle_, limit, bits);
  }
};
// Initials as keypad digits contain the key; or full pinyin as keypad digits,
// with a space in front, contains a space and the key (a syllable start).
class FuzzyMemberT9Filter : public FilterMember {
 public:
  void SetKey(const CString& key, const CString& sipCode) override;
  bool Match(const OrgMember& m, CString& text) const override;
  bool IndexUsable() const override { return needle_.usable && secondNeedle_.usable; }
  bool MatchAt(const MemberSearchIndex& index, size_t i, CString& text) const override;
  void AddCandidates(const MemberSearchIndex& index, size_t limit,
                     std::vector<uint64_t>& bits) const override {
    index.AddCandidates(MemberSearchIndex::kKeypadInitials, needle_, limit, bits);
    index.AddCandidates(MemberSearchIndex::kKeypadPinyin, secondNeedle_, limit, bits);
  }

 private:
  CString secondKey_;
  SearchNeedle secondNeedle_;
};
// Uses the SIP code the index was built with; the search rebuilds the index when
// the tenant's code changes.
class FuzzyMemberNumFilter : public FilterMember {
 public:
  bool Match(const OrgMember& m, CString& text) const override;
  bool MatchAt(const MemberSearchIndex& index, size_t i, CString& text) const override;
  void AddCandidates(const MemberSearchIndex& index, size_t limit,
                     std::vector<uint64_t>& bits) const override {
    index.AddCandidates(MemberSearchIndex::kNumbers, needle_, limit, bits);
  }
};
class FullMemberNumFilter : public FilterMember {
 public:
  void SetKey(const CString& key, const CString& sipCode) override;
  bool IndexUsable() const override { return true; }  // tests the member itself
  bool Match(const OrgMember& m, CString& text) const override;

 private:
  CString secondKey_;
};

class FuzzyGroupNameFilter : public FilterGroup {
 public:
  bool Match(const GroupInfo& g, CString& text) const override;
  bool MatchPrepared(const GroupInfo& g, const PreparedRoom& p, CString& text) const override;
};
class FuzzyGroupPYFilter : public FilterGroup {
 public:
  bool Match(const GroupInfo& g, CString& text) const override;
  bool MatchPrepared(const GroupInfo& g, const PreparedRoom& p, CString& text) const override;
};
class FuzzyGroupPYHeadFilter : public FilterGroup {
 public:
  bool Match(const GroupInfo& g, CString& text) const override;
  bool MatchPrepared(const GroupInfo& g, const PreparedRoom& p, CString& text) const override;
};

class FuzzyPublicAccountNameFilter : public FilterPublicAccount {
 public:
  bool Match(const PublicAccountInfo& a, CString& text) const override;
};
class FuzzyPublicAccountPYFilter : public FilterPublicAccount {
 public:
  bool Match(const PublicAccountInfo& a, CString& text) const override;
};
class FuzzyPublicAccountPYHeadFilter : public FilterPublicAccount {
 public:
  bool Match(const PublicAccountInfo& a, CString& text) const override;
};
