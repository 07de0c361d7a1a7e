/*
 * Runs the main window from log-in to exit: it loads the skin form while the login dialog runs,
 * fills the panels after a log-in and empties them on log-out. BindSkin() stores the form's
 * elements by name, and the other code reaches them through Element(), which loads the form if
 * needed. Messages of the kit, tray, menus and timers arrive in WindowProc() and go on to the
 * pages, the click map or the list handlers. Module signals are connected in the constructor and
 * disconnected in the destructor. The flags loggedIn_ and outage_ decide which connection notices
 * show.
 */
#include "ui/shell/mainwindow/CDovraDlg.h"

#include <QCursor>
#include <QTimer>

#include <algorithm>

#include "core/app/IApp.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/CHz2Py.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/TenementInfo.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/call/ICtrl_Call.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/mainwindow/LoggedInIdle.h"
#include "ui/dialogs/quit/CQuitNotifyForm.h"
#include "ui/dialogs/tenement/CCreateTenementForm.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/MessageTipForm.h"
#include "org/ctrl/MemberCardHook.h"
#include "platform/skin/SkinEditMenu.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/mainwindow/ChatHooks.h"
#include "ui/shell/mainwindow/ChatWiring.h"
#include "telephony/call/IStorage_Call.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/mainwindow/CallsPage.h"
#include "ui/shell/mainwindow/ConferenceListPanel.h"
#include "ui/shell/mainwindow/SettingsHooks.h"
#include "ui/shell/mainwindow/SettingsPage.h"
#include "ui/shell/mainwindow/MainWindowAgents.h"
#include "ui/shell/mainwindow/SchedulePanel.h"
#include "ui/shell/mainwindow/StoreProblemsText.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/dialogs/picker/StartChat.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/shell/settings/StringResource.h"
#include "ui/shell/tray/TrayIcon.h"
#include "ui/shell/uiagents/SessionNoticeAgent.h"

namespace {
// Set by the constructor. The destructor clears it only if it still points to the window being
// destroyed, so the entry of a later window survives the end of an older one.
CDovraDlg* g_main = nullptr;
}  // namespace

ChatHooks& GetChatHooks() {
  static ChatHooks hooks;
  return hooks;
}

CDovraDlg* CDovraDlg::Existing() { return g_main; }

// Connects signals and makes the pages; the form is not loaded here, because LoadForm() returns at
// once without a window handle. Code that needs an element belongs in LoadForm() or in
// InitAfterLogin().
CDovraDlg::CDovraDlg() : CDialog(kTemplateId) {
  SetClassName(kClassName);
  SetStyle(kToolWindow);
  SetProgramWindow();
  const RECT screen = GetScreenRect();
  screenWidth_ = screen.Width();
  screenHeight_ = screen.Height();
  g_main = this;
  tray_ = TrayIcon::Instance();
  RegisterForm(kFormMain, this);
  GroupAgent::Instance();
  // A missing module is passed over and its signals stay unconnected. Each Connect here needs its
  // Disconnect in the destructor, or the signal would call into a deleted window.
  if (auto* session = GetModule<ICtrl_UserSession>()) {
    session->OnLogout.Connect(MakeDelegate(this, &CDovraDlg::OnLogout));
    session->OnDataPrepared.Connect(MakeDelegate(this, &CDovraDlg::OnSessionDataPrepared));
    session->OnConnect.Connect(MakeDelegate(this, &CDovraDlg::OnSessionConnect));
    session->OnDisConnect.Connect(MakeDelegate(this, &CDovraDlg::OnSessionLoss));
  }
  if (auto* im = GetModule<ICtrl_Im>()) {
    im->MessageReceived.Connect(MakeDelegate(this, &CDovraDlg::OnMessageReceived));
    im->MessagesProcessed.Connect(MakeDelegate(this, &CDovraDlg::OnMessagesProcessed));
    im->SendFailed.Connect(MakeDelegate(this, &CDovraDlg::OnSendFailed));
    // A send whose outcome is in doubt goes to the same handler as a failed one.
    im->SendInDoubt.Connect(MakeDelegate(this, &CDovraDlg::OnSendFailed));
    im->SendConfirmed.Connect(MakeDelegate(this, &CDovraDlg::OnSendConfirmed));
  }
  if (auto* stores = GetModule<IDbManager>())
    stores->OnStoreProblemsChanged.Connect(MakeDelegate(this, &CDovraDlg::ShowStoreProblems));
  MainWindowAgents::Connect(this);
  // Made before the form is loaded, because BindSkin() uses calls_ and confList_ without a null
  // test.
  calls_ = std::make_unique<CallsPage>(this);
  confList_ = std::make_unique<ConferenceListPanel>();
  settings_ = std::make_unique<SettingsPage>(this);
  ConnectTabPages();
}

// The order matters: signals are cut first, so that none arrives while the parts go; then the
// window is destroyed, since OnDestroy() still uses the tray and the tip; the pages and the tray
// icon follow.
CDovraDlg::~CDovraDlg() {
  if (auto* stores = GetModule<IDbManager>())
    stores->OnStoreProblemsChanged.Disconnect(MakeDelegate(this, &CDovraDlg::ShowStoreProblems));
  MainWindowAgents::Disconnect(this);
  DisconnectTabPages();
  ReleaseHotKeys();
  if (auto* session = GetModule<ICtrl_UserSession>()) {
    session->OnLogout.Disconnect(MakeDelegate(this, &CDovraDlg::OnLogout));
    session->OnDataPrepared.Disconnect(MakeDelegate(this, &CDovraDlg::OnSessionDataPrepared));
    session->OnConnect.Disconnect(MakeDelegate(this, &CDovraDlg::OnSessionConnect));
    session->OnDisConnect.Disconnect(MakeDelegate(this, &CDovraDlg::OnSessionLoss));
  }
  if (auto* im = GetModule<ICtrl_Im>()) {
    im->MessageReceived.Disconnect(MakeDelegate(this, &CDovraDlg::OnMessageReceived));
    im->MessagesProcessed.Disconnect(MakeDelegate(this, &CDovraDlg::OnMessagesProcessed));
    im->SendFailed.Disconnect(MakeDelegate(this, &CDovraDlg::OnSendFailed));
    im->SendInDoubt.Disconnect(MakeDelegate(this, &CDovraDlg::OnSendFailed));
    im->SendConfirmed.Disconnect(MakeDelegate(this, &CDovraDlg::OnSendConfirmed));
  }
  // This signal is not connected in the constructor, so lastConv_ may still be null here.
  if (lastConv_) lastConv_->OnChanged.Disconnect(MakeDelegate(this, &CDovraDlg::StartConversationTimer));
  DestroyWindow();
  sessionNotice_.reset();
  settings_.reset();
  confList_.reset();
  calls_.reset();
  TrayIcon::DestroyInstance();
  tray_ = nullptr;
  // If another window has registered as kFormMain meanwhile, its entry is left alone.
  if (UIAgentImpl* ui = UIAgentImpl::Existing(); ui && ui->GetForm(kFormMain) == this) {
    ui->UnregisterForm(kFormMain);
  }
  if (g_main == this) g_main = nullptr;
}

// Looks in e_ first. A name that was not bound is searched for in the whole tree at every call,
// which costs more and may hit a namesake under another parent. A bound name that the skin lacks
// stays null and is not searched for again.
ISkinObjResBase* CDovraDlg::Element(const CString& name) const {
  LoadForm();
  auto it = e_.find(name);
  return it == e_.end() ? DuiFindChild(root_, name, true) : it->second;
}

