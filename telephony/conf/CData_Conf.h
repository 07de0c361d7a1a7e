#pragma once
// The in-memory conference list. Contacts of members are looked up through the
// member finder when one is set (the organisation search). UI thread.

#include <functional>
#include <map>

#include "core/module/IModule.h"
#include "telephony/conf/IData_Conf.h"

class CData_Conf : public IData_Conf, public ModuleBase<CData_Conf> {
 public:
  // Number -> the organisation member's identifier, empty when none.
  using MemberFinder = std::function<CString(const CString& number)>;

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

  void SetMemberFinder(MemberFinder finder) { finder_ = std::move(finder); }
  // Fills ContactId of every member the finder knows by SIP account.
  void LookUpContacts(ConfInfo& info) const;

  static bool IsOver(const ConfInfo& info) { return info.State == 3 || info.State == 4; }

 private:
  std::map<CString, ConfInfo> conferences_;
  MemberFinder finder_;
};
