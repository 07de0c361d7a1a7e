/*
 * Runs the settings page inside the main window: it loads the stored choices into the controls,
 * handles their clicks and shows the results of the requests they start. A click goes through
 * OnClick to a handler, which changes the session globals, saves their group and queues a short
 * tip. Server answers come back through free functions that look the page up again, since it may
 * be gone by then. The main window supplies the elements and the timer, so it must outlive the
 * page.
 */
#include "ui/shell/mainwindow/SettingsPage.h"

#include <QUrl>

#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/proto/IProto_Org.h"
#include "org/proto/OrgProtoRecords.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "org/subscribe/IProto_Subscribe.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebEngine.h"
#include "session/loginweb/IProto_LoginWeb.h"
#include "session/records/TenementInfo.h"
#include "session/update/IUpdate.h"
#include "session/usersession/IData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/call/IProto_Call.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/common/AutoStart.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/ChatHooks.h"
#include "ui/shell/mainwindow/SettingsHooks.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {
// The page that answers and the update sink are passed to; set by the constructor and null once
// that page is destroyed.
SettingsPage* g_page = nullptr;

// Saves from the session globals, so a caller must store the new value there first. Without a
// settings store the change stays in memory.
void SaveGroup(int group) {
  if (DataModule_IniConfig* store = DataModule_IniConfig::Instance()) store->SaveSettings(group, GetSessionGlobals());
}

// The agent bundle's controller comes first; the registered module is the fallback, and the result
// can be null.
ICtrl_Update* UpdateController() {
  AgentBundle* bundle = AgentBundle::Existing();
  if (bundle && bundle->update) return bundle->update;
  return GetModule<ICtrl_Update>();
}

// Answers arrive after the request; they reach the page only while it exists.
void OnPrivacyAnswer(void*, AsyContext*, const PrivacyConfig* answer) {
  if (SettingsPage* page = SettingsPage::Existing()) page->OnRemainingCallTime(answer);
}
// OpenWebAddress is static, so the login link and the invitation link below still open when the
// page has gone before the answer arrives.
void OnLoginUrlAnswer(void*, AsyContext*, const LinkResult* link) {
  if (link) SettingsPage::OpenWebAddress(link->Code, link->Url);
}
void OnInviteLinkAnswer(void*, AsyContext*, const OrgUrlResult* link) {
  if (link) SettingsPage::OpenWebAddress(link->Code, link->Url);
}
}  // namespace

SettingsPageHooks& GetSettingsPageHooks() {
  // Built at the first call, so other parts can fill their hooks before a page exists. Callers
  // share this one object.
  static SettingsPageHooks hooks;
  return hooks;
}

SettingsPage::SettingsPage(CDovraDlg* main) : main_(main) {
  g_page = this;
  if (auto* update = GetModule<ICtrl_Update>()) {
    // The sink captures nothing and finds the page at call time, while the delegate below is bound
    // to this object and has to be disconnected in the destructor.
    update->SetMainWindowSink([](bool available) {
      if (SettingsPage* page = SettingsPage::Existing()) page->ShowVersionInfo(available);
    });
  }
  if (auto* subscribe = GetModule<IProto_Subscribe>())
    subscribe->OnClientVersionUpdate.Connect(MakeDelegate(this, &SettingsPage::OnClientVersionPush));
}

SettingsPage::~SettingsPage() {
  if (auto* update = GetModule<ICtrl_Update>()) update->SetMainWindowSink(nullptr);
  if (auto* subscribe = GetModule<IProto_Subscribe>())
    subscribe->OnClientVersionUpdate.Disconnect(MakeDelegate(this, &SettingsPage::OnClientVersionPush));
  // Cleared only when it still points here, so a page constructed later stays registered.
  if (g_page == this) g_page = nullptr;
}

SettingsPage* SettingsPage::Existing() { return g_page; }

ISkinObjResBase* SettingsPage::E(const char16_t* name) const { return main_->Element(name); }

bool SettingsPage::InEnterprise() const {
  auto* data = GetModule<IData_UserSession>();
  return data && data->GetTenementInfo().Valid != 0;
}

