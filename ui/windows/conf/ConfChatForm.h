#pragma once
// The running-conference window: the chairman at the top, every other member in a list
// with his connection state, and the conference's controls. The chairman hangs up,
// calls again, mutes or removes members, adds members and ends the conference for
// everyone; every participant leaves, mutes and hangs up his own line. One window per
// SIP dialog id of the conference call (-1: the user was reached on another number and
// this client has no call). It deletes itself when closed. UI thread.

#include <map>

#include "core/module/AsyContext.h"
#include "platform/skin/Dialog.h"
#include "session/records/ConfInfo.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/windows/conf/ConfRecords.h"

class ICtrl_UserSession;
class IData_Conf;
struct ConfCodeResult;

class CConfChatForm : public CDialog, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiConfChat";

  // A member as the window shows it.
  struct MemberRecord {
    CString jid;
    CString name;
    CString callNumber;
    CString sipAccount;
    int role = 0;  // 0 listens only, 1 may speak, 2 chairman
    int participatorId = 0;
    int state = 1;  // 1 not connected, 2 connecting, 3 connected, 5 removed
  };

  static CConfChatForm* ShowConfChatForm(const CString& callerText, int dlgId);
  // Null also when its window no longer exists.
  static CConfChatForm* FindConfChatForm(int dlgId);
  static CConfChatForm* FindConfChatFormByKey(const CString& confKey);
  static void SetConfKey(CConfChatForm* form, const CString& confKey);
  static void GetConfMembersListAck(CConfChatForm* form, const CString& confKey);
  static void OnMemberStateChanged(const CString& confKey, const ConfMember& member, int state);
  static bool IsInConferenceElsewhere(CConfChatForm* form, const CString& number);
  static void MarkMyLineHeld(CConfChatForm* form);
  static void MarkMyLineResumed(CConfChatForm* form);
  static void CloseForm(CConfChatForm* form);
  // Every open window by dialog id.
  static const std::map<int, CConfChatForm*>& Forms();

  int DlgId() const { return dlgId_; }
  const ConfBrief& Conference() const { return conference_; }
  bool IsHost() const { return host_; }
  const std::map<CString, MemberRecord>& Members() const { return members_; }
  ISkinObjResBase* Element(const CString& name) const;

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  CConfChatForm(int dlgId, const CString& callerText);
  ~CConfChatForm() override;
  void OnLogout(int reason);
  void Refresh(const CString& confKey);
  void FillAdmin(const MemberRecord& record);
  void AddRow(const MemberRecord& record);
  void UpdateMember(const MemberRecord& record);
  void SetAdminButtons(bool hangUp, bool call, bool mute);
  void OnClick(ISkinObjResBase* element);
  void OnRowButton(const DUINotify* notify);
  void OnAskLeave();
  void OnAdd();
  void OnFinish();
  static void OnFinished(HWND window, AsyContext* context, const ConfCodeResult* answer);
  static void OnModified(HWND window, AsyContext* context, const ConfCodeResult* answer);
  void Close(bool hangUp);
  void MarkLine(bool held);

  int dlgId_;
  CString callerText_;
  std::map<CString, MemberRecord> members_;  // by call number
  ConfBrief conference_;
  bool host_ = false;
  ICtrl_UserSession* session_ = nullptr;
  IData_Conf* data_ = nullptr;
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* name_ = nullptr;
  ISkinObjResBase* describe_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* min_ = nullptr;
  ISkinObjResBase* add_ = nullptr;
  ISkinObjResBase* admin_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* finish_ = nullptr;
  ISkinObjResBase* adminName_ = nullptr;
  ISkinObjResBase* adminPhone_ = nullptr;
  ISkinObjResBase* adminMute_ = nullptr;
  ISkinObjResBase* adminHangUp_ = nullptr;
  ISkinObjResBase* adminCall_ = nullptr;
};