// Goes down the form from parent to child, so that a name used under several parents is taken from
// the right one. Runs once, from LoadForm(), when the window has its handle.
void CDovraDlg::BindSkin() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  // e_ keeps one element for a name: binding a second element of the same name replaces the first.
  // Namesakes are therefore looked up with DuiFindChild() alone, or stored under another key.
  auto bind = [this](ISkinObjResBase* parent, const char16_t* name, bool deep = false) {
    ISkinObjResBase* e = DuiFindChild(parent, name, deep);
    e_[name] = e;
    return e;
  };
  ISkinObjResBase* title = bind(root_, u"UIFTitle", true);
  ISkinObjResBase* sys = bind(title, u"UifSysMenu");
  bind(sys, u"BtnClose");
  bind(sys, u"BtnMin");
  bind(sys, u"BtnSearch");
  ISkinObjResBase* personal = bind(title, u"UifPersonalInfo");
  bind(personal, u"StaName");
  bind(personal, u"BtnSignature");
  bind(personal, u"EdtSignature", true);
  ISkinObjResBase* search = bind(title, u"UifSearch");
  bind(search, u"EdtSearch");
  bind(search, u"BtnSearchClose");
  ISkinObjResBase* back = bind(root_, u"UifBack");
  bind(back, u"UIFormSearch");
  bind(back, u"StaUnencrypted");
  bind(back, u"StaConnectionLost");
  bind(back, u"StaStoreProblem");
  ISkinObjResBase* results = bind(back, u"UifSearchResult");
  bind(results, u"LisSearchResult");
  // The key differs from the name in the skin, so later code must ask for UifNoMatchSearch; asking
  // for UifNoMatch would search the tree instead.
  e_[u"UifNoMatchSearch"] = DuiFindChild(results, u"UifNoMatch", false);
  ISkinObjResBase* tab = bind(root_, u"UifTab", true);
  for (const char16_t* n : {u"RdbConversation", u"RdbCommunication", u"RdbCall", u"RdbConf", u"RdbMore",
                            u"LgoConversation", u"LgoSchedule", u"LgoCall", u"LgoConf"}) {
    bind(tab, n);
  }
  ISkinObjResBase* content = bind(root_, u"UifContent", true);
  ISkinObjResBase* setup = bind(content, u"UIFormSteUp");
  for (const char16_t* n : {u"SetUpBtnCallLength", u"SetUpBtnUpdateOrganization", u"SetUpBtnHotkey",
                            u"SetUpBtnUpdateVersion", u"SetUpCkbAutoRun", u"SetUpCkbAutoLogin",
                            u"SetUpCkbTopMost", u"SetUpCkbPopupForm", u"AetUpRdbFlashHead",
                            u"SetUpRdbPopupForm", u"StaSaveTip", u"BtnInviteUser", u"BtnCmsLogin",
                            u"BtnFeedBack"}) {
    bind(setup, n);
  }
  bind(e_[u"SetUpBtnCallLength"], u"StaLength");
  bind(e_[u"SetUpBtnUpdateVersion"], u"StaVersion");
  bind(e_[u"SetUpBtnUpdateVersion"], u"LgoUpdate");
  ISkinObjResBase* conversation = bind(content, u"UifConversation");
  bind(bind(conversation, u"UifConversationContent"), u"LisConversation");
  // UifAction stands under both the conversation and the call page, so it gets no entry itself;
  // its button does.
  bind(DuiFindChild(conversation, u"UifAction", false), u"BtnConversation");
  ISkinObjResBase* action = bind(content, u"UIfContentAction");
  bind(action, u"Logohead", true);
  bind(action, u"BtnCircle", true);
  bind(action, u"LgoState", true);
  bind(action, u"StaticDescribe", true);
  ISkinObjResBase* setUpBar = bind(content, u"UifSetUp");
  bind(setUpBar, u"ButtonSetUp");
  bind(setUpBar, u"LgoSetUp");
  ISkinObjResBase* communication = bind(content, u"UifCommunication");
  ISkinObjResBase* commTab = bind(communication, u"UifCommunicationTab");
  bind(commTab, u"RdbTopContacts");
  bind(commTab, u"RdbOrganization");
  bind(commTab, u"RdbPriContacts");
  ISkinObjResBase* commContent = bind(communication, u"UifCommunicationContent");
  bind(bind(commContent, u"UifTopContacts"), u"LisTopContacts");
  ISkinObjResBase* org = bind(commContent, u"UifOrganization");
  bind(org, u"LisDepartment");
  bind(org, u"LisMembers");
  bind(org, u"StaUpdateTip");
  bind(commContent, u"UifPriContacts");
  bind(bind(communication, u"UifWithoutTenement"), u"BtnCreateTenement");
  ISkinObjResBase* call = bind(content, u"UifCall");
  bind(bind(call, u"UifCallContent"), u"LisCall");
  ISkinObjResBase* dial = bind(call, u"UifDialPanel");
  // This UifSearch belongs to the dial panel. Binding it would replace the title's UifSearch,
  // which ShowSearch() and HideSearch() switch.
  bind(DuiFindChild(dial, u"UifSearch", false), u"EdtDialNum");
  bind(DuiFindChild(call, u"UifAction", false), u"BtnDial");
  // Must follow the binding of the tab elements above: before it, e_ would hand the pages a null
  // LgoCall or LgoConf.
  calls_->Bind(call, e_[u"LgoCall"]);
  confList_->Bind(bind(content, u"UifConf"));
  confList_->SetTabMark(e_[u"LgoConf"]);
  bind(content, u"UifSchedule");
  bind(tab, u"RdbSchedule");
  // Made here and not in the constructor, so it is null until the form is loaded; SwitchTab() and
  // WindowProc() test for that.
  schedulePanel_ = std::make_unique<SchedulePanel>();
  schedulePanel_->Bind(this, e_[u"UifSchedule"], e_[u"LgoSchedule"]);
  bind(bind(content, u"UifMore"), u"LisMore");
  DuiSetVisible(e_[u"UifMore"], false);
  DuiSetVisible(e_[u"UifPersonalInfo"], false);
  // The edits' context menus in the program's language.
  for (const char16_t* n : {u"EdtSearch", u"EdtSignature", u"EdtDialNum"})
    SetEditMenuTexts(DuiGetEditMenu(e_[n]));
}

// Fills the table from which OnSkinClick() picks the handler. The first entry for an element wins,
// and a name missing in the skin is skipped, so null is not a key.
void CDovraDlg::BuildClickMap() {
  auto add = [this](const char16_t* name, Handler h) {
    ISkinObjResBase* e = Element(name);
    if (e && !clickMap_.count(e)) clickMap_[e] = h;
  };
  add(u"BtnClose", &CDovraDlg::OnCloseButton);
  add(u"BtnMin", &CDovraDlg::OnMinButton);
  add(u"ButtonSetUp", &CDovraDlg::ToggleSettingsPopup);
  add(u"BtnSignature", &CDovraDlg::EditSignature);
  // These tabs share one handler that is not told which was clicked: SwitchTab() reads the check
  // states, so the new tab must already be checked when the click arrives.
  for (const char16_t* n : {u"RdbConversation", u"RdbCommunication", u"RdbCall", u"RdbConf", u"RdbMore"}) {
    add(n, &CDovraDlg::SwitchTab);
  }
  add(u"RdbSchedule", &CDovraDlg::SwitchTab);
  add(u"BtnSearch", &CDovraDlg::ShowSearch);
  add(u"BtnConversation", &CDovraDlg::NewConversation);
  add(u"BtnSearchClose", &CDovraDlg::HideSearch);
  for (const char16_t* n : {u"RdbTopContacts", u"RdbOrganization", u"RdbPriContacts"}) {
    add(n, &CDovraDlg::SwitchContactsTab);
  }
  add(u"LgoState", &CDovraDlg::OnStatusDotClick);
  for (const char16_t* n : {u"Logohead", u"BtnCircle"}) add(n, &CDovraDlg::ShowOwnProfile);
  // Comes last, because a control counts as unbuilt when it has no entry in clickMap_.
  DisableUnbuiltControls();
}