void SettingsPage::EnableHookedButtons() {
  const SettingsPageHooks& hooks = GetSettingsPageHooks();
  // Hooks are tested at the moment of this call; one filled later leaves its button disabled until
  // the next call.
  DuiSetEnabled(E(u"SetUpBtnHotkey"), static_cast<bool>(hooks.showHotKeySettings));
  DuiSetEnabled(E(u"BtnCreateTenement"), static_cast<bool>(hooks.showCreateTenementForm));
  DuiSetEnabled(E(u"BtnFeedBack"), static_cast<bool>(GetChatHooks().showPublicChat));
  for (const char16_t* n : {u"SetUpBtnCallLength", u"SetUpBtnUpdateVersion", u"SetUpCkbAutoRun", u"SetUpCkbAutoLogin",
                            u"SetUpCkbPopupForm", u"AetUpRdbFlashHead", u"SetUpRdbPopupForm", u"BtnInviteUser",
                            u"BtnCmsLogin", u"SetUpCkbTopMost", u"SetUpBtnUpdateOrganization"}) {
    DuiSetEnabled(E(n), true);
  }
}

void SettingsPage::OfferTrayChoice(bool tray) {
  trayChoice_ = tray;
  DuiSetVisible(E(u"AetUpRdbFlashHead"), tray);
  DuiSetVisible(E(u"SetUpRdbPopupForm"), tray);
}

void SettingsPage::InitSettingsPage() {
  const SessionGlobals& g = GetSessionGlobals();
  // The auto-run box shows what IsAutoRun reports, not the AutoRun value in the globals.
  DuiSetCheckState(E(u"SetUpCkbAutoRun"), IsAutoRun() ? 1 : 0);
  DuiSetCheckState(E(u"SetUpCkbAutoLogin"), g.AutoLogin == 1 ? 1 : 0);
  DuiSetCheckState(E(u"SetUpCkbTopMost"), g.TopMost == 1 ? 1 : 0);
  // Type 3 ticks the pop-up box and its radio; any other value selects the flashing radio instead.
  DuiSetCheckState(E(u"SetUpCkbPopupForm"), g.MsgNotifyType == 3 ? 1 : 0);
  DuiSetCheckState(E(u"SetUpRdbPopupForm"), g.MsgNotifyType == 3 ? 1 : 0);
  DuiSetCheckState(E(u"AetUpRdbFlashHead"), g.MsgNotifyType == 3 ? 0 : 1);
  EnableHookedButtons();
  // Asked here first because QueryRemainingCallTime would open a message box for a user without an
  // enterprise, which must not happen just from loading the page.
  if (InEnterprise()) {
    QueryRemainingCallTime();
  } else {
    DuiSetText(E(u"StaLength"), u"0分钟");
  }
  // Must be set before the check starts, so that its answer updates the version text without
  // opening the update dialog.
  quietCheck_ = 1;
  if (ICtrl_Update* update = UpdateController()) update->CheckUpdate();
}

