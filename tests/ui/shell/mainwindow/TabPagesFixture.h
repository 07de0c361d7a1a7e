#pragma once
// The main window after a login, headless: a small directory with the real search index,
// the real call store ("Call.db" in a temporary home), the real conference data, the real
// settings files; the call module, the remaining-time answer and the update check are
// played by the test. A tenant with the voice gateway.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/CCtrl_Org.h"
#include "org/search/CSearch.h"
#include "platform/base/TextConv.h"
#include "platform/ini/PrivateProfile.h"
#include "platform/skin/SkinHelpers.h"
#include "session/update/IUpdate.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/call/CStorage_Call.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/call/IProto_Call.h"
#include "telephony/conf/CData_Conf.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/UiSingletons.h"
#include "tests/support/WaitUntil.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConfWindowHooks.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/WindowOpeners.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/CallsPage.h"
#include "ui/shell/mainwindow/ConferenceListPanel.h"
#include "ui/shell/mainwindow/SettingsPage.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace tabs {

inline std::string U(const CString& s) { return CStringToUtf8(s); }

// processEvents handles what is pending and returns without waiting. Several rounds are run
// because handling one event can post another; a timer that is not yet due is not waited for.
inline void Pump(int rounds = 8) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

// Places no calls: MakeCall notes the number and reports 0, and a test sets calling to choose what
// IsCalling answers.
class CallModule : public ICtrl_Call, public ModuleBase<CallModule> {
 public:
  bool calling = false;
  std::vector<std::string> dialled;
  // Only the first argument of EnableSip is kept, in the order of the requests.
  std::vector<int> sipModes;
  void Init(VmtCtiListenerImpl*) override {}
  void EnableSip(int on, int) override { sipModes.push_back(on); }
  int MakeCall(const CString& number, bool) override {
    dialled.push_back(U(number));
    return 0;
  }
  void CallAcceptByPhone(const CString&) override {}
  void CallAccept(const int&) override {}
  void CallEnd(const int&) override {}
  void CallHold(const int&, const int&) override {}
  void SendDtmf(const int&, const CString&) override {}
  int Mute(const int&, bool) override { return 0; }
  bool IsCalling() override { return calling; }
  void EndAllCalls() override {}
  void LoadRecordHistory() override {}
  void ClearHistory() override {}
  int GetCallInfo(int, CallStateInfo&) override { return 0; }
};

// The server's outside-call allowance: the test sets each answer (none: no answer).
class PrivacyServer : public IProto_Call, public ModuleBase<PrivacyServer> {
 public:
  std::deque<PrivacyConfig> answers;
  int asked = 0;
  // The request is counted even when no answer is queued, so a test can tell "not asked" from "not
  // answered". The answer is popped before the callback runs, so a callback that asks again gets
  // the next one. The callback runs inside this call and receives a pointer to a local, which must
  // not be kept.
  void GetPrivacyConfig(const ResultDelegate& callback, AsyContext* context) override {
    ++asked;
    if (answers.empty()) return;
    PrivacyConfig answer = answers.front();
    answers.pop_front();
    callback(context, &answer);
  }
};

// Counts the checks and keeps the sink it is handed, so a test can report the outcome of a check
// by calling the sink itself.
class UpdateCheck : public ICtrl_Update, public ModuleBase<UpdateCheck> {
 public:
  int checks = 0;
  UpdateFlagSink sink;
  void CheckUpdate() override { ++checks; }
  void SetMainWindowSink(UpdateFlagSink s) override { sink = std::move(s); }
};

// An empty extension gives a member without a telephone entry. The extension must not be null,
// since its first character is read to decide.
inline OrgMember Person(const char16_t* jid, const char16_t* name, const char16_t* extension) {
  OrgMember m;
  m.SetId(jid);
  m.Kind = 1;
  m.WorkInfo.Edit().FullName = name;
  if (*extension) m.AddTel({2050, extension});
  return m;
}

// Names come in index order, so one comparison checks both the content and the order of a list. An
// empty list gives an empty vector.
inline std::vector<std::string> Keys(ISkinObjResBase* list) {
  std::vector<std::string> keys;
  for (int i = 0; i < DuiGetCount(list); ++i) keys.push_back(U(DuiGetItemName(DuiGetItem(list, i))));
  return keys;
}