// Controls of the form whose actions are not built yet are shown disabled, so that a
// click never seems to be taken and does nothing; one that gets a handler stays enabled.
void CDovraDlg::DisableUnbuiltControls() {
  static const char16_t* kControls[] = {u"BtnReGet", u"BtnClearData", u"BtnGetData"};
  for (const char16_t* name : kControls) {
    ISkinObjResBase* e = Element(name);
    if (e && !clickMap_.count(e)) DuiSetEnabled(e, false);
  }
  // Buttons that open other parts' windows wait for their hooks.
  if (settings_) settings_->EnableHookedButtons();
}

// Does its work once, at the first call that finds a window handle: the login dialog's callback or
// an earlier Element(). It is const because Element() is, hence the cast.
void CDovraDlg::LoadForm() const {
  if (formLoaded_ || destroying_ || !GetSafeHwnd()) return;
  auto* self = const_cast<CDovraDlg*>(this);
  // Set before the work starts, not after it: BuildClickMap() calls Element(), which calls this
  // method again, and with the flag unset that would recurse and build the form twice.
  self->formLoaded_ = true;
  // The pinyin table, which the login dialog does not need, is parsed meanwhile too.
  CHz2Py::StartLoading();
  self->BindSkin();
  const RECT form = self->GetWindowRect();
  self->templateWidth_ = form.Width();
  self->templateHeight_ = form.Height();
  self->BuildClickMap();
  // The corner tip of new messages comes with the form.
  self->tip_ = std::make_unique<CMessageTipForm>();
  self->tip_->Create(CMessageTipForm::kTemplateId, nullptr);
  self->tip_->SetNotifyWindow(GetSafeHwnd());
}

int CDovraDlg::OnCreate() {
  // Without the form in the skin no window can be made.
  if (!DuiHasForm(kFormName, CurrentSkin())) return -1;
  // Needs the window handle, which the constructor does not have yet.
  sessionNotice_ = std::make_unique<SessionNoticeAgent>(GetSafeHwnd());
  ConnectChatWindows(this);
  if (tray_) tray_->Add(GetSafeHwnd());
  return 0;
}

// Keeps the window hidden and runs the login dialog inside this call. IDOK leads on to the team
// prompt and the panels; any other result ends this dialog too.
BOOL CDovraDlg::OnInitDialog() {
  SetIconFromSkin(u"app_icon");
  const CString caption = StringTable::DovraDlg::Caption;
  SetWindowText(caption.IsEmpty() ? CString(u"Zalvo") : caption);
  ShowWindow(SW_HIDE);
  // The form loads while the session logs in on its own thread.
  const int result = CLoginForm::ShowLoginForm(GetSafeHwnd(), [this] { LoadForm(); });
  if (result == IDOK) {
    PromptCreateTenement();
    InitAfterLogin();
  } else {
    EndDialog(IDCANCEL);
  }
  return TRUE;
}

// Closes the dialogs that may be open above this window before it ends itself: the login dialog,
// the quit question and a message box. A loop of theirs left running would keep its caller in this
// class from returning.
void CDovraDlg::EndForExit(int result) {
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) {
    if (CDialog* login = ui->GetForm(kFormLogin)) login->EndDialog(IDCANCEL);
  }
  if (CQuitNotifyForm* quit = CQuitNotifyForm::Running()) quit->EndDialog(IDCANCEL);
  if (CMessageBoxForm* box = FindOpenMessageBox(GetSafeHwnd())) box->CloseByOwner();
  // Only a visible window is saved here; OnCloseButton() and OnMinButton() save the place before
  // they hide it.
  if (IsWindowVisible()) SavePlacement();
  EndDialog(result);
}

namespace {

// Whether any department below `id` lists a member other than `self`.
bool HasOtherMember(ICtrl_Org* org, const DepartmentNode& node, const CString& self, int depth) {
  // The node's own members are tested first, so the search goes down only from a department that
  // is empty or lists just the user.
  for (const CString& member : node.MemberIds) {
    if (member != self) return true;
  }
  // The root has depth 0. At depth 64 the children are still visited; at depth 65 a department's
  // own members are tested, but nothing below it.
  if (depth > 64) return false;  // a department cycle from the server ends here
  for (const CString& child : node.ChildIds) {
    // A child id without a department is skipped and does not end the search.
    const DepartmentNode* sub = org->GetDepartment(child);
    if (sub && HasOtherMember(org, *sub, self, depth + 1)) return true;
  }
  return false;
}

}  // namespace

// Chooses the mode of the team dialog: 0 without a valid tenant, 2 when the user created the
// tenant and no one else was found in it, and -1, which shows nothing, in the other cases. Without
// the organisation module a valid tenant gives -1. An unset hook shows nothing either.
void CDovraDlg::PromptCreateTenement() {
  auto* data = GetModule<IData_UserSession>();
  if (!data) return;
  int mode = -1;
  if (data->GetTenementInfo().Valid == 0) {
    mode = 0;
  } else if (auto* org = GetModule<ICtrl_Org>();
             org && CCreateTenementForm::CreatedByUser(data->GetTenementInfo().Id) &&
             !HasOtherMember(org, org->GetRootDepartment(), data->GetLoginInfo().BareJid, 0)) {
    // Only the team's creator is asked to invite its members.
    mode = 2;
  }
  if (const auto& show = GetSettingsPageHooks().showCreateTenementForm; show && mode >= 0) show(mode);
}

// Runs after each successful log-in, the first and the later ones, so its steps must also work on
// panels that ClearPanels() has emptied. The flag is set first because ShowEncryptionState() below
// reads it and would hide its notices without it.
void CDovraDlg::InitAfterLogin() {
  loggedIn_ = true;
  reloginPosted_ = false;
  // The check is set before the call, since SwitchTab() takes the page from the checked radio. The
  // contacts tab below works the same way.
  DuiSetCheckState(Element(u"RdbConversation"), 1);
  SwitchTab();
  DuiSetCheckState(Element(u"RdbOrganization"), 1);
  SwitchContactsTab();
  ApplyTenantState();
  calls_->ApplyDialPermission();
  ShowAtLogin();
  RefreshPersonalInfo();
  ShowEncryptionState();
  InitSettingsPage();
  RebuildDepartmentTree();
  WireConversationList();
  // The store is handed over before the list is reloaded, so that the reload works on the store of
  // the user now logged in.
  calls_->SetStore(GetModule<IStorage_Call>());
  calls_->ReloadCallList();
  RefreshTopContacts();
  LayoutSettingsPopup();
  ShowStoreProblems();
  ShowOfflineMessages();
  RegisterHotKeysAfterLogin();
  ScheduleLoggedInIdleTask();
}

