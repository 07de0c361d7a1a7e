/*
 * Tests one member, chat room or public account against the request's key and hands back the
 * stored text that matched, not its prepared form. Each test upper-cases the candidate's text, or
 * maps it to keypad digits, and looks for the key as it was given, so SetKey must come first with
 * a key prepared the same way. Members can also be answered from the member index and rooms from a
 * PreparedRoom; those paths must give the same answer as the direct one. A failed match leaves the
 * text untouched.
 */
#include "org/search/SearchFilters.h"

#include "org/search/SearchText.h"

namespace {

// The first entry whose prepared form contains the key.
template <class List, class Prepare>
bool FirstEntry(const List& entries, const CString& key, Prepare prepare, CString& text) {
  // Stored order decides: with several matching entries the first is reported. An empty key is
  // contained in any text, so it yields the first entry, while an empty list never matches.
  for (const CString& entry : entries) {
    if (Contains(prepare(entry), key)) {
      text = entry;
      return true;
    }
  }
  return false;
}

bool NameContains(const CString& name, const CString& key, CString& text) {
  if (!Contains(SearchUpper(name), key)) return false;
  text = name;
  return true;
}

}  // namespace

bool FuzzyMemberNameFilter::Match(const OrgMember& m, CString& text) const {
  return NameContains(m.NickName(), key_, text);
}

bool FuzzyMemberPYFFilter::Match(const OrgMember& m, CString& text) const {
  return FirstEntry(m.PyFull(), key_, SearchUpperNoSpaces, text);
}

bool FuzzyMemberPYHeadFilter::Match(const OrgMember& m, CString& text) const {
  return FirstEntry(m.PyHead(), key_, SearchUpperNoSpaces, text);
}

bool FuzzyMemberNameFilter::MatchAt(const MemberSearchIndex& index, size_t i, CString& text) const {
  // Only for a member the index does not mark as changed; a marked one has stale prepared forms
  // and goes through Match.
  if (index.FindEntry(MemberSearchIndex::kName, i, needle_) < 0) return false;
  text = index.MemberAt(i).NickName();
  return true;
}

bool FuzzyMemberPYFFilter::MatchAt(const MemberSearchIndex& index, size_t i, CString& text) const {
  const int entry = index.FindEntry(MemberSearchIndex::kPinyin, i, needle_);
  if (entry < 0) return false;
  // FindEntry counts entries in the order of the member's own list, so its result picks the stored
  // spelling directly.
  text = index.MemberAt(i).PyFull()[entry];
  return true;
}

bool FuzzyMemberPYHeadFilter::MatchAt(const MemberSearchIndex& index, size_t i,
                                      CString& text) const {
  const int entry = index.FindEntry(MemberSearchIndex::kInitials, i, needle_);
  if (entry < 0) return false;
  text = index.MemberAt(i).PyHead()[entry];
  return true;
}

void FuzzyMemberT9Filter::SetKey(const CString& key, const CString& sipCode) {
  FilterMember::SetKey(key, sipCode);
  // The space ties the key to a syllable start: ZHANG WEI reads " 94264 934", so key 934 is found
  // as " 934", while 264, inside the first syllable, is not.
  secondKey_ = CString(u" ") + key;
  secondNeedle_ = MemberSearchIndex::MakeNeedle(secondKey_);
}

bool FuzzyMemberT9Filter::MatchAt(const MemberSearchIndex& index, size_t i, CString& text) const {
  // Initials come before full pinyin, as in Match, so a member matching both ways reports its
  // initials on either path.
  int entry = index.FindEntry(MemberSearchIndex::kKeypadInitials, i, needle_);
  if (entry >= 0) {
    text = index.MemberAt(i).PyHead()[entry];
    return true;
  }
  entry = index.FindEntry(MemberSearchIndex::kKeypadPinyin, i, secondNeedle_);
  if (entry < 0) return false;
  text = index.MemberAt(i).PyFull()[entry];
  return true;
}

bool FuzzyMemberNumFilter::MatchAt(const MemberSearchIndex& index, size_t i, CString& text) const {
  const int entry = index.FindEntry(MemberSearchIndex::kNumbers, i, needle_);
  if (entry < 0) return false;
  const OrgMember& m = index.MemberAt(i);
  // Entry 0 is the short mobile and the numbers follow, so entry 3 is Tels()[2].
  if (entry == 0) {
    text = m.ShortMobile();
  } else {
    const TelEntry& tel = m.Tels()[entry - 1];
    text = tel.Kind == kTelWorkPager ? WithoutSipCode(tel.Number, sipCode_) : tel.Number;
  }
  return true;
}

