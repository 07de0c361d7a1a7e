/*
 * Builds the same small world for each test: SetUp resets the module registry, registers a mix of
 * fake and real modules, initialises them and then fills the login and organisation data through
 * them. What the windows do in return lands in vectors the test can read: the fake modules, the
 * chat opener and the message box hook each append what they were given. Work queued on the Qt
 * event loop runs when Pump is called, so a test pumps between an action and its check. TearDown
 * undoes this in order: windows, then agents and caches, then modules.
 */
#pragma once
// A signed-in user (alice) with a small directory, the frequent list and the call
// module as the card and profile windows see them, the skin, and the pictures under
// the build tree; message boxes answered by the test.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "org/ctrl/CCtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/call/ICtrl_Call.h"
#include "tests/support/FakeUserSession.h"
#include "ui/shell/agents/ConversationAgent.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/WindowOpeners.h"

inline std::string U(const CString& s) { return CStringToUtf8(s); }

// Requests are only written down; items stays as the test set it, so an add or delete does not
// show in GetTopList. An entry is the sign, c for a contact or r for a chat room, and the jid:
// adding bob@x gives "+c bob@x". The delegate is ignored, so the caller gets no result.
class FrequentList : public ICtrl_CmnConversation, public ModuleBase<FrequentList> {
 public:
  std::vector<TopItem> items;
  std::vector<std::string> asked;
  void GetTopList(std::vector<TopItem>& out) override { out = items; }
  void AddTopContact(const CString& j, const ResultDelegate&) override { asked.push_back("+c " + U(j)); }
  void AddTopChatRoom(const CString& j, const ResultDelegate&) override { asked.push_back("+r " + U(j)); }
  void DeleteTopContact(const CString& j, const ResultDelegate&) override { asked.push_back("-c " + U(j)); }
  void DeleteTopChatRoom(const CString& j, const ResultDelegate&) override { asked.push_back("-r " + U(j)); }
};

class CallRecorder : public ICtrl_Call, public ModuleBase<CallRecorder> {
 public:
  void Init(VmtCtiListenerImpl*) override {}
  void EnableSip(int, int) override {}
  // Returns 0 at once and starts nothing: IsCalling still answers false afterwards.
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
  bool IsCalling() override { return false; }
  void EndAllCalls() override {}
  void LoadRecordHistory() override {}
  void ClearHistory() override {}
  int GetCallInfo(int, CallStateInfo&) override { return 0; }
  std::vector<std::string> dialled;
};

// An inline function's static is one object for the whole program, so it outlives a test; SetUp
// clears it.
inline std::vector<std::string>& BoxTexts() {
  static std::vector<std::string> texts;
  return texts;
}