// Reason 3 leaves everything as it is. Any other reason ends the logged-in state: the saved log-in
// choices are switched off, the former user's data leaves the panels, open questions are closed,
// and the login dialog is scheduled.
void CDovraDlg::OnLogout(int reason) {
  if (reason == 3) return;
  loggedIn_ = false;
  outage_ = false;
  ShowEncryptionState();
  SessionGlobals& g = GetSessionGlobals();
  // Cleared in the shared settings and, where the configuration store exists, saved at once, so
  // that a later start does not read the old choices back.
  g.AutoLogin = 0;
  g.RememberPsd = false;
  if (DataModule_IniConfig* store = DataModule_IniConfig::Instance()) store->SaveSettings(3, g);
  ClearPanels();
  IgnoreAllUnread();
  unread_.Clear();
  if (CMessageBoxForm* box = FindOpenMessageBox(GetSafeHwnd())) box->CloseByOwner();
  if (CQuitNotifyForm* quit = CQuitNotifyForm::Running()) quit->EndDialog(IDCANCEL);
  // One login dialog is enough. reloginPosted_ stays set until RunLoginAgain() has its result, so
  // several log-outs in a row schedule a single dialog.
  if (CLoginForm::IsRunning() || reloginPosted_) return;
  reloginPosted_ = true;
  // After the signal has finished: the login dialog runs a loop of its own.
  const HWND self = GetSafeHwnd();
  // The lambda keeps the handle and not the object: the window may be gone when the event loop
  // gets here, and the lookup is made only then.
  QTimer::singleShot(0, [self] {
    if (auto* main = dynamic_cast<CDovraDlg*>(CDialog::FromHandle(self))) main->RunLoginAgain();
  });
}

// A reconnection loads the frequent list from the server again: the list shows it. Its
// synchronisation held new messages back: they are delivered now, and those after them
// as they come.
void CDovraDlg::OnSessionDataPrepared(int graph, int result) {
  // The data of a normal log-in is left to InitAfterLogin(); here only a reconnection with result
  // 1 counts, and only while the user is logged in.
  if (graph != kReconnectGraph || result != 1 || !loggedIn_) return;
  DeliverHeldMessages();
  RefreshTopContacts();
}

// Called from the event loop after OnLogout(). IDOK fills the panels again, 2 does nothing more,
// and any other result asks the program to exit.
void CDovraDlg::RunLoginAgain() {
  // The place is saved before the window is hidden, while it is still on the screen.
  if (IsWindowVisible()) SavePlacement();
  ShowWindow(SW_HIDE);
  const HWND self = GetSafeHwnd();
  const int result = CLoginForm::ShowLoginForm(self);
  // The login dialog ran a loop of its own, in which this window may have been destroyed. No
  // member may be touched before this test.
  if (!IsWindow(self)) return;
  reloginPosted_ = false;
  if (result == IDOK) {
    PromptCreateTenement();
    InitAfterLogin();
  } else if (result != 2) {
    if (IApp* app = GetModule<IApp>()) {
      app->RequestExit();
    } else {
      EndDialog(IDCANCEL);
    }
  }
}

// Removes what the former user's session left on show. The lists and the state kept beside them,
// such as currentDepartment_ and childrenLoaded_, go together, so that the next log-in builds its
// tree without old marks.
void CDovraDlg::ClearPanels() {
  DuiRemoveAllItems(Element(u"LisDepartment"));
  DuiRemoveAllItems(Element(u"LisMembers"));
  memberQueue_.clear();
  memberDepartments_.clear();
  currentDepartment_.Empty();
  childrenLoaded_.clear();
  DuiSetVisible(Element(u"UifOrganization"), true);
  DuiSetVisible(Element(u"UifTopContacts"), true);
  DuiRemoveAllItems(Element(u"LisTopContacts"));
  DuiRemoveAllItems(Element(u"LisConversation"));
  calls_->Clear();
  DuiSetVisible(Element(u"UIFormSteUp"), false);
  DuiSetVisible(Element(u"BtnCmsLogin"), false);
  DuiSetVisible(Element(u"BtnInviteUser"), false);
  // Must agree with the two buttons hidden just above, since PlaceSettingsPopup() computes the
  // height from it: 256 - 2 * 28 = 200 pixels before the tray row is considered.
  hiddenAdminButtons_ = 2;
  HideSearch();
}

// --- tabs and enterprise state ---

void CDovraDlg::SwitchTab() {
  // The arrays run in parallel: radio i shows page i, and the switch below uses the same numbers.
  // A new tab needs its entry in both, the loop bounds raised and a case where it has work to do.
  const char16_t* radios[] = {u"RdbConversation", u"RdbCommunication", u"RdbCall", u"RdbConf", u"RdbMore"};
  const char16_t* pages[] = {u"UifConversation", u"UifCommunication", u"UifCall", u"UifConf", u"UifMore"};
  int chosen = -1;
  for (int i = 0; i < 5; ++i) {
    if (DuiGetCheckState(Element(radios[i])) == 1) {
      chosen = i;
      break;
    }
  }
  // The schedule page is a tab of its own beside these.
  const bool schedule = chosen < 0 && DuiGetCheckState(Element(u"RdbSchedule")) == 1;
  // Called with false as well, so that changing to another tab hides the schedule page.
  if (schedulePanel_) schedulePanel_->Show(schedule);
  // The schedule page is not in the list, so the five others are hidden here. The early return
  // keeps the fallback below from checking the conversation tab.
  if (schedule) {
    for (const char16_t* page : pages) DuiSetVisible(Element(page), false);
    return;
  }
  // With no radio checked the conversation tab is taken, so that the content area does not stay
  // empty.
  if (chosen < 0) {
    DuiSetCheckState(Element(u"RdbConversation"), 1);
    chosen = 0;
  }
  for (int i = 0; i < 5; ++i) DuiSetVisible(Element(pages[i]), i == chosen);
  switch (chosen) {
    case 0:
      DuiRelayout(Element(u"LisConversation"));
      break;
    case 1:
      // The directory is brought up to date only when its page is on show. If another contacts
      // page is open, SwitchContactsTab() does it once the user changes to the organisation.
      if (DuiIsVisible(Element(u"UifOrganization"))) {
        if (auto* org = GetModule<ICtrl_Org>()) org->TryUpdateOrg();
      }
      break;
    case 2:
      calls_->OnTabShown();
      break;
    case 3:
      confList_->OnTabShown();
      // Asked for on each call with this tab chosen, so a repeated choice of the tab asks again.
      QueryConferenceRecords();
      break;
    default:
      break;
  }
}

// The counterpart of SwitchTab() inside the contacts page, with the same parallel arrays; with no
// radio checked it takes the organisation page.
void CDovraDlg::SwitchContactsTab() {
  const char16_t* radios[] = {u"RdbTopContacts", u"RdbOrganization", u"RdbPriContacts"};
  const char16_t* pages[] = {u"UifTopContacts", u"UifOrganization", u"UifPriContacts"};
  int chosen = -1;
  for (int i = 0; i < 3; ++i) {
    if (DuiGetCheckState(Element(radios[i])) == 1) {
      chosen = i;
      break;
    }
  }
  if (chosen < 0) {
    DuiSetCheckState(Element(u"RdbOrganization"), 1);
    chosen = 1;
  }
  for (int i = 0; i < 3; ++i) DuiSetVisible(Element(pages[i]), i == chosen);
  if (chosen == 1 && DuiIsVisible(Element(u"UifOrganization"))) {
    if (auto* org = GetModule<ICtrl_Org>()) org->TryUpdateOrg();
  }
}

