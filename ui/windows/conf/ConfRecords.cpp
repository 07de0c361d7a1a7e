/*
 * Builds and splits the row keys, keeps the list of started conferences, and looks names up in the
 * directory.
 */
#include "ui/windows/conf/ConfRecords.h"

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/records/Contact.h"
#include "ui/shell/common/DisplayHelpers.h"

namespace {
// Created on first use and shared by the four functions for started conferences.
std::vector<int>& Started() {
  static std::vector<int> started;
  return started;
}
}  // namespace

// JID "li" with short number 8001 gives "li~8001"; without a JID the phone stays unshortened.
CString MemberKey(const CString& jid, const CString& phone) {
  if (jid.IsEmpty()) return phone;
  return jid + u"~" + ToShortExtension(phone, jid);
}

// The number comes back as stored, so a caller needing the full form must expand it.
void SplitMemberKey(const CString& key, CString& jid, CString& number) {
  const int at = key.Find(u"~");
  if (at < 0) {
    jid.Empty();
    number = key;
    return;
  }
  jid = key.Left(at);
  number = key.Mid(at + 1);
}

void AddStartedConference(int serialNumber) {
  // Duplicates are kept out, so one removal forgets the number.
  if (!IsStartedConference(serialNumber)) Started().push_back(serialNumber);
}

bool IsStartedConference(int serialNumber) {
  return std::find(Started().begin(), Started().end(), serialNumber) != Started().end();
}

void RemoveStartedConference(int serialNumber) {
  auto it = std::find(Started().begin(), Started().end(), serialNumber);
  if (it != Started().end()) Started().erase(it);
}

const std::vector<int>& StartedConferences() { return Started(); }

CString ConfOwnJid() {
  auto* org = GetModule<ICtrl_Org>();
  return org ? org->GetMyJid() : CString();
}

CString ConfMemberName(const CString& jid) {
  auto* org = GetModule<ICtrl_Org>();
  const OrgMember* member = org && !jid.IsEmpty() ? org->GetMember(jid) : nullptr;
  if (!member) return CString();
  return GetDisplayName(jid);
}