// Returns true when the element belongs to this page. Handlers read the check state as already
// changed by the click, so this must be called after the control has switched.
bool SettingsPage::OnClick(ISkinObjResBase* element) {
  if (!element) return false;
  using Handler = void (SettingsPage::*)();
  static const struct {
    const char16_t* name;
    Handler handler;
  } kMap[] = {
      {u"SetUpCkbAutoRun", &SettingsPage::OnAutoRunClicked},
      {u"SetUpCkbAutoLogin", &SettingsPage::OnAutoLoginClicked},
      {u"SetUpCkbTopMost", &SettingsPage::OnTopMostClicked},
      {u"SetUpBtnCallLength", &SettingsPage::QueryRemainingCallTime},
      {u"StaLength", &SettingsPage::QueryRemainingCallTime},
      {u"SetUpBtnUpdateOrganization", &SettingsPage::OnUpdateOrganizationClicked},
      {u"SetUpBtnHotkey", &SettingsPage::OnHotKeySettingsClicked},
      {u"SetUpBtnUpdateVersion", &SettingsPage::OnCheckUpdateClicked},
      {u"StaVersion", &SettingsPage::OnCheckUpdateClicked},
      {u"LgoUpdate", &SettingsPage::OnCheckUpdateClicked},
      {u"BtnCmsLogin", &SettingsPage::OnCmsLoginClicked},
      {u"BtnFeedBack", &SettingsPage::OnFeedBackClicked},
      {u"BtnCreateTenement", &SettingsPage::OnCreateTenementClicked},
      {u"BtnInviteUser", &SettingsPage::OnInviteUserClicked},
  };
  // The notification controls are handled ahead of the table because their handler needs the
  // chosen type: 3 when ticked, 2 when not.
  if (element == E(u"SetUpCkbPopupForm")) {
    OnNotifyTypeChosen(DuiGetCheckState(element) == 1 ? 3 : 2);
    return true;
  }
  if (element == E(u"AetUpRdbFlashHead") || element == E(u"SetUpRdbPopupForm")) {
    // Either radio leads to the same test of the pop-up radio, so clicking the flashing one gives
    // 2 once the pop-up one is cleared.
    OnNotifyTypeChosen(DuiGetCheckState(E(u"SetUpRdbPopupForm")) == 1 ? 3 : 2);
    return true;
  }
  for (const auto& entry : kMap) {
    if (element == E(entry.name)) {
      (this->*entry.handler)();
      return true;
    }
  }
  return false;
}

// --- check boxes ---

void SettingsPage::OnAutoRunClicked() {
  ISkinObjResBase* box = E(u"SetUpCkbAutoRun");
  const bool on = DuiGetCheckState(box) == 1;
  if (!SetAutoRun(on)) {
    // The box goes back to its former state, and neither the globals nor the store change, so the
    // page keeps matching the real auto-run state.
    DuiSetCheckState(box, on ? 0 : 1);
    ShowSaveTip(u"无权限修改！");
    return;
  }
  GetSessionGlobals().AutoRun = on ? 1 : 0;
  SaveGroup(3);
  ShowSaveTip(CString());
}

void SettingsPage::OnAutoLoginClicked() {
  const bool on = DuiGetCheckState(E(u"SetUpCkbAutoLogin")) == 1;
  SessionGlobals& g = GetSessionGlobals();
  g.AutoLogin = on ? 1 : 0;
  // Remembering the password follows automatic login both ways: switching the login off also
  // clears it.
  g.RememberPsd = on;
  SaveGroup(3);
  ShowSaveTip(CString());
}