// Without a valid tenant, calls, conferences and new conversations are disabled, and the contacts
// page shows UifWithoutTenement in place of its tabs and lists. RdbCommunication stays enabled,
// because BtnCreateTenement is on that page.
void CDovraDlg::ApplyTenantState() {
  int valid = 0;
  if (auto* data = GetModule<IData_UserSession>()) valid = data->GetTenementInfo().Valid;
  // Without the organisation module the tenant is never filled: the directory page
  // stays as it is.
  if (!GetModule<ICtrl_Org>()) valid = 1;
  DuiSetEnabled(Element(u"RdbCall"), valid != 0);
  DuiSetEnabled(Element(u"RdbConf"), valid != 0);
  DuiSetEnabled(Element(u"BtnConversation"), valid != 0);
  DuiSetVisible(Element(u"UifWithoutTenement"), valid == 0);
  DuiSetVisible(Element(u"UifCommunicationTab"), valid != 0);
  DuiSetVisible(Element(u"UifCommunicationContent"), valid != 0);
}

// --- title area ---

void CDovraDlg::RefreshPersonalInfo() {
  auto* org = GetModule<ICtrl_Org>();
  const OrgMember* me = org ? org->GetMyMember() : nullptr;
  CString jid;
  if (auto* data = GetModule<IData_UserSession>()) jid = data->GetLoginInfo().BareJid;
  // The name is the full name from the directory or, if that is empty, GetDisplayName(); an
  // English name follows in full-width brackets. So "A" with the English name "B" shows as "A（B）".
  CString name = me ? me->WorkInfo->FullName : CString();
  if (name.IsEmpty()) name = GetDisplayName(jid);
  const CString english = me ? me->GetEnglishName() : CString();
  if (!english.IsEmpty()) name += u"（" + english + u"）";
  const CString signature = me ? me->WorkInfo->Note : CString();
  const CString defaultSignature = StringTable::DovraDlg::CharacterSignature.IsEmpty()
                                       ? CString(u"编辑个性签名")
                                       : StringTable::DovraDlg::CharacterSignature;
  DuiSetText(Element(u"StaName"), name);
  DuiSetText(Element(u"BtnCircle"), name);
  DuiSetText(Element(u"BtnSignature"), signature.IsEmpty() ? defaultSignature : signature);
  // The edit gets the real signature, even an empty one. With the prompt text in it,
  // CommitSignature() would store the prompt as the user's signature.
  DuiSetText(Element(u"EdtSignature"), signature);
  DuiSetText(Element(u"StaticDescribe"), signature.IsEmpty() ? defaultSignature : signature);
  SetHeadImage(Element(u"Logohead"), jid);
  SetPresenceImage(Element(u"LgoState"), jid);
  // Asked once while a request for it is pending (this runs on every own presence change);
  // a user outside the directory has no record but a card all the same.
  if (!jid.IsEmpty() && (!me || me->Kind == 0)) RequestMemberCard(jid);
}

void CDovraDlg::ShowEncryptionState() {
  // The two notices exclude each other: one needs a connection, the other its absence. Logged out,
  // neither shows, which is how OnLogout() removes them.
  auto* session = GetModule<ICtrl_UserSession>();
  const bool connected = loggedIn_ && session && session->IsConnected();
  // connected is true only with a session, so the pointer is not used when it is null.
  DuiSetVisible(Element(u"StaUnencrypted"), connected && !session->IsEncrypted());
  // Nothing goes or comes while it lasts: the user is told, not left to guess.
  DuiSetVisible(Element(u"StaConnectionLost"), loggedIn_ && outage_ && !connected);
}

// Runs on the stores' signal and once after each log-in. The strip hides when the text is empty,
// so it goes away once the last problem is solved.
void CDovraDlg::ShowStoreProblems() {
  ISkinObjResBase* strip = Element(u"StaStoreProblem");
  auto* stores = GetModule<IDbManager>();
  const CString text = stores ? StoreProblemsText(stores->StoreProblems()) : CString();
  DuiSetText(strip, text);
  DuiSetVisible(strip, !text.IsEmpty());
}

// The outage ends in any case, but before the log-in is complete the notices are left to
// InitAfterLogin().
void CDovraDlg::OnSessionConnect() {
  outage_ = false;
  if (loggedIn_) ShowEncryptionState();
}

// A loss during the log-in is ignored here. Afterwards the flag and the text are set before
// ShowEncryptionState(), which reads the flag and brings the notice up.
void CDovraDlg::OnSessionLoss(int reason) {
  if (!loggedIn_) return;
  outage_ = true;
  // A lost link is tried again by itself; the user's own "离线" (or a refused
  // reconnection) waits for "上线".
  DuiSetText(Element(u"StaConnectionLost"),
             reason == 2 ? u"与服务器的连接已中断，正在重新连接…消息暂时无法收发"
                         : u"已离线，消息暂时无法收发：可在状态菜单中选择“上线”");
  ShowEncryptionState();
}

// Opens the edit with the text that RefreshPersonalInfo() or an earlier edit left in it. Enter, or
// a press elsewhere in the window, ends the editing through CommitSignature().
void CDovraDlg::EditSignature() {
  DuiSetVisible(Element(u"EdtSignature"), true);
  DuiSetFocus(Element(u"EdtSignature"));
}

void CDovraDlg::CommitSignature() {
  ISkinObjResBase* edit = Element(u"EdtSignature");
  // WindowProc() calls this on each press outside the edit, mostly with no edit open. Without this
  // return every such press would send the user's card.
  if (!DuiIsVisible(edit)) return;
  const CString text = DuiGetText(edit);
  if (auto* org = GetModule<ICtrl_Org>()) {
    if (const OrgMember* me = org->GetMyMember()) {
      // The note is changed in a copy of the record, which then goes out through SetVCard().
      // Without an own record nothing is sent and only the shown texts change.
      OrgMember copy = *me;
      copy.WorkInfo.Edit().Note = text;
      org->SetVCard(copy, CString());
    }
  }
  const CString shown = text.IsEmpty() ? CString(u"编辑个性签名") : text;
  DuiSetText(Element(u"BtnSignature"), shown);
  DuiSetText(Element(u"StaticDescribe"), shown);
  DuiSetFocus(edit);
  DuiSetVisible(edit, false);
}

// Brings one person's presence up to date wherever it may be on show: the member list, the
// conversations, the calls and, for the user's own JID, the title area. Someone not in the member
// list is skipped there.
void CDovraDlg::OnPresenceChanged(const CString& jid) {
  if (ISkinObjResBase* item = DuiFindItem(Element(u"LisMembers"), jid)) {
    SetPresenceImage(DuiFindChild(item, u"LgoState", true), jid);
  }
  RefreshConversationPresence(jid);
  calls_->RefreshCallItemPresence(jid);
  CString own;
  if (auto* data = GetModule<IData_UserSession>()) own = data->GetLoginInfo().BareJid;
  if (jid == own) RefreshPersonalInfo();
}

// --- close, minimise, show, exit ---

void CDovraDlg::OnCloseButton() {
  // A reference to the shared settings: CloseAction is read after the quit question has closed,
  // with the value it holds by then.
  SessionGlobals& g = GetSessionGlobals();
  if (g.CloseTips) {
    if (CQuitNotifyForm::ShowQuitNotifyForm(GetSafeHwnd()) != IDOK) return;
  }
  if (g.CloseAction == 0) {
    // The place is noted before HideToTray(), while the window is still on the screen. A
    // CloseAction other than 0 and 1 does nothing.
    RememberRestoreRect();
    SavePlacement();
    HideToTray();
  } else if (g.CloseAction == 1) {
    AskExit();
  }
}

