/*
 * Runs the team registration window from the reminder through creating a team to inviting members.
 * A confirmed name goes to the server through org_, and the answer comes back through Sink to
 * OnCreated, which shows the invitation page; its confirm asks for a link that OnLink opens before
 * closing the window. Requests carry a Guard instead of the form's address, so an answer can find
 * out that the form has closed. CloseForm is the common way out for the buttons, Escape, WM_CLOSE
 * and a logout.
 */
#include "ui/dialogs/tenement/CCreateTenementForm.h"

#include <QTimer>

#include "core/config/IConfig.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/proto/IProto_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/dialogs/login/WebPages.h"

namespace {

// Set by the constructor and cleared by CloseForm or the destructor, both only while it still
// names that same form, so an old form cannot clear the pointer to a newer one.
CCreateTenementForm* g_tenementForm = nullptr;

// Travels with a request as its context. It holds the form's shared cell weakly, and the cell
// holds the plain form pointer, so a waiting request does not keep the form alive.
struct Guard : AsyContext {
  explicit Guard(std::weak_ptr<CCreateTenementForm*> form) : form(std::move(form)) {}
  std::weak_ptr<CCreateTenementForm*> form;
};

CCreateTenementForm* Alive(AsyContext* context) {
  auto* guard = dynamic_cast<Guard*>(context);
  if (!guard) return nullptr;
  // Two cases count as closed: the cell is gone with its form, or it is still there but CloseForm
  // has emptied it.
  auto alive = guard->form.lock();
  return alive ? *alive : nullptr;
}

// Has no state and lives as long as the program, so the delegates given to a request stay valid
// after the form is deleted.
struct Sink {
  void OnCreated(AsyContext* context, const OrgTenementResult* r) {
    CCreateTenementForm* form = Alive(context);
    if (form && r) form->OnCreated(r->Code == 0 && r->Tenement.Valid, r->Tenement.Name, r->Tenement.Id);
  }
  void OnLink(AsyContext* context, const OrgUrlResult* r) {
    CCreateTenementForm* form = Alive(context);
    // A successful code with an empty address counts as a failure, so the form shows an error
    // rather than opening nothing.
    if (form && r) form->OnLink(r->Code == 0 && !r->Url.IsEmpty(), r->Url);
  }
};
Sink g_tenementSink;

constexpr char16_t kCreatedTenementKey[] = u"CreatedTenement";

IniFile* UserConfig() {
  IConfig* config = GetModule<IConfig>();
  return config ? config->GetUserConfig() : nullptr;
}

CString InviteText(const CString& name) {
  return CString::Formatted(u"已成功创建“%s”团队，马上邀请您的团队成员加入吧。", name);
}

}  // namespace

void CCreateTenementForm::ShowCreateTenementForm(HWND parent, int mode) {
  // The pointer alone is not enough: the constructor sets it before the window exists.
  if (g_tenementForm && IsWindow(g_tenementForm->GetSafeHwnd())) {
    g_tenementForm->ShowWindow(SW_RESTORE);
    g_tenementForm->SetForegroundWindow();
    return;
  }
  auto* form = new CCreateTenementForm(parent, mode);
  // On failure the form is deleted here, and its destructor takes back the logout connection and
  // the global pointer. Once shown, the form belongs to itself and ends through CloseForm.
  if (!form->Create(kTemplateId, parent)) {
    delete form;
    return;
  }
  form->ShowWindow(SW_SHOW);
  form->SetForegroundWindow();
}

CCreateTenementForm* CCreateTenementForm::Existing() { return g_tenementForm; }

void CCreateTenementForm::RememberCreatedByUser(const CString& tenantId) {
  if (IniFile* config = UserConfig(); config && !tenantId.IsEmpty()) {
    config->SetString(kCreatedTenementKey, tenantId);
  }
}

bool CCreateTenementForm::CreatedByUser(const CString& tenantId) {
  IniFile* config = UserConfig();
  return config && !tenantId.IsEmpty() && config->GetString(kCreatedTenementKey, u"") == tenantId;
}

