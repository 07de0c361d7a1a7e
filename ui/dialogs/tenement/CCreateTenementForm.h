#pragma once
// Team registration: for a user who belongs to no team (tenant) a reminder, the
// creation page (the team's name) and the invitation page, which opens the server's
// management page for inviting colleagues in the browser. At most one exists; it
// deletes itself when closed. UI thread; answers after it closed are dropped.

#include <memory>

#include "platform/skin/Dialog.h"

class IProto_Org;
class ICtrl_UserSession;

class CCreateTenementForm : public CDialog {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiCreateTenement";
  enum Mode { kRemind = 0, kCreate = 1, kInvite = 2 };

  // Restores an open window (its page unchanged), else opens one with the page.
  static void ShowCreateTenementForm(HWND parent, int mode);
  static CCreateTenementForm* Existing();
  // The team name is refused when it holds < > ' " & \ or /.
  static bool IsValidTeamName(const CString& name);

  CCreateTenementForm(HWND parent, int mode);
  ~CCreateTenementForm() override;
  ISkinObjResBase* Element(const CString& page, const CString& name) const;
  ISkinObjResBase* Page(const CString& name) const;
  void ShowPage(int mode);
  // The creation page's confirm (OnCreate is the window's creation step).
  void OnCreateTeam();
  void OnInvite();
  void CloseForm();

  void OnCreated(bool ok, const CString& tenantName, const CString& tenantId = CString());
  // Whether this user created the team with the id (here, in this profile): only its
  // creator is asked to invite members at login.
  static bool CreatedByUser(const CString& tenantId);
  static void RememberCreatedByUser(const CString& tenantId);
  void OnLink(bool ok, const CString& url);

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnClick(ISkinObjResBase* element);
  void OnLogout(int reason);
  void Warn(const CString& text);

  int mode_;
  bool closing_ = false;
  std::shared_ptr<CCreateTenementForm*> alive_;
  IProto_Org* org_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* min_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* remind_ = nullptr;
  ISkinObjResBase* create_ = nullptr;
  ISkinObjResBase* invite_ = nullptr;
  ISkinObjResBase* warning_ = nullptr;
  ISkinObjResBase* createError_ = nullptr;
  ISkinObjResBase* service_ = nullptr;
  ISkinObjResBase* name_ = nullptr;
  ISkinObjResBase* inviteError_ = nullptr;
  ISkinObjResBase* describe_ = nullptr;
};
