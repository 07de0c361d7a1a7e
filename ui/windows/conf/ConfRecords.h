#pragma once
// The records the conference windows hand each other: a member as the windows list
// it, the small conference record they copy, the member number being edited, the row
// key of a member, and the conferences this client has started. UI thread.

#include <vector>

#include "platform/base/CString.h"

struct ConfMemberEntry {
  CString jid;        // empty for a number that belongs to nobody in the directory
  CString name;
  CString phone;      // the number the member is called by, always in full form
  CString extension;  // not stripped; empty when the member has none
  int kind = 1;       // 2 the host (chairman), 1 any other member
};
using ConfMemberList = std::vector<ConfMemberEntry>;

struct ConfBrief {
  CString key;  // the conference's key in the conference data
  int serialNumber = 0;
  CString conferenceId;
  int type = 0;
  int option = 0;
  CString subject;
  CString chairmanNumber;
  CString timeText;  // "%04d-%02d-%02d  %02d:%02d"
  CString extra;
};

// The member whose number the number editor changes.
struct ConfNumberEdit {
  CString jid;
  CString name;
  CString phone;  // full form; on OK the chosen number
  std::vector<CString> usedNumbers;
};

// A member's row key: JID "~" short number, or the number alone without a JID.
CString MemberKey(const CString& jid, const CString& phone);
// Splits a row key at its first "~"; without one the JID is empty.
void SplitMemberKey(const CString& key, CString& jid, CString& number);

// The conferences started from this client, by serial number (kept for the run).
void AddStartedConference(int serialNumber);
bool IsStartedConference(int serialNumber);
void RemoveStartedConference(int serialNumber);
const std::vector<int>& StartedConferences();

// The JID of the logged-in user (empty before the directory knows it).
CString ConfOwnJid();
// A directory member's name; empty for someone not in the directory.
CString ConfMemberName(const CString& jid);