// An empty name passes here, as OnCreateTeam tests for that separately. "R&D" is refused, "Team-1"
// is accepted.
bool CCreateTenementForm::IsValidTeamName(const CString& name) {
  for (int i = 0; i < name.GetLength(); ++i) {
    switch (name[i]) {
      case u'<': case u'>': case u'\'': case u'"': case u'&': case u'\\': case u'/':
        return false;
      default:
        break;
    }
  }
  return true;
}

CCreateTenementForm::CCreateTenementForm(HWND parent, int mode)
    : CDialog(kTemplateId, parent), mode_(mode), alive_(std::make_shared<CCreateTenementForm*>(this)) {
  g_tenementForm = this;
  org_ = GetModule<IProto_Org>();
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CCreateTenementForm::OnLogout));
}

CCreateTenementForm::~CCreateTenementForm() {
  *alive_ = nullptr;
  // The delegate holds a plain pointer to this form, so a logout after the deletion would call
  // into freed memory without this.
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CCreateTenementForm::OnLogout));
  if (g_tenementForm == this) g_tenementForm = nullptr;
  DestroyWindow();
}

ISkinObjResBase* CCreateTenementForm::Page(const CString& name) const {
  return DuiFindChild(DuiFindChild(DuiFindChild(root_, u"UifBack", false), u"UifContent", false), name, false);
}

ISkinObjResBase* CCreateTenementForm::Element(const CString& page, const CString& name) const {
  return DuiFindChild(Page(page), name, true);
}

// Keeps the elements that later code fills, shows or compares by pointer in OnClick. Without a
// skin form it returns -1 before any lookup.
int CCreateTenementForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  ISkinObjResBase* title = DuiFindChild(DuiFindChild(root_, u"UifBack", false), u"UifTitle", false);
  ISkinObjResBase* menu = DuiFindChild(title, u"UifSysMenu", false);
  min_ = DuiFindChild(menu, u"BtnMin", false);
  close_ = DuiFindChild(menu, u"BtnClose", false);
  remind_ = Page(u"UifRemind");
  create_ = Page(u"UifCreate");
  invite_ = Page(u"UifInvite");
  warning_ = DuiFindChild(create_, u"StaWarning", false);
  createError_ = DuiFindChild(create_, u"StaError", false);
  service_ = DuiFindChild(create_, u"StaService", true);
  name_ = DuiFindChild(create_, u"EdtName", false);
  inviteError_ = DuiFindChild(invite_, u"StaError", false);
  describe_ = DuiFindChild(invite_, u"StaDescribe", false);
  return 0;
}

BOOL CCreateTenementForm::OnInitDialog() {
  // Opened directly on the invitation page, there is no creation answer to supply the team's name,
  // so it comes from the session. Otherwise OnCreated sets this text.
  if (mode_ == kInvite) {
    IData_UserSession* data = GetModule<IData_UserSession>();
    DuiSetText(describe_, InviteText(data ? data->GetTenementInfo().Name : CString()));
  }
  ShowPage(mode_);
  SetIconFromSkin(u"app_icon");
  SetWindowText(u"团队注册");
  CenterWindow();
  return TRUE;
}

// A mode outside the three hides every page. mode_ is not updated and keeps the page the form was
// opened with.
void CCreateTenementForm::ShowPage(int mode) {
  DuiSetVisible(remind_, mode == kRemind);
  DuiSetVisible(create_, mode == kCreate);
  DuiSetVisible(invite_, mode == kInvite);
  if (mode == kCreate) DuiSetFocus(name_);
}

// The creation page has two message labels, and showing one hides the other: this one for local
// checks, createError_ for a refusal by the server.
void CCreateTenementForm::Warn(const CString& text) {
  DuiSetText(warning_, text);
  DuiSetVisible(warning_, true);
  DuiSetVisible(createError_, false);
}

