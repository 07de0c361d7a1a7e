#pragma once
// The local search over data already on the client: organisation members, chat
// rooms and public accounts, by name, full pinyin, pinyin initials, keypad digits
// and numbers. No ranking: hits come in candidate order, the first matching filter
// gives the text, a candidate gives at most one hit and the walk stops once the
// request's hits reach its limit (a limit of 0 or less still gives one hit).
// Hits are appended to the caller's list. UI thread only; not re-entrant.

#include <vector>

#include "org/search/SearchHit.h"
#include "platform/base/CString.h"

class OrgMember;

// Filter bits of SearchMembers, tried in this order.
enum MemberFilter : int {
  kMemberByName = 0x1,
  kMemberByPinyin = 0x2,
  kMemberByInitials = 0x4,
  kMemberByKeypad = 0x8,
  kMemberByNumberPart = 0x10,
  kMemberByFullNumber = 0x20,
};

// Filter bits of SearchGroups and SearchPublicAccounts, tried in this order.
enum NameFilter : int {
  kByName = 0x1,
  kByPinyin = 0x2,
  kByInitials = 0x4,
};

// Source bits.
enum SearchSource : int {
  kSourceGroups = 0x1,          // SearchGroups; also public accounts
  kSourceOrganization = 0x2,    // SearchMembers; also public accounts
  kSourcePublicAccounts = 0x3,  // any of these bits: SearchPublicAccounts
};

class ISearch {
 public:
  virtual ~ISearch() = default;

  // Members of the organisation tree that belong to a department, in member-id
  // order. The key is upper-cased and its spaces removed.
  virtual void SearchMembers(CString key, std::vector<SearchHit>& out, int limit, int filters,
                             int sources) = 0;
  // Chat rooms of the room store, in the store's order. The key is upper-cased;
  // spaces are kept.
  virtual void SearchGroups(CString key, std::vector<SearchHit>& out, int limit, int filters,
                            int sources) = 0;
  // The member whose short mobile or one of whose numbers equals the number (or
  // the tenant's SIP code followed by it); null when there is none.
  virtual const OrgMember* FindMemberByNumber(const CString& number) = 0;
  // Public accounts in the account list's order. The key is upper-cased and its
  // spaces removed.
  virtual void SearchPublicAccounts(CString key, std::vector<SearchHit>& out, int limit,
                                    int filters, int sources) = 0;
};
