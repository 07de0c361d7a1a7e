#pragma once
// The conference preparation window: the host (chairman) and the members with their
// numbers, the subject, adding and removing members and changing the number a member is
// called by; starting asks the service to create the conference, which then calls
// everyone in. Mode 0 composes a new conference, mode 1 shows a past one (restart),
// mode 2 a running one whose window is not open (rejoin). One window at a time; it
// deletes itself when closed. UI thread.

#include "core/module/AsyContext.h"
#include "platform/skin/Dialog.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/windows/conf/ConfRecords.h"

class ICtrl_UserSession;
struct ConfCreateResult;

class CConfPrepareForm : public CDialog, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiConfPrepare";
  static constexpr int kMemberLimit = 60;

  static CConfPrepareForm* ShowConfPrepareForm(int mode);
  static CConfPrepareForm* Existing();
  static void SetMembers(CConfPrepareForm* form, const ConfMemberList& list);
  static void SetConfKey(CConfPrepareForm* form, const CString& key);
  static void SetTitle(CConfPrepareForm* form, const CString& text);

  int Mode() const { return mode_; }
  const CString& HostJid() const { return hostJid_; }
  const CString& ConfKey() const { return confKey_; }
  ConfBrief& Settings() { return settings_; }
  ConfMemberList Collect() const;
  ISkinObjResBase* Element(const CString& name) const;

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  explicit CConfPrepareForm(int mode);
  ~CConfPrepareForm() override;
  void OnLogout(int reason);
  void Close();
  // Members added or a subject of the user's own in a new conference.
  bool HasEnteredInput() const;
  CString DefaultSubject() const;
  void ApplyMode();
  void CheckLimit(bool tell);
  void OnClick(ISkinObjResBase* element);
  void OnRowButton(const DUINotify* notify);
  void EditTitle();
  // Ends the subject's edit: its text becomes the subject when kept.
  void EndTitleEdit(bool keep);
  void OnAdd();
  void OnStart();
  void OnRestart();
  void OnRejoin();
  void ChangeNumber(ISkinObjResBase* row);
  static void OnCreated(HWND window, AsyContext* context, const ConfCreateResult* result);

  int mode_;
  CString hostJid_;
  CString confKey_;
  ConfBrief settings_;
  ICtrl_UserSession* session_ = nullptr;
  ISkinObjResBase* root_ = nullptr;
  bool editingTitle_ = false;
};
