#pragma once
// One public account. Plain value.

#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"

struct PublicAccountInfo {
  CString Jid;
  CString Name;
  CString Icon;
  CString Description;
  CString Type;  // "system", "company", ...
  int32_t IsInteractive = 0;
  int32_t IsPresenceEnabled = 0;
  Poco::LocalDateTime CreationDate;
  Poco::LocalDateTime ModificationDate;
  std::vector<CString> Admins;
  std::vector<CString> SupportAssociates;
  std::vector<CString> PyFull;  // pinyin of the name
  std::vector<CString> PyHead;

  bool IsAdmin(const CString& jid) const;
  bool IsSupportAssociate(const CString& jid) const;
  // Remove the first equal entry; false when there is none.
  bool RemoveAdmin(const CString& jid);
  bool RemoveSupportAssociate(const CString& jid);
};

// Account order of the lists: "system" accounts, then "company" accounts, then
// any other type; within that, by the first PyHead text upper-cased, letters and
// digits before other characters.
bool PublicAccountLess(const PublicAccountInfo& a, const PublicAccountInfo& b);