// Holds only while the element handed in really is a QWidget at that address; the compiler cannot
// check it.
inline QWidget* W(ISkinObjResBase* e) { return reinterpret_cast<QWidget*>(e); }

struct Boxes {
  std::vector<std::string> texts;
  // The button clicked on the next box; a box where it is hidden is answered with BtnCancel
  // instead.
  const char16_t* press = u"BtnCancel";
};
// One record for the whole process, reached by both the message box hook and the tests. SetUp
// assigns a fresh one, so texts of an earlier test do not show up in the next.
inline Boxes& Shown() {
  static Boxes boxes;
  return boxes;
}

class TabPagesTest : public ::testing::Test {
 protected:
  static constexpr char16_t kAlice[] = u"alice@x";
  static constexpr char16_t kBob[] = u"bob@x";
  static constexpr char16_t kCarol[] = u"carol@x";

  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // The paths are redirected before any module is initialised, so whatever is located through
    // these variables lands in the temporary directory.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
    QDir(home.path()).mkpath("Documents");
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // Static, so the skin is opened once per process and shared by all tests of the fixture.
    static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ModuleRegistry::ResetForTests();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<ICtrl_Org, CCtrl_Org>();
    RegisterModule<ISearch, CSearch>();
    RegisterModule<IData_Conf, CData_Conf>();
    RegisterModule<IStorage_Call, CStorage_Call>();
    RegisterModule<ICtrl_Call, CallModule>();
    RegisterModule<IProto_Call, PrivacyServer>();
    RegisterModule<ICtrl_Update, UpdateCheck>();
    InitAllModules();
    session = FakeUserSession::Instance();
    calls = CallModule::Instance();
    privacy = PrivacyServer::Instance();
    update = UpdateCheck::Instance();
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.BareJid = kAlice;
    login.Domain = u"x";
    TenementInfo& tenant = GetModule<IData_UserSession>()->GetTenementInfo();
    tenant.Valid = 1;
    tenant.IsVoiceGatewayEnabled = 1;
    tenant.SipCode = u"";
    Organization& tree = CCtrl_Org::Instance()->Tree();
    tree.AddDepartment(Department{u"rd", u"R&D", u"", u"1", 0, 1});
    tree.LinkDepartment(u"", u"rd");
    tree.AddMember(Person(kAlice, u"Alice", u"8001"));
    tree.AddMember(Person(kBob, u"Bob", u"8002"));
    tree.AddMember(Person(kCarol, u"Carol", u"8003"));
    for (const char16_t* jid : {kAlice, kBob, kCarol}) tree.LinkMember(u"rd", jid);
    // Comes after the three people are in the tree; the tests search for them without another
    // Init.
    CSearch::Instance()->Init();
    store = CStorage_Call::Instance();
    // utf16() points into a temporary QString that lives only until this statement ends.
    ASSERT_EQ(store->OpenFile(CString(reinterpret_cast<const char16_t*>((home.path() + "/Call.db").utf16()))), 1);
    conferences = GetModule<IData_Conf>();
    AgentBundle* bundle = AgentBundle::Instance();
    bundle->call = calls;
    bundle->update = update;
    UIAgentImpl::Instance()->SetAgentBundle(bundle);
    // The settings object is dropped so that values read for an earlier test's home are not
    // carried over. The globals are reset and given their version before LoadServerConfig receives
    // them.
    DataModule_IniConfig::DestroyInstance();
    GetSessionGlobals() = SessionGlobals();
    GetSessionGlobals().RunningVersion = u"1.0.0";
    DataModule_IniConfig::Instance()->InitUserDirs(u"13800000001");
    DataModule_IniConfig::Instance()->LoadServerConfig(GetSessionGlobals());
    UIDataModule::Instance();
    PopupMenuManager::Instance();
    SkinImageCache::Instance();
    const RECT screen{0, 0, 1280, 1000};
    // A fixed screen size keeps window placement independent of the machine; TearDown takes it
    // back with null pointers.
    DuiSetScreenForTests(&screen, &screen);
    Shown() = Boxes();
    // Notes the text first, then answers the box, so no message box waits for a person.
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      Shown().texts.push_back(U(DuiGetText(box->Element(u"StaContent"))));
      DuiSimulateClick(box->Element(DuiIsVisible(box->Element(Shown().press)) ? Shown().press : u"BtnCancel"));
    });
    CLoginForm::SetShownHook([](CLoginForm* form) { form->EndDialog(IDOK); });
  }

  // The window opens after the records are in: the list is read at login.
  void OpenWindow() {
    // The pointer is stored before Create is tried, so TearDown deletes the window even if
    // creation fails. A failed assertion here ends only this helper, not the calling test.
    main = new CDovraDlg;
    main->SetAgentBundle(AgentBundle::Instance());
    ASSERT_TRUE(main->Create());
    Pump();
    ASSERT_TRUE(main->IsWindowVisible());
    // The chats are the test's (the window joined the real ones).
    GetWindowOpeners().singleChat = [this](const CString& jid) { chats.push_back(U(jid)); };
  }

  // The chat opener captures this fixture and is cleared before the fixture goes away. Deleting
  // main is harmless when a test never opened the window, because it is then null.
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    SetMessageBoxShownHook(nullptr);
    GetWindowOpeners().singleChat = nullptr;
    delete main;
    main = nullptr;
    Pump();
    DuiSetScreenForTests(nullptr, nullptr);
    DestroyUiSingletons();
    AgentBundle::DestroyInstance();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    unsetenv("XDG_CONFIG_HOME");
  }

  // The start is in seconds, as std::time gives it. Like OpenWindow, a failed insert ends only
  // this helper.
  void AddCall(const char16_t* id, const char16_t* number, const char16_t* contact, int64_t start, int type,
               int length) {
    CallStateInfo info;
    info.Id = id;
    info.Number = number;
    info.ContactId = contact;
    info.StartTime = start;
    info.Type = type;
    info.TimeLen = length;
    ASSERT_EQ(store->Insert(info), 1);
  }

  // Usable only after OpenWindow, since main is null until then.
  ISkinObjResBase* E(const char16_t* name) { return main->Element(name); }
  ISkinObjResBase* C(const char16_t* name) { return main->Calls()->Element(name); }
  void Click(ISkinObjResBase* e) {
    DuiSimulateClick(e);
    Pump();
  }
  // PostMessage only queues the message; the pump is what lets the window handle it before the
  // caller looks at the result.
  void Post(UINT msg, WPARAM wParam) {
    EXPECT_TRUE(::PostMessage(main->GetSafeHwnd(), msg, wParam, 0));
    Pump();
  }
  void Notify(ISkinObjResBase* list, ISkinObjResBase* item, int code, const CString& child = CString()) {
    auto* n = new DUINotify;
    n->eDuiMsgId = code;
    n->pList = list;
    n->pItem = item;
    // A notification without an item carries index -1.
    n->iItem = item ? DuiGetItemIndex(item) : -1;
    n->childName = child;
    main->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(n));
    Pump();
  }
  std::string Text(ISkinObjResBase* e) { return U(DuiGetText(e)); }
  std::string DialText() { return Text(C(u"EdtDialNum")); }
  // The tip's text once every queued tip has been shown.
  std::string Tip() {
    // On a timeout the expectation fails, but the text is still returned, so the caller's
    // comparison shows what was there.
    EXPECT_TRUE(WaitUntil([this] { return main->Settings()->PendingTips() == 0; }, 5000));
    return Text(E(u"StaSaveTip"));
  }

  // The directory is removed when the fixture is destroyed, which is after TearDown has shut the
  // modules down.
  QTemporaryDir home;
  // The module pointers are borrowed and are of use only between SetUp and the end of TearDown;
  // main is the one object the fixture deletes itself.
  FakeUserSession* session = nullptr;
  CallModule* calls = nullptr;
  PrivacyServer* privacy = nullptr;
  UpdateCheck* update = nullptr;
  CStorage_Call* store = nullptr;
  IData_Conf* conferences = nullptr;
  CDovraDlg* main = nullptr;
  std::vector<std::string> chats;
};

}  // namespace tabs