// Hides the window whatever CloseAction says. The edge timer is stopped and its flag cleared
// first, so that automatic hiding does not act on a window that is already away.
void CDovraDlg::OnMinButton() {
  KillTimer(kEdgeLeaveTimer);
  autoHideArmed_ = 0;
  RememberRestoreRect();
  SavePlacement();
  HideToTray();
}

void CDovraDlg::HideToTray() {
  // Without a notification area nothing would lead back to a hidden window.
  ShowWindow(TrayIcon::Available() ? SW_HIDE : SW_MINIMIZE);
}

// Without a notification area the tray's commands (on-line, off-line, log out, exit)
// are reached from the own status dot and picture, as desktop clients offer them.
void CDovraDlg::OnStatusDotClick() {
  if (TrayIcon::Available()) {
    ShowOwnProfile();
  } else {
    ShowStatusMenu();
  }
}

void CDovraDlg::ShowStatusMenu() {
  if (PopupMenuManager* menus = PopupMenuManager::Existing())
    menus->ShowTrayMenu(GetSafeHwnd(), true);
}

// While a login dialog is registered it comes to the front instead, and the main window stays as
// it is; the tray and kActivateMessage therefore do not bring up empty panels during a log-in.
void CDovraDlg::ShowMain() {
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) {
    if (CDialog* login = ui->GetForm(kFormLogin)) {
      login->ShowWindow(SW_RESTORE);
      login->ShowWindow(SW_SHOW);
      login->SetForegroundWindow();
      return;
    }
  }
  // Undoes in turn what can keep the window out of sight: minimised, hidden, moved away at a
  // screen edge.
  if (IsIconic()) ShowWindow(SW_RESTORE);
  if (!IsWindowVisible()) ShowWindow(SW_SHOW);
  ShowFromEdge();
  SetForegroundWindow();
  autoHideArmed_ = 0;
}

// Asks the call object of the agent bundle, or the registered module when the bundle or its call
// is missing. With neither, no call counts as running.
bool CDovraDlg::IsCalling() const {
  ICtrl_Call* call = GetAgentBundle() ? GetAgentBundle()->call : nullptr;
  if (!call) call = GetModule<ICtrl_Call>();
  return call && call->IsCalling();
}

// Asks only while a call is running; otherwise the exit starts at once. Without an IApp module the
// dialog ends itself.
void CDovraDlg::AskExit() {
  const HWND self = GetSafeHwnd();
  if (IsCalling() && ShowMessageBox(self, u"您当前正在通话当中，是否确定退出Zalvo并挂断所有通话？", 1, 1) != IDOK) {
    return;
  }
  // The window may have gone while the question was open.
  if (!IsWindow(self)) return;
  ShowWindow(SW_HIDE);
  if (IApp* app = GetModule<IApp>()) {
    app->RequestExit();
  } else {
    EndDialog(IDCANCEL);
  }
}

// Runs on the release of ButtonSetUp. WindowProc() leaves the popup alone when that button is
// pressed; otherwise the press would close it and this method would open it again.
void CDovraDlg::ToggleSettingsPopup() {
  ISkinObjResBase* popup = Element(u"UIFormSteUp");
  if (DuiIsVisible(popup)) {
    DuiSetVisible(popup, false);
    return;
  }
  // Comes before PlaceSettingsPopup(), whose height depends on whether the tray choice is offered.
  if (settings_) settings_->OfferTrayChoice(TrayIcon::Available());
  PlaceSettingsPopup();
  DuiSetVisible(popup, true);
  TenementInfo tenant;
  if (auto* data = GetModule<IData_UserSession>()) tenant = data->GetTenementInfo();
  if (tenant.Valid && settings_) settings_->QueryRemainingCallTime();
}

// Decides which administrator buttons the user sees, and leaves the popup hidden but in place for
// the next ToggleSettingsPopup().
void CDovraDlg::LayoutSettingsPopup() {
  DuiSetVisible(Element(u"UIFormSteUp"), false);
  TenementInfo tenant;
  if (auto* data = GetModule<IData_UserSession>()) tenant = data->GetTenementInfo();
  CString jid;
  if (auto* data = GetModule<IData_UserSession>()) jid = data->GetLoginInfo().BareJid;
  auto listed = [&jid](const std::vector<CString>& list) {
    return std::find(list.begin(), list.end(), jid) != list.end();
  };
  const bool superAdmin = listed(tenant.SuperAdmins);
  // A super administrator counts as an administrator too. So the number of hidden buttons is 0 for
  // a super administrator, 1 for a plain administrator and 2 for other users.
  const bool admin = superAdmin || listed(tenant.Admins);
  DuiSetVisible(Element(u"BtnInviteUser"), superAdmin);
  DuiSetVisible(Element(u"BtnCmsLogin"), admin);
  hiddenAdminButtons_ = (superAdmin ? 0 : 1) + (admin ? 0 : 1);
  if (settings_) settings_->OfferTrayChoice(TrayIcon::Available());
  PlaceSettingsPopup();
}

// The popup floats over the tab content, its bottom on the settings bar: 256 pixels
// high, 28 less for each administrator button it does not show. It always fits in the
// window, which it never resizes.
void CDovraDlg::PlaceSettingsPopup() {
  ISkinObjResBase* popup = Element(u"UIFormSteUp");
  const RECT content = DuiGetRect(Element(u"UifContent"));
  const RECT bar = DuiGetRect(Element(u"UifSetUp"));
  // A plain administrator with the tray choice offered gets 256 - 28 = 228 pixels. With the bar at
  // 500 and a content width of 300 the popup spans 272 to 500 downwards and 4 to 292 across.
  int height = kSettingsPopupHeight - kSettingsPopupButton * hiddenAdminButtons_;
  if (settings_ && !settings_->TrayChoiceOffered()) height -= kSettingsPopupChoiceRow;
  // A bar without a position yet gives the content's height as the bottom. In a low window the top
  // stops at 0 and the popup becomes shorter: bottom 200 with height 228 leaves 200 pixels.
  const int bottom = bar.top > 0 ? bar.top : content.Height();
  const int top = std::max(0, bottom - height);
  DuiSetRect(popup, RECT{4, top, std::max(4, content.Width() - 8), bottom});
}

// Swaps the tab row and the content for the search field and its form. HideSearch() must undo each
// of these, so a change here needs its counterpart there.
void CDovraDlg::ShowSearch() {
  StartSearchLines();
  DuiSetVisible(Element(u"UifTab"), false);
  DuiSetVisible(Element(u"UifSearch"), true);
  DuiSetVisible(Element(u"UifContent"), false);
  DuiSetVisible(Element(u"UIFormSearch"), true);
  DuiSetFocus(Element(u"EdtSearch"));
}

// ClearPanels() calls this too, with or without an open search, so the steps must also suit
// elements that are already hidden.
void CDovraDlg::HideSearch() {
  DuiSetText(Element(u"EdtSearch"), u"");
  DuiSetHintText(Element(u"EdtSearch"), CString());
  DuiRemoveAllItems(Element(u"LisSearchResult"));
  DuiSetVisible(Element(u"UifSearch"), false);
  DuiSetVisible(Element(u"UIFormSearch"), false);
  DuiSetVisible(Element(u"UifSearchResult"), false);
  DuiSetVisible(Element(u"UifTab"), true);
  DuiSetVisible(Element(u"UifContent"), true);
}