void CCreateTenementForm::OnCreateTeam() {
  const CString name = DuiGetText(name_);
  CString error;
  if (name.IsEmpty()) error = u"团队名不能为空，请重新输出";
  else if (name.Find(u'<') >= 0 || !IsValidTeamName(name)) error = u"团队名无效，请重新输出";
  if (!error.IsEmpty()) {
    Warn(error);
    DuiSetFocus(name_);
    // With the refused name selected, the next typing replaces it.
    DuiSelectAll(name_);
    return;
  }
  if (!session_ || !session_->IsConnected() || !org_) {
    Warn(u"网络出错，请稍后再试");
    return;
  }
  // The protocol layer escapes the name into the request.
  org_->CreateTenement(name, ResultDelegate(&g_tenementSink, &Sink::OnCreated), new Guard(alive_));
}

void CCreateTenementForm::OnCreated(bool ok, const CString& tenantName, const CString& tenantId) {
  if (!ok) {
    DuiSetVisible(warning_, false);
    DuiSetVisible(createError_, true);
    return;
  }
  RememberCreatedByUser(tenantId);
  if (ICtrl_Org* ctrl = GetModule<ICtrl_Org>()) ctrl->TryUpdateOrg();
  DuiSetText(describe_, InviteText(tenantName));
  ShowPage(kInvite);
}

void CCreateTenementForm::OnInvite() {
  if (!session_ || !session_->IsConnected() || !org_) {
    DuiSetText(inviteError_, u"网络出错，请稍后再试");
    DuiSetVisible(inviteError_, true);
    return;
  }
  org_->ExternalLinkCMS(u"orgManage", ResultDelegate(&g_tenementSink, &Sink::OnLink), new Guard(alive_));
}

void CCreateTenementForm::OnLink(bool ok, const CString& url) {
  if (!ok) {
    DuiSetText(inviteError_, u"邀请成员失败，请稍后再试");
    DuiSetVisible(inviteError_, true);
    return;
  }
  OpenServerWebPage(url);
  CloseForm();
}

void CCreateTenementForm::CloseForm() {
  // Makes closing happen once, even if a logout or WM_CLOSE arrives while it is under way.
  if (closing_) return;
  closing_ = true;
  *alive_ = nullptr;
  if (g_tenementForm == this) g_tenementForm = nullptr;
  OnCancel();
  // The form deletes itself here, so neither this method nor its callers may touch members
  // afterwards.
  DestroyAndDelete();
}

void CCreateTenementForm::OnLogout(int) { CloseForm(); }

void CCreateTenementForm::OnClick(ISkinObjResBase* element) {
  // Also needed for the comparisons below: a null element would equal a close_ that was not found
  // and close the form.
  if (!element) return;
  if (element == close_ || DuiGetName(element) == u"BtnCancel") {
    CloseForm();
  } else if (element == min_) {
    ShowWindow(SW_MINIMIZE);
  } else if (element == DuiFindChild(remind_, u"BtnConfirm", true)) {
    ShowPage(kCreate);
  } else if (element == DuiFindChild(create_, u"BtnConfirm", true)) {
    OnCreateTeam();
  } else if (element == service_) {
    OpenConfiguredWebPage(u"web.customerService.url");
  } else if (element == DuiFindChild(invite_, u"BtnConfirm", true)) {
    OnInvite();
  }
}

BOOL CCreateTenementForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    CloseForm();
    return TRUE;
  }
  if (msg->wParam == VK_RETURN) {
    for (ISkinObjResBase* page : {remind_, create_, invite_}) {
      ISkinObjResBase* confirm = DuiFindChild(page, u"BtnConfirm", true);
      if (DuiIsVisible(page) && DuiIsEnabled(confirm)) {
        OnClick(confirm);
        // The click may have switched pages: confirming the reminder shows the creation page, and
        // without the break the same key press would go on to submit its still empty name.
        break;
      }
    }
    return TRUE;
  }
  return FALSE;
}

LRESULT CCreateTenementForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_LBUTTONUP:
      OnClick(reinterpret_cast<ISkinObjResBase*>(wParam));
      return 0;
    case WM_CLOSE:
      CloseForm();
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