void SettingsPage::OnTopMostClicked() {
  SessionGlobals& g = GetSessionGlobals();
  g.TopMost = DuiGetCheckState(E(u"SetUpCkbTopMost")) == 1 ? 1 : 0;
  SaveGroup(3);
  // The window manager's "above" state (Qt's stays-on-top hint).
  main_->SetWindowPos(g.TopMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ShowSaveTip(CString());
}

void SettingsPage::OnNotifyTypeChosen(int type) {
  SessionGlobals& g = GetSessionGlobals();
  // The check box and the radios show the same setting.
  DuiSetCheckState(E(u"SetUpCkbPopupForm"), type == 3 ? 1 : 0);
  DuiSetCheckState(E(u"SetUpRdbPopupForm"), type == 3 ? 1 : 0);
  DuiSetCheckState(E(u"AetUpRdbFlashHead"), type == 3 ? 0 : 1);
  // The controls are brought into line before this test, so choosing the current type again still
  // corrects them but saves nothing and shows no tip.
  if (type == g.MsgNotifyType) return;
  g.MsgNotifyType = type;
  SaveGroup(4);
  main_->ApplyNotifyType();
  ShowSaveTip(CString());
}

// --- version ---

void SettingsPage::OnCheckUpdateClicked() {
  if (ICtrl_Update* update = UpdateController()) update->CheckUpdate();
}

void SettingsPage::ShowVersionInfo(bool available) {
  const SessionGlobals& g = GetSessionGlobals();
  const CString text = available ? CString::Formatted(u"有更新的版本(%s)", g.ServerVersion)
                                 : CString::Formatted(u"已是最新版本(%s)", g.RunningVersion);
  // A check started by a click finds 0 here and opens the dialog; the one from InitSettingsPage
  // finds 1 and stays silent. The flag is reset below, so the quiet treatment covers one answer.
  if (quietCheck_ == 0) {
    if (const auto& show = GetSettingsPageHooks().showUpdateForm) show(nullptr, available);
  }
  quietCheck_ = 0;
  DuiSetVisible(E(u"LgoSetUp"), available);
  DuiSetVisible(E(u"LgoUpdate"), available);
  DuiSetText(E(u"StaVersion"), text);
  DuiSetVisible(E(u"StaVersion"), false);
}

// Works from the two versions already in the session globals: it starts no check, opens no dialog
// and leaves quietCheck_ alone.
void SettingsPage::ShowUpdateState() {
  const SessionGlobals& g = GetSessionGlobals();
  const bool differs = g.ServerVersion.CompareNoCase(g.RunningVersion) != 0;
  DuiSetText(E(u"StaVersion"), differs ? CString::Formatted(u"有更新的版本(%s)", g.ServerVersion)
                                       : CString::Formatted(u"已是最新版本(%s)", g.RunningVersion));
  DuiSetVisible(E(u"LgoSetUp"), differs);
  DuiSetVisible(E(u"StaVersion"), false);
}

void SettingsPage::OnClientVersionPush() { ShowUpdateState(); }

// --- remaining call time ---

void SettingsPage::QueryRemainingCallTime() {
  if (!InEnterprise()) {
    ShowMessageBox(main_->GetSafeHwnd(), u"您需要加入企业方可查询剩余通话时长", 0);
    return;
  }
  // The answer arrives later through OnPrivacyAnswer, which passes it to OnRemainingCallTime if a
  // page exists.
  if (auto* proto = GetModule<IProto_Call>()) proto->GetPrivacyConfig(ResultDelegate(nullptr, &OnPrivacyAnswer), nullptr);
}

void SettingsPage::OnRemainingCallTime(const PrivacyConfig* answer) {
  // A missing or failed answer leaves the previous text in place.
  if (!answer || answer->code != 0) return;
  // The minutes count only while the limit is enabled: 120 available minutes give "120分钟", and
  // without a limit they are ignored.
  DuiSetText(E(u"StaLength"), answer->isExtCallLimitEnabled
                                  ? CString::Formatted(u"%d分钟", answer->availableMinute)
                                  : CString(u"无限制"));
}

// --- directory update ---

void SettingsPage::OnUpdateOrganizationClicked() {
  if (!InEnterprise()) {
    ShowMessageBox(main_->GetSafeHwnd(), u"您需要加入企业方可更新组织架构", 0);
    return;
  }
  RequestOrganizationUpdate();
}

void SettingsPage::RequestOrganizationUpdate() {
  // Set before the update starts, so that a result delivered during the call is already recognised
  // as requested here.
  orgUpdateRequested_ = 1;
  if (auto* org = GetModule<ICtrl_Org>()) org->TryUpdateOrg();
}

void SettingsPage::OnOrganizationUpdated(bool succeeded) {
  // Directory updates also finish without a request from this page; those give no tip. Clearing
  // the flag limits a request to one tip.
  if (orgUpdateRequested_ != 1) return;
  orgUpdateRequested_ = 0;
  ShowSaveTip(succeeded ? u"更新成功！" : u"更新失败！");
}

// --- web pages and other windows ---

bool SettingsPage::OpenWebAddress(int code, const CString& url) {
  // A failed request or an empty address ends here with false, with nothing opened or logged.
  if (code != 0 || url.IsEmpty()) return false;
  // The address carries the login token: only its scheme and host are logged.
  const QUrl parsed(QString::fromUtf16(url.GetString(), url.GetLength()));
  const bool opened = OpenExternalLink(url);
  const QString where = parsed.scheme() + "://" + parsed.host();
  Logger::Instance().Log(Logger::kNormal, u"OpenWebAddress %s %s",
                         CString(reinterpret_cast<const char16_t*>(where.utf16()), where.size()),
                         opened ? u"opened" : u"refused");
  return opened;
}

void SettingsPage::OpenWebPageWithLogin() {
  if (auto* web = GetModule<IProto_LoginWeb>()) web->GetLoginUrl(ResultDelegate(nullptr, &OnLoginUrlAnswer), nullptr);
}

void SettingsPage::OnCmsLoginClicked() { OpenWebPageWithLogin(); }

void SettingsPage::OnInviteUserClicked() {
  if (auto* org = GetModule<IProto_Org>())
    org->ExternalLinkCMS(u"orgManage", ResultDelegate(nullptr, &OnInviteLinkAnswer), nullptr);
}

void SettingsPage::OnFeedBackClicked() {
  const CString service = GetCustomerServiceJid();
  const auto& open = GetChatHooks().showPublicChat;
  // Checked again here although the button is disabled, since calling an empty std::function
  // throws.
  if (!open) return;  // the button is disabled without chat windows
  if (service.IsEmpty()) {
    ShowMessageBox(main_->GetSafeHwnd(), u"未设置客服帐号（AppConfig.ini 中的 CustomerService.Jid），无法打开意见反馈", 1, 0);
    return;
  }
  // An account the server does not list would open as an unnamed chat nobody can write
  // in: the user is told instead.
  PublicAccountInfo account;
  // The lookup runs only when the account module is present; without it the chat is opened
  // directly.
  if (auto* accounts = GetModule<ICtrl_PublicAccount>(); accounts && !accounts->GetPublicAccount(service, account)) {
    ShowMessageBox(main_->GetSafeHwnd(),
                   u"客服帐号 " + service + u" 不存在或暂不可用，无法打开意见反馈，请联系管理员设置客服帐号"
                                            u"（AppConfig.ini 中的 CustomerService.Jid）",
                   1, 0);
    return;
  }
  open(service);
}

void SettingsPage::OnCreateTenementClicked() {
  if (const auto& show = GetSettingsPageHooks().showCreateTenementForm) show(1);
}

void SettingsPage::OnHotKeySettingsClicked() {
  if (const auto& show = GetSettingsPageHooks().showHotKeySettings) show();
}

// --- the saved tip ---

void SettingsPage::ShowSaveTip(const CString& text) {
  // The timer starts only when no tip is waiting or showing; a tip added meanwhile joins the queue
  // and leaves the running fade undisturbed. An empty text stands for the standard saved text.
  if (pending_ == 0) main_->SetTimer(kSaveTipTimer, 100);
  ++pending_;
  tips_.push_back(text.IsEmpty() ? CString(kSavedText) : text);
}

bool SettingsPage::OnTimer(UINT_PTR id) {
  // Other timer ids are left to the caller.
  if (id != kSaveTipTimer) return false;
  ISkinObjResBase* tip = E(u"StaSaveTip");
  // Step 0 marks the start of a tip, so its text is taken from the queue once and kept for the ten
  // ticks that follow.
  if (step_ == 0 && !tips_.empty()) {
    DuiSetText(tip, tips_.front());
    tips_.pop_front();
  }
  ++step_;
  int alpha = 255;
  // With a tick every 100 ms a tip lasts about a second: steps 1 to 3 give opacity 85, 170 and
  // 255, steps 4 to 7 stay at 255, and steps 8 to 10 give 170, 85 and 0.
  if (step_ <= 3) alpha = step_ * 255 / 3;
  if (step_ >= 8) alpha = (10 - step_) * 255 / 3;
  DuiSetOpacity(tip, alpha);
  DuiSetVisible(tip, false);
  DuiSetVisible(tip, true);
  if (step_ >= 10) {
    step_ = 0;
    // pending_ also counts the tip on show, unlike tips_, which loses it at its first tick. The
    // timer therefore runs until the last tip has faded out, and the next tip starts at the
    // following tick.
    if (--pending_ <= 0) {
      pending_ = 0;
      main_->KillTimer(kSaveTipTimer);
    }
  }
  return true;
}