// The cases follow the numbers of GetSessionKind(). An id with both "wypublic" and "~", but no
// "riduzezezozo", is kind 3 and opens the consult chat. An unset hook opens nothing.
void CDovraDlg::OpenSession(const CString& sessionId) {
  ChatHooks& hooks = GetChatHooks();
  switch (GetSessionKind(sessionId)) {
    case 0: if (hooks.showSingleChat) hooks.showSingleChat(sessionId); break;
    case 1: if (hooks.showGroupChat) hooks.showGroupChat(sessionId); break;
    case 2: if (hooks.showPublicChat) hooks.showPublicChat(sessionId); break;
    case 3: if (hooks.showConsultChat) hooks.showConsultChat(sessionId); break;
    default: break;
  }
}

// --- messages ---

void CDovraDlg::OnSkinClick(ISkinObjResBase* element) {
  // The element serves only as a key here; one without an entry is ignored.
  auto it = clickMap_.find(element);
  if (it != clickMap_.end()) (this->*(it->second))();
}

void CDovraDlg::OnMenuCommand(int command) {
  switch (command) {
    case 1:
      if (sessionNotice_) sessionNotice_->Reconnect();
      return;
    case 2:
      // The reconnection is cancelled before the disconnect, so that no attempt under way brings
      // the user back on line.
      if (sessionNotice_) sessionNotice_->CancelReconnect();
      if (auto* session = GetModule<ICtrl_UserSession>()) session->Disconnect(0);
      return;
    case 3: ShowMain(); return;
    case 4: AskExit(); return;
    case 5:
      OnLogoutCommand();
      return;
    case 14: case 32: case 94: case 102: PinSelected(0); return;
    case 21: case 37: case 95: case 103: PinSelected(1); return;
    case 15: case 33: case 91: case 101: PinSelected(2); return;
    case 16: calls_->DeleteCallRecords(); return;
    default:
      // Only numbers without a case above get here, so a new menu command must not reuse one of
      // those.
      if (PopupMenuManager* menus = PopupMenuManager::Existing()) menus->Dispatch(command);
      return;
  }
}

// Only starts the log-out. Clearing the panels and showing the login dialog again happen in
// OnLogout(), which the session's signal calls.
void CDovraDlg::OnLogoutCommand() {
  if (CLoginForm::IsRunning()) return;
  const HWND self = GetSafeHwnd();
  if (IsCalling() && ShowMessageBox(self, u"您当前正在通话当中，是否确定注销Zalvo并挂断所有通话？", 1, 1) != IDOK) {
    return;
  }
  // The question ran a loop of its own; if the window went meanwhile, the command is dropped.
  if (!IsWindow(self)) return;
  if (auto* session = GetModule<ICtrl_UserSession>()) session->Logout(0);
}

// The kit sends one kind of notification for all lists, and pList tells them apart. In the
// conversation and top contact lists the item's name is the session id, which OpenSession() takes
// as it is.
void CDovraDlg::OnListNotify(const DUINotify* notify) {
  if (!notify) return;
  if (notify->pList == Element(u"LisDepartment")) {
    OnDepartmentNotify(notify);
  } else if (notify->pList == Element(u"LisMembers")) {
    OnMemberNotify(notify);
  } else if (notify->pList == Element(u"LisConversation")) {
    if (notify->eDuiMsgId == DUILIST_DBLCLICK && notify->pItem) OpenSession(DuiGetItemName(notify->pItem));
    if (notify->eDuiMsgId == DUILIST_RCLICK && notify->pItem) {
      // Selected before the menu opens, so that the marked line is the one the menu is about.
      DuiSelectItem(notify->pItem, false);
      ShowSessionMenu(DuiGetItemName(notify->pItem), 1);
    }
  } else if (notify->pList == Element(u"LisTopContacts")) {
    if (notify->eDuiMsgId == DUILIST_DBLCLICK && notify->pItem) OpenSession(DuiGetItemName(notify->pItem));
    // Here a right click beside the items is passed on as well, with a null item.
    if (notify->eDuiMsgId == DUILIST_RCLICK) ShowTopContactMenu(notify->pItem);
  } else if (notify->pList == Element(u"LisSearchResult")) {
    if (notify->eDuiMsgId == DUILIST_DBLCLICK && notify->pItem) OpenSearchLine(notify->pItem);
    // Header lines (tag 4) have no menu.
    if (notify->eDuiMsgId == DUILIST_RCLICK && notify->pItem && DuiGetItemTag(notify->pItem) != 4) {
      ShowSessionMenu(DuiGetItemName(notify->pItem), 0);
    }
  }
}

void CDovraDlg::OnTrayNotify(LPARAM mouse) {
  switch (mouse) {
    case TrayIcon::kMouseMove:
      if (GetSessionGlobals().MsgNotifyType == 2) ShowTipAtTray();
      break;
    case TrayIcon::kLeftDoubleClick:
      // The usual order of a double click is press, release, double click, release. The first
      // release has already acted as a single click, so the flag makes the second one do nothing.
      trayDoubleClick_ = true;
      break;
    case TrayIcon::kLeftUp:
      if (trayDoubleClick_) {
        trayDoubleClick_ = false;
        break;
      }
      // With notification type 2 and a tip present, a click leads to the newest conversation and
      // takes its unread messages; otherwise it shows the main window.
      if (tip_ && !tip_->NewestTipKey().IsEmpty() && GetSessionGlobals().MsgNotifyType == 2) {
        OpenSession(tip_->NewestTipKey());
        std::vector<ImMsg> taken;
        TakeUnreadMessages(tip_->NewestTipKey(), taken, GetChatHooks().isOpen != nullptr);
      } else {
        ShowMain();
      }
      break;
    case TrayIcon::kRightUp:
      // The usual step before a tray menu on Windows: without the foreground, such a menu may stay
      // open when the user clicks elsewhere.
      SetForegroundWindow();
      if (PopupMenuManager* menus = PopupMenuManager::Existing()) menus->ShowTrayMenu(GetSafeHwnd());
      break;
    default:
      break;
  }
}

void CDovraDlg::OnTimer(UINT_PTR id) {
  if (OnPlacementTimer(id)) return;
  switch (id) {
    case kConversationTimer:
      // The timer and its flag are cleared before the reload, so a change that arrives during the
      // reload can start the timer again and is not lost.
      KillTimer(id);
      conversationTimerSet_ = false;
      ReloadConversationList();
      break;
    case kSearchLinesTimer:
      // Comes round again until MakeSearchLinesAhead() reports that it is done or the search is no
      // longer entered.
      if (!searchEntered_ || MakeSearchLinesAhead()) KillTimer(id);
      break;
    case kTipAtTrayTimer: {
      int l, t, r, b;
      const bool known = tray_ && tray_->GetIconRect(l, t, r, b);
      const QPoint cursor = QCursor::pos();
      const RECT tipRect = tip_ ? tip_->GetWindowRect() : RECT{};
      // known is tested first, because l, t, r and b have no value when the icon's place is
      // unknown. The right and bottom edges are outside: for an icon from 100 to 116, x = 115 is
      // over it and 116 is not.
      const bool overIcon = known && cursor.x() >= l && cursor.x() < r && cursor.y() >= t && cursor.y() < b;
      const bool overTip = cursor.x() >= tipRect.left && cursor.x() < tipRect.right &&
                           cursor.y() >= tipRect.top && cursor.y() < tipRect.bottom;
      // The tip also goes when nothing is left to notify, even with the cursor still over it.
      if ((!overIcon && !overTip) || !unread_.HasNotifiable()) {
        if (tip_) tip_->ShowWindow(SW_HIDE);
        KillTimer(id);
      }
      break;
    }
    default:
      break;
  }
}