bool FuzzyMemberT9Filter::Match(const OrgMember& m, CString& text) const {
  // Spaces go before the mapping, so initials "Z W" read 99 and a key may run across them.
  auto head = [](const CString& e) { return KeypadDigits(SearchUpperNoSpaces(e)); };
  if (FirstEntry(m.PyHead(), key_, head, text)) return true;
  auto full = [](const CString& e) { return KeypadDigits(CString(u" ") + SearchUpper(e)); };
  return FirstEntry(m.PyFull(), secondKey_, full, text);
}

bool FuzzyMemberNumFilter::Match(const OrgMember& m, CString& text) const {
  if (Contains(m.ShortMobile(), key_)) {
    text = m.ShortMobile();
    return true;
  }
  for (const TelEntry& tel : m.Tels()) {
    // The code is taken off before the test: with code 8001, pager number 80011234 is searched and
    // reported as 1234.
    const CString number =
        tel.Kind == kTelWorkPager ? WithoutSipCode(tel.Number, sipCode_) : tel.Number;
    if (Contains(number, key_)) {
      text = number;
      return true;
    }
  }
  return false;
}

void FullMemberNumFilter::SetKey(const CString& key, const CString& sipCode) {
  FilterMember::SetKey(key, sipCode);
  secondKey_ = sipCode + key;
}

bool FullMemberNumFilter::Match(const OrgMember& m, CString& text) const {
  // An empty number would equal every missing short mobile.
  if (key_.IsEmpty()) return false;
  if (m.ShortMobile() == key_) {
    text.Empty();
    return true;
  }
  for (const TelEntry& tel : m.Tels()) {
    // With code 8001, key 1234 equals a stored 1234 or 80011234, and both report 1234. A short
    // mobile match reports an empty text instead.
    if (tel.Number == key_ || tel.Number == secondKey_) {
      text = key_;
      return true;
    }
  }
  return false;
}

bool FuzzyGroupNameFilter::Match(const GroupInfo& g, CString& text) const {
  return NameContains(g.Subject, key_, text);
}

bool FuzzyGroupPYFilter::Match(const GroupInfo& g, CString& text) const {
  // Spaces stay in room entries, and PreparedRoom::From must prepare them alike or the two paths
  // would differ.
  return FirstEntry(g.PyFull, key_, SearchUpper, text);
}

bool FuzzyGroupPYHeadFilter::Match(const GroupInfo& g, CString& text) const {
  return FirstEntry(g.PyHead, key_, SearchUpper, text);
}

bool FuzzyPublicAccountNameFilter::Match(const PublicAccountInfo& a, CString& text) const {
  return NameContains(a.Name, key_, text);
}

bool FuzzyPublicAccountPYFilter::Match(const PublicAccountInfo& a, CString& text) const {
  return FirstEntry(a.PyFull, key_, SearchUpperNoSpaces, text);
}

bool FuzzyPublicAccountPYHeadFilter::Match(const PublicAccountInfo& a, CString& text) const {
  return FirstEntry(a.PyHead, key_, SearchUpperNoSpaces, text);
}

PreparedRoom PreparedRoom::From(const GroupInfo& room) {
  PreparedRoom p;
  p.Subject = SearchUpper(room.Subject);
  // One prepared entry for each stored one, in the same order: FirstPrepared pairs them by
  // position.
  for (const CString& e : room.PyFull) p.PyFull.push_back(SearchUpper(e));
  for (const CString& e : room.PyHead) p.PyHead.push_back(SearchUpper(e));
  return p;
}

namespace {

bool FirstPrepared(const std::vector<CString>& prepared, const std::vector<CString>& stored,
                   const CString& key, CString& text) {
  // Ending at the shorter list keeps stored[i] in range if the lists differ in length.
  for (size_t i = 0; i < prepared.size() && i < stored.size(); ++i) {
    if (Contains(prepared[i], key)) {
      text = stored[i];
      return true;
    }
  }
  return false;
}

}  // namespace

bool FuzzyGroupNameFilter::MatchPrepared(const GroupInfo& g, const PreparedRoom& p,
                                         CString& text) const {
  if (!Contains(p.Subject, key_)) return false;
  text = g.Subject;
  return true;
}

bool FuzzyGroupPYFilter::MatchPrepared(const GroupInfo& g, const PreparedRoom& p,
                                       CString& text) const {
  return FirstPrepared(p.PyFull, g.PyFull, key_, text);
}

bool FuzzyGroupPYHeadFilter::MatchPrepared(const GroupInfo& g, const PreparedRoom& p,
                                           CString& text) const {
  return FirstPrepared(p.PyHead, g.PyHead, key_, text);
}