// Several rounds, because a handler may start work that is ready only in a later one.
// processEvents leaves deferred deletes alone when called like this, so they are sent explicitly
// at the end.
inline void Pump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class DirectoryFixture : public ::testing::Test {
 protected:
  static constexpr char16_t kMe[] = u"alice@x";
  static constexpr char16_t kBob[] = u"bob@x";

  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // Opened once per process and shared by later tests; a failed open stays null and fails the
    // check below in each of them.
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ModuleRegistry::ResetForTests();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    // Virtual, so a derived fixture can register its own controller; it has to happen before
    // InitAllModules.
    RegisterOrg();
    RegisterModule<ICtrl_CmnConversation, FrequentList>();
    RegisterModule<ICtrl_Call, CallRecorder>();
    InitAllModules();
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.Domain = u"x";
    login.BareJid = kMe;
    login.UserDir = Utf8ToCString(home.filePath("alice#x/").toStdString());
    GetModule<IData_UserSession>()->GetTenementInfo().IsVoiceGatewayEnabled = 1;
    Organization& tree = Org().Tree();
    // Departments are added before they are linked, parent first: rd hangs under the empty id and
    // qa under rd, which puts alice one level above Bob.
    tree.AddDepartment(Department{u"rd", u"研发部", u"", u"1", 0, 1});
    tree.LinkDepartment(u"", u"rd");
    tree.AddDepartment(Department{u"qa", u"测试组", u"rd", u"1", 0, 1});
    tree.LinkDepartment(u"rd", u"qa");
    OrgMember me = Person(kMe, u"爱丽丝", u"2");
    me.SetTels({{kTelWorkPager, u"8001"}, {kTelWorkCell, u"13800000001"}, {kTelWorkVoice, u"010-11"}});
    me.SetShortMobile(u"6001");
    me.SetEnglishName(u"Alice");
    me.WorkInfo.Edit().Note = u"今天也要加油";
    me.WorkInfo.Edit().Title = u"产品经理";
    me.WorkInfo.Edit().Emails = {{kEmailWork, u"alice@corp.example"}};
    tree.AddMember(me);
    tree.AddMember(Bob());
    tree.LinkMember(u"rd", kMe);
    tree.LinkMember(u"qa", kBob);
    UIDataModule::Instance();
    SkinImageCache::Instance();
    BoxTexts().clear();
    // The text is read before the click, since the click may close the box. Every box is thus
    // cancelled unless a test sets another hook.
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      BoxTexts().push_back(U(DuiGetText(box->Element(u"StaContent"))));
      DuiSimulateClick(box->Element(u"BtnCancel"));
    });
    GetWindowOpeners() = WindowOpeners();
    // The lambda holds this fixture, which is why TearDown replaces the openers before the fixture
    // goes away.
    GetWindowOpeners().singleChat = [this](const CString& jid) { chats.push_back(U(jid)); };
  }
  // Logout is fired while the modules still exist, and Pump lets the closed windows be deleted
  // before the agents and caches they may use.
  void TearDown() override {
    SetMessageBoxShownHook(nullptr);
    GetWindowOpeners() = WindowOpeners();
    FakeUserSession::Instance()->OnLogout.Fire(0);  // every card and profile closes
    Pump();
    ConversationAgent::DestroyInstance();
    UIDataModule::DestroyInstance();
    SkinImageCache::DestroyInstance();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  // The organisation controller the windows use (a test may put its own in).
  virtual void RegisterOrg() { RegisterModule<ICtrl_Org, CCtrl_Org>(); }
  // The cast is unchecked: an override of RegisterOrg must still register a CCtrl_Org or a class
  // derived from it, as SetUp itself fills the tree through here.
  static CCtrl_Org& Org() { return *static_cast<CCtrl_Org*>(GetModule<ICtrl_Org>()); }

  static OrgMember Person(const char16_t* jid, const char16_t* name, const char16_t* role) {
    OrgMember m;
    m.SetId(jid);
    m.Kind = 1;
    m.WorkInfo.Edit().FullName = name;
    m.WorkInfo.Edit().Role = role;
    m.WorkInfo.Edit().OrgName = u"泽沃科技";
    return m;
  }
  static OrgMember Bob() {
    OrgMember bob = Person(kBob, u"鲍勃", u"1");
    // Two numbers share kTelWorkVoice, while alice has one of each kind.
    bob.SetTels({{kTelWorkPager, u"8002"}, {kTelWorkCell, u"13800000002"},
                {kTelWorkVoice, u"010-1"}, {kTelWorkVoice, u"010-2"}});
    bob.SetShortMobile(u"6002");
    bob.SetEnglishName(u"Bob");
    bob.WorkInfo.Edit().Title = u"测试工程师";
    bob.WorkInfo.Edit().Note = u"专注质量";
    bob.WorkInfo.Edit().Emails = {{kEmailWork, u"bob@corp.example"}};
    return bob;
  }
  // Makes the folder and returns the path; saving the picture is up to the caller.
  static std::string Shot(const char* name) {
    QDir().mkpath(ZALVO_SCREENSHOT_DIR);
    return std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png";
  }
  // Distinct colours of a coarse sample: a blank picture has one or two.
  static size_t Colours(const std::string& path) {
    // A file that cannot be loaded gives a null image of size 0 by 0, so the loops do not run and
    // the result is 0.
    QImage image(QString::fromStdString(path));
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    return colours.size();
  }

  QTemporaryDir home;
  std::vector<std::string> chats;
};