// TRUE consumes the message. Characters go straight to the edit filter; keys go first to the
// search field if it has the focus, then to the window's own Escape and Enter, and the rest to the
// filter.
BOOL CDovraDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_CHAR) return EditInputFilter::PreTranslate(*msg) ? TRUE : FALSE;
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (DuiHasFocus(Element(u"EdtSearch"))) {
    switch (msg->wParam) {
      case VK_RETURN:
        // A search still waiting for its timer is run now, so that Enter opens a line found for
        // the text just typed and not for the text before it.
        if (searchPending_) MainWindowAgents::OnSearchTimer(this);
        OpenSearchLine(DuiGetSelectedItem(Element(u"LisSearchResult")));
        return TRUE;
      case VK_UP:
        MoveSearchSelection(-1);
        return TRUE;
      case VK_DOWN:
        MoveSearchSelection(1);
        return TRUE;
      default:
        break;
    }
  }
  if (msg->wParam == VK_ESCAPE) {
    // The settings popup closes first, as a click beside it does; the window never does.
    if (DuiIsVisible(Element(u"UIFormSteUp"))) {
      DuiSetVisible(Element(u"UIFormSteUp"), false);
    } else if (DuiIsVisible(Element(u"UifSearch"))) {
      HideSearch();
    }
    // Consumed even when nothing was open: passed on, Escape would mean cancel in a standard
    // dialog.
    return TRUE;
  }
  if (msg->wParam == VK_RETURN) {
    if (DuiHasFocus(Element(u"EdtSignature"))) CommitSignature();
    // Called wherever the focus is, also after a signature was committed, so the calls page has to
    // decide for itself whether Enter concerns it.
    calls_->OnEnterKey();
    return TRUE;
  }
  return EditInputFilter::PreTranslate(*msg) ? TRUE : FALSE;
}

LRESULT CDovraDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (schedulePanel_ && schedulePanel_->OnKitMessage(msg, wParam, lParam)) return 0;
  // The calls, conferences and settings pages see the kit's messages first; a press
  // still closes the settings popup below.
  if (msg != DUISM_LBUTTONDOWN && OfferToPages(msg, wParam, lParam)) return 0;
  // The answer is dropped: a press that a page has taken must still commit the signature and reach
  // the popup test below.
  if (msg == DUISM_LBUTTONDOWN) (void)OfferToPages(msg, wParam, lParam);
  switch (msg) {
    case kActivateMessage:
      if (wParam == 5) ShowMain();
      return 1;
    case kHotKeyMessage:
      OnHotKey(static_cast<int>(wParam));
      return 1;
    case DUISM_LBUTTONUP:
      // Handlers run on the release. The press before it has already committed an open signature
      // and closed the settings popup if it lay outside.
      OnSkinClick(reinterpret_cast<ISkinObjResBase*>(wParam));
      return 0;
    case DUISM_LBUTTONDOWN:
    case DUISM_RBUTTONDOWN: {
      auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
      if (element != Element(u"EdtSignature")) CommitSignature();
      if (msg == DUISM_RBUTTONDOWN && element && !TrayIcon::Available() &&
          (element == Element(u"Logohead") || element == Element(u"LgoState") ||
           element == Element(u"BtnCircle"))) {
        ShowStatusMenu();
      }
      if (msg == DUISM_LBUTTONDOWN && element != Element(u"ButtonSetUp") && element) {
        // Presses on the popup's own elements keep it open.
        static const char16_t* kPopupElements[] = {u"StaSaveTip", u"BtnInviteUser", u"BtnCmsLogin",
                                                   u"BtnFeedBack", u"StaLength", u"StaVersion",
                                                   u"LgoUpdate", u"AetUpRdbFlashHead", u"UIFormSteUp"};
        const CString name = DuiGetName(element);
        // A control counts as part of the popup if its name starts with "SetUp", as SetUpBtnHotkey
        // does, or is in the list, as AetUpRdbFlashHead must be. A new control needs one of the
        // two, or pressing it closes the popup before its click is handled.
        bool inside = name.Left(5) == u"SetUp";
        for (const char16_t* n : kPopupElements) inside = inside || name == n;
        if (!inside) DuiSetVisible(Element(u"UIFormSteUp"), false);
      }
      return 0;
    }
    case DUISM_LISTNOTIFY:
      OnListNotify(reinterpret_cast<const DUINotify*>(wParam));
      return 0;
    case DUISM_MENUCOMMAND:
      OnMenuCommand(static_cast<int>(wParam));
      return 0;
    case DUISM_EDITCHANGE:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == Element(u"EdtSearch")) {
        MainWindowAgents::OnSearchTextChanged(this);
      }
      return 0;
    case DUISM_EDITSETFOCUS:
    case DUISM_EDITKILLFOCUS:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == Element(u"EdtSearch")) {
        OnSearchFocus(msg == DUISM_EDITSETFOCUS);
        return 0;
      }
      return CDialog::WindowProc(msg, wParam, lParam);
    case kTrayMessage:
      OnTrayNotify(lParam);
      return 0;
    case kTipMessage:
      OnTipCommand(wParam, lParam);
      return 0;
    case WM_TIMER:
      // The search timer belongs to MainWindowAgents and is taken out here; OnTimer() has no case
      // for it.
      if (wParam == kSearchTimer) {
        MainWindowAgents::OnSearchTimer(this);
        return 0;
      }
      OnTimer(wParam);
      return 0;
    case WM_CLOSE:
      // Closing through the window system leads to the exit, while BtnClose follows the
      // CloseAction setting.
      AskExit();
      return 0;
    case WM_MOVING:
      OnPlacementMessage(msg, wParam, lParam);
      // For WM_MOVING, TRUE means that the message was processed, so that a drag rectangle changed
      // through lParam is used.
      return TRUE;
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
      OnPlacementMessage(msg, wParam, lParam);
      return 0;
    case WM_NCACTIVATE:
      // The settings popup goes with the window's activation (another window opened
      // from it, a click elsewhere).
      if (!wParam) DuiSetVisible(Element(u"UIFormSteUp"), false);
      OnPlacementMessage(msg, wParam, lParam);
      return CDialog::WindowProc(msg, wParam, lParam);
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}

// Runs while the window handle is still valid, which the edit filter and the message box lookup
// need. The tip's window goes here; its object lives on until the destructor.
void CDovraDlg::OnDestroy() {
  destroying_ = true;  // a window never logged in into closes without its form
  DisconnectChatWindows();
  EditInputFilter::UnregisterDialog(GetSafeHwnd());
  if (CMessageBoxForm* box = FindOpenMessageBox(GetSafeHwnd())) box->CloseByOwner();
  if (tip_) tip_->DestroyWindow();
  if (tray_) tray_->Remove();
}

void CDovraDlg::NewConversation() {
  CString me;
  // Without the organisation module the own JID stays empty and is passed on like that.
  if (auto* org = GetModule<ICtrl_Org>()) me = org->GetMyJid();
  StartChatWithPeople(nullptr, {me});
}

// Set once and left running: a timer set again at every change would never fire while
// a burst of messages goes on, and the list would wait for the burst's end.
void CDovraDlg::StartConversationTimer() {
  // The first change starts the 100 ms and later ones join it: changes at 0, 30 and 80 ms give one
  // reload at about 100 ms. OnTimer() clears the flag, after which the next change starts a new
  // wait.
  if (conversationTimerSet_) return;
  conversationTimerSet_ = true;
  SetTimer(kConversationTimer, 100);
}
