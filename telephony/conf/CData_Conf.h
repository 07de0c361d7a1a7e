#pragma once
// The in-memory conference list. Contacts of members are looked up through the
// member finder when one is set (the organisation search). UI thread.
//
// The service lists an ended conference without its members (they have all left), so
// the list keeps, for each conference it holds, everyone it has seen in it with the
// chairman: an ended conference without members is given them, ready to be called
// again.

#include <functional>
#include <map>

#include "core/module/IModule.h"
#include "telephony/conf/IData_Conf.h"

class CData_Conf : public IData_Conf, public ModuleBase<CData_Conf> {
 public:
  void Add(ConfInfo info) override;
  int Find(const CString& key, CString& position) override;
  int Get(const CString& key, ConfInfo& out) override;
  int FindBySipAccount(const CString& conferenceId, CString& position) override;
  int FindBySerial(int32_t serialNumber, CString& position) override;
  void MergeQueryResult(const ConfQueryResult& result) override;
  void MergeAttributes(ConfInfo info) override;
  void Remove(const CString& key) override;
  void ReplaceAll(std::vector<ConfInfo> list) override;
  void GetAll(std::vector<ConfInfo>& out) override;
  ConfInfo* At(const CString& key) override;

  void SetMemberFinder(MemberFinder finder) override { finder_ = std::move(finder); }
  // Fills ContactId of every member the finder knows by SIP account.
  void LookUpContacts(ConfInfo& info) const;

  static bool IsOver(const ConfInfo& info) { return info.State == 3 || info.State == 4; }

 private:
  struct Roster {
    std::map<CString, ConfMember> members;  // by call number
    CString chairman;
  };
  void Remember(const ConfInfo& info);
  void FillEnded(ConfInfo& info) const;

  std::map<CString, ConfInfo> conferences_;
  std::map<CString, Roster> rosters_;  // by conference id
  MemberFinder finder_;
};
