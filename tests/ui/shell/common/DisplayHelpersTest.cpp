/*
 * Runs the display helpers for contacts, departments, pictures and dialling against a real
 * CCtrl_Org that holds a small directory. The helpers find their modules through the registry, so
 * the base fixture registers session data and directory, points the install root at a temporary
 * folder and fills the tree before each test. DialTest builds on it with a skin, a search module,
 * a scripted call module and an owner window, so that the dial guard can show message boxes, which
 * a hook reads and closes. Tests steer the helpers by changing the fake modules' public fields or
 * the tree.
 */
#include "ui/shell/common/DisplayHelpers.h"

#include <QDir>
#include <QImage>

#include <memory>

#include "WindowTestSupport.h"
#include "core/log/InstallRoot.h"
#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/CCtrl_Org.h"
#include "org/search/CSearch.h"
#include "telephony/call/ICtrl_Call.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "platform/base/TextConv.h"
#include "session/records/PublicAccountInfo.h"
#include "session/records/TenementInfo.h"
#include "session/usersession/IData_UserSession.h"
#include "tests/core/log/LogFolderFixture.h"

namespace {

// Hands out references to its public fields, so whatever a test writes into them is what the
// helpers read next.
class SessionData : public IData_UserSession, public ModuleBase<SessionData> {
 public:
  ServerInfo& GetServerInfo() override { return server; }
  TenementInfo& GetTenementInfo() override { return tenement; }
  LoginInfo& GetLoginInfo() override { return login; }
  ServerInfo server;
  TenementInfo tenement;
  LoginInfo login;
};

// The defaults give a loaded card. Kind 0 is a card known by its digest only, and role is what the
// gender is read from: bob's u"1" gives 1, alice's u"2" gives 2.
OrgMember Member(const char16_t* jid, const char16_t* name, int kind = 1,
                 const char16_t* role = u"") {
  OrgMember m;
  m.SetId(jid);
  m.Kind = kind;
  m.WorkInfo.Edit().FullName = name;
  m.WorkInfo.Edit().Role = role;
  return m;
}

// A small directory: 研发部 (only the user) with a sub-department 测试组 (bob), and
// 市场部 with carol (a digest-only card) and dave (only a mobile number).
class DisplayHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<IData_UserSession, SessionData>();
    RegisterModule<ICtrl_Org, CCtrl_Org>();
    // The process id keeps test processes that run side by side apart. A folder left by an earlier
    // process with the same id is removed first, so no old head picture can be found.
    folder_ = QDir::tempPath() + "/zalvo-display-" + QString::number(getpid());
    QDir(folder_).removeRecursively();
    QDir().mkpath(folder_);
    SetInstallRoot(Utf8ToCString(folder_.toStdString()));
    SessionData::Instance()->login.BareJid = u"alice@x";
    // The account folder has "#" where the JID has "@". The head picture tests build their cache
    // path with the same name, so the two must stay in step.
    SessionData::Instance()->login.UserDir = Utf8ToCString(folder_.toStdString() + "/alice#x/");
    CCtrl_Org::Instance()->Init();
    Organization& tree = CCtrl_Org::Instance()->Tree();
    // A department is added and then linked below its parent, where an empty id stands for the
    // top. The parent is also named in the record itself, so both have to agree, as for 测试组 and
    // rd.
    tree.AddDepartment(Department{u"rd", u"研发部", u"", u"1", 0, 1});
    tree.LinkDepartment(u"", u"rd");
    tree.AddDepartment(Department{u"qa", u"测试组", u"rd", u"1", 0, 1});
    tree.LinkDepartment(u"rd", u"qa");
    tree.AddDepartment(Department{u"mk", u"市场部", u"", u"1", 0, 1});
    tree.LinkDepartment(u"", u"mk");
    tree.AddMember(Member(u"alice@x", u"爱丽丝", 1, u"2"));
    OrgMember bob = Member(u"bob@x", u"鲍勃", 1, u"1");
    // The first number of each pair is the kind of phone: 2050 is the extension, 514 a desk phone
    // and 8194 the mobile. There are two of kind 514, and their order decides which is the phone
    // and which the second phone.
    bob.SetTels({{2050, u"8002"}, {514, u"010-1"}, {514, u"010-2"}, {8194, u"13800000002"}});
    bob.WorkInfo.Edit().Emails = {{1, u"home@x"}, {2, u"bob@corp"}};
    tree.AddMember(bob);
    tree.AddMember(Member(u"carol@x", u"卡罗尔", 0, u"2"));
    OrgMember dave = Member(u"dave@x", u"戴夫");
    dave.SetTels({{8194, u"13900000004"}});
    tree.AddMember(dave);
    tree.LinkMember(u"rd", u"alice@x");
    tree.LinkMember(u"qa", u"bob@x");
    tree.LinkMember(u"mk", u"carol@x");
    tree.LinkMember(u"mk", u"dave@x");
    // dave is in two departments, so he still belongs to 市场部 after the members of 测试组 are
    // unlinked.
    tree.LinkMember(u"qa", u"dave@x");
  }
  void TearDown() override {
    CCtrl_Org::Instance()->Release();
    SessionData::Instance()->Release();
    ModuleRegistry::ResetForTests();
    QDir(folder_).removeRecursively();
  }
  // Dereferences without a check, so the JID must be one that SetUp added.
  const OrgMember& M(const char16_t* jid) { return *CCtrl_Org::Instance()->GetMember(jid); }
  CString Root() { return Utf8ToCString(folder_.toStdString()); }

  QString folder_;
};

TEST_F(DisplayHelpersTest, ContactFields_ByPhoneKindAndCardState) {
  EXPECT_EQ(GetDisplayName(u"bob@x"), u"鲍勃");
  // Nobody in the directory has this JID, so the part before the "@" is shown.
  EXPECT_EQ(GetDisplayName(u"stranger@x"), u"stranger");
  EXPECT_EQ(GetContactTel(M(u"bob@x"), 2050), u"8002");
  EXPECT_EQ(GetContactMobile(M(u"bob@x")), u"13800000002");
  EXPECT_EQ(GetContactPhone(M(u"bob@x")), u"010-1");
  EXPECT_EQ(GetContactPhone2(M(u"bob@x")), u"010-2");
  EXPECT_EQ(GetContactEmail(M(u"bob@x")), u"bob@corp");  // the first of kind 2
  // Only a mobile: no extension, so no extension item anywhere.
  EXPECT_TRUE(GetContactTel(M(u"dave@x"), 2050).IsEmpty());
  EXPECT_EQ(GetContactMobileOrPhone(M(u"dave@x")), u"13900000004");
  // bob has no signature. With 1 the helper gives the placeholder text, with 0 an empty string.
  EXPECT_EQ(GetSignature(M(u"bob@x"), 1), u"这家伙很懒，什么都没有留下。");
  EXPECT_TRUE(GetSignature(M(u"bob@x"), 0).IsEmpty());
  // A card not loaded yet shows nothing rather than the digest's guesses.
  EXPECT_EQ(GetContactGender(M(u"carol@x")), 0);
  // Compare carol above: her role says 2, yet she gets 0 because her card is not loaded. bob and
  // alice have loaded cards, so their roles count.
  EXPECT_EQ(GetContactGender(M(u"bob@x")), 1);
  EXPECT_EQ(GetContactGender(M(u"alice@x")), 2);
  EXPECT_EQ(GetMemberDepartments(M(u"dave@x")), u"市场部、测试组");
  EXPECT_EQ(GetMemberDepartmentName(u"bob@x"), u"测试组");
  EXPECT_TRUE(IsMyself(u"alice@x"));
  EXPECT_FALSE(IsMyself(u"bob@x"));
  EXPECT_FALSE(IsMyself(u""));
}

// The list starts with the sub-department 测试组 (bob, dave) and ends with alice, who is linked to
// 研发部 directly.
TEST_F(DisplayHelpersTest, Departments_SubDepartmentsBeforeMembers) {
  std::vector<CString> members;
  CollectDepartmentMembers(u"rd", members);
  EXPECT_EQ(members, (std::vector<CString>{u"bob@x", u"dave@x", u"alice@x"}));
  // Counts direct members, so the result is 1 although three were collected above.
  EXPECT_EQ(CountDepartmentMembers(u"rd"), 1);
  EXPECT_FALSE(IsDepartmentEmpty(u"rd"));
  EXPECT_EQ(DepartmentHasOtherMember(u"rd"), 1);  // bob, one level down
  // Empties 测试组 without removing it, which leaves alice as the one member found below 研发部.
  CCtrl_Org::Instance()->Tree().UnlinkMembers(u"qa");
  EXPECT_EQ(DepartmentHasOtherMember(u"rd"), 0);  // only the user is left
  EXPECT_EQ(OrgHasOtherMember(), 1);              // carol and dave in 市场部
  EXPECT_EQ(DepartmentHasOtherMember(u"missing"), 0);
}

TEST_F(DisplayHelpersTest, DefaultPictures_ByGenderAndKind) {
  EXPECT_EQ(GetDefaultHeadFile(u"bob@x"), Root() + u"/accounts/head_default_male.png");
  EXPECT_EQ(GetDefaultHeadFile(u"alice@x"), Root() + u"/accounts/head_default_female.png");
  EXPECT_EQ(GetDefaultHeadFile(u"carol@x"), Root() + u"/accounts/head_default_unknown.png");
  EXPECT_EQ(GetDefaultHeadFile(u"stranger@x"), Root() + u"/accounts/head_default_unknown.png");
  // No head picture has been cached at this point, so the lookup falls back to the same defaults.
  // An empty JID does so too, while a JID in the wypublic domain gets the public account picture.
  EXPECT_EQ(GetHeadLogoSrc(u"stranger@x"), Root() + u"/accounts/head_default_unknown.png");
  EXPECT_EQ(GetHeadLogoSrc(u""), Root() + u"/accounts/head_default_unknown.png");
  EXPECT_EQ(GetHeadLogoSrc(u"news@wypublic.x"), Root() + u"/accounts/head_PublicAccount.png");
}

TEST_F(DisplayHelpersTest, HeadLogoSrc_CachedFileWinsAndNamesStayInTheFolder) {
  const QString cache = folder_ + "/alice#x/temp/HeadLogo";
  QDir().mkpath(cache);
  // A real PNG is saved, so the cached file is a readable picture and not just a name that exists.
  QImage image(40, 40, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(cache + "/bob@x.png"));
  EXPECT_EQ(GetHeadLogoSrc(u"bob@x"), Root() + u"/alice#x/temp/HeadLogo/bob@x.png");
  // A JID that would name a file elsewhere gets the default picture, no path of its own.
  ASSERT_TRUE(image.save(folder_ + "/alice#x/temp/evil.png"));
  // Joined to the cache folder, this JID would lead to temp/evil.png, which was just created. The
  // default picture therefore shows that the name was refused, not that the file was missing.
  EXPECT_EQ(GetHeadLogoSrc(u"../evil"), Root() + u"/accounts/head_default_unknown.png");
}

// Asked for every list row and every message shown: a lookup that works leaves no line
// in the log.
TEST_F(DisplayHelpersTest, HeadLogoSrc_WritesNoLogLineWhenItWorks) {
  // Opened before the lookups, so that whatever they log ends up where Bytes can read it.
  LogFolder log;
  const QString cache = folder_ + "/alice#x/temp/HeadLogo";
  QDir().mkpath(cache);
  QImage image(40, 40, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(cache + "/bob@x.png"));
  // Covers both ways through the lookup, bob with a cached file and the stranger with the default
  // picture.
  for (int i = 0; i < 10; ++i) {
    GetHeadLogoSrc(u"bob@x");
    GetHeadLogoSrc(u"stranger@x");
  }
  // Lines may still be waiting in the logger. Without the flush the search below could find
  // nothing simply because nothing was written yet.
  Logger::Instance().Flush();
  EXPECT_EQ(log.Bytes().find("GetHeadLogoSrc"), std::string::npos) << log.Bytes().substr(0, 300);
}

// The call module as the dial guard sees it: whether a call is up, what was dialled.
class CallModule : public ICtrl_Call, public ModuleBase<CallModule> {
 public:
  void Init(VmtCtiListenerImpl*) override {}
  void EnableSip(int, int) override {}
  // Notes the number before returning the scripted result, so a failed call counts as dialled too.
  // 0 means success.
  int MakeCall(const CString& number, bool) override {
    dialled.push_back(number);
    return result;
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
  bool calling = false;
  int result = 0;
  std::vector<CString> dialled;
};

// The directory fixture extended with what dialling needs. alice's own extension is stored in its
// long form, 808001, which with the SIP code 80 makes 8001 the short form.
class DialTest : public DisplayHelpersTest {
 protected:
  // The base runs first because it empties the registry; modules registered before it would be
  // lost.
  void SetUp() override {
    DisplayHelpersTest::SetUp();
    ASSERT_NE(TestSkin(), nullptr);
    RegisterModule<ICtrl_Call, CallModule>();
    RegisterModule<ISearch, CSearch>();
    CSearch::Instance()->Init();
    SessionData::Instance()->tenement.SipCode = u"80";
    OrgMember& alice = *CCtrl_Org::Instance()->Tree().GetMember(u"alice@x");
    alice.SetTels({{2050, u"808001"}});
    // Runs when a message box appears: it notes the text and then presses cancel at once, so that
    // DialNumber can return without a user. The text has to be read before the click closes the
    // box.
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      shown.push_back(DuiGetText(box->Element(u"StaContent")));
      DuiSimulateClick(box->Element(u"BtnCancel"));
    });
    // The list is static and would otherwise still hold texts from an earlier test.
    shown.clear();
    ASSERT_TRUE(owner.Create());
  }
  // The hook goes first, then the window, and Pump handles what its destruction left in the queue
  // while the modules still exist. The base comes last, as it releases the directory and empties
  // the registry.
  void TearDown() override {
    SetMessageBoxShownHook(nullptr);
    owner.DestroyWindow();
    Pump();
    CallModule::Instance()->Release();
    CSearch::Instance()->Release();
    DisplayHelpersTest::TearDown();
  }
  // Static because the hook is a lambda without captures and cannot reach the fixture object.
  static inline std::vector<CString> shown;
  OwnerWindow owner;
};

// The checks come before the call: an empty number, the user's own extension in either form and a
// busy line all return 0 without reaching MakeCall. In the fifth case MakeCall is reached and
// answers 2, so the number counts as dialled, yet a box appears and 0 is returned. The last case
// is the one that returns 1.
TEST_F(DialTest, DialNumber_GuardsOwnExtensionBusyLineAndFailure) {
  struct Case {
    const char16_t* number;
    bool calling;
    int result;
    int returned;
    const char16_t* message;  // null: no box
    bool dialled;
  } cases[] = {
      {u"", false, 0, 0, nullptr, false},
      {u"8001", false, 0, 0, u"不允许拨打自己的分机号！", false},    // short form
      {u"808001", false, 0, 0, u"不允许拨打自己的分机号！", false},  // long form
      {u"8002", true, 0, 0, u"当前有通话线路，请稍后再呼出！", false},
      {u"8002", false, 2, 0, u"网络电话不可用，请检查是否有音频设备！", true},
      {u"8002", false, 0, 1, nullptr, true},
  };
  for (const auto& c : cases) {
    CallModule* call = CallModule::Instance();
    // Module and list are shared by all cases, so each one sets its own state and drops the traces
    // of the one before.
    call->calling = c.calling;
    call->result = c.result;
    call->dialled.clear();
    shown.clear();
    EXPECT_EQ(DialNumber(c.number, owner.GetSafeHwnd()), c.returned) << CStringToUtf8(c.number);
    if (c.message) {
      // Stops before the text is read if no box appeared.
      ASSERT_EQ(shown.size(), 1u) << CStringToUtf8(c.number);
      EXPECT_EQ(shown[0], c.message);
    } else {
      EXPECT_TRUE(shown.empty()) << CStringToUtf8(c.number);
    }
    EXPECT_EQ(call->dialled.size(), c.dialled ? 1u : 0u) << CStringToUtf8(c.number);
  }
}

TEST_F(DialTest, Extensions_LongAndShortFormsByMemberOrNumber) {
  EXPECT_EQ(GetMyExtension(), u"808001");
  EXPECT_EQ(GetShortExtensionByJid(u"alice@x"), u"8001");
  EXPECT_EQ(GetExtensionByJid(u"bob@x", 0), u"8002");  // no prefix to strip
  EXPECT_EQ(FindAccountByNumber(u"808001"), u"alice@x");
  EXPECT_EQ(FindAccountByNumber(u"13800000002"), u"bob@x");
  EXPECT_TRUE(FindAccountByNumber(u"").IsEmpty());
  // With the SIP code 80, 808001 loses its first two digits. The result is the same whether the
  // JID is left empty or names the owner.
  EXPECT_EQ(ToShortExtension(u"808001", u""), u"8001");
  EXPECT_EQ(ToShortExtension(u"808001", u"alice@x"), u"8001");
  EXPECT_EQ(ToShortExtension(u"13800000002", u""), u"13800000002");  // not an extension
  // 8001 gains the 80 and becomes alice's stored number. 8002 is stored in that form on bob's card
  // and comes back unchanged.
  EXPECT_EQ(ToFullExtension(u"8001", u"alice@x"), u"808001");
  EXPECT_EQ(ToFullExtension(u"8002", u"alice@x"), u"8002");
  EXPECT_FALSE(IsCommonContact(u"bob@x"));  // no common-conversation module
}

// A person known by a card only (no department: a lapsed team, another team) owns the
// numbers of the card: a failed call's line finds their chat without the directory.
TEST_F(DialTest, FindAccountByNumber_PersonOutsideTheDirectory_FoundByTheCardsNumbers) {
  // wu is added to the tree but linked to no department, so a walk through the departments would
  // not meet this card.
  OrgMember wu = Member(u"wu@x", u"吴");
  wu.SetTels({{2050, u"808009"}, {8194, u"13900000009"}});
  CCtrl_Org::Instance()->Tree().AddMember(wu);
  // 8009 matches because 80 in front of it gives the stored 808009. "800" begins 8009 and 8002 but
  // belongs to nobody: numbers have to match as a whole.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"8009", u"wu@x"},         // the extension as the chat dials it
      {u"808009", u"wu@x"},       // as stored
      {u"13900000009", u"wu@x"},  // the mobile
      {u"800", u""},              // part of a number
      {u"8002", u"bob@x"},        // the directory's own first
  };
  // The name owner hides the fixture's window here and means the expected JID, empty when nobody
  // should be found.
  for (const auto& [number, owner] : cases) {
    EXPECT_EQ(FindAccountByNumber(number), CString(owner)) << CStringToUtf8(number);
  }
}

// These helpers work on the records passed to them, so the test needs no fixture and no modules. A
// manager is anyone in either list, a super admin only someone in SuperAdmins, and an empty JID is
// neither.
TEST(DisplayHelpersTenementTest, Roles) {
  TenementInfo t;
  t.SuperAdmins = {u"boss@x"};
  t.Admins = {u"admin@x"};
  EXPECT_TRUE(IsTenementManager(t, u"boss@x"));
  EXPECT_TRUE(IsTenementManager(t, u"admin@x"));
  EXPECT_FALSE(IsTenementManager(t, u"bob@x"));
  EXPECT_FALSE(IsTenementManager(t, u""));
  EXPECT_TRUE(IsTenementSuperAdmin(t, u"boss@x"));
  EXPECT_FALSE(IsTenementSuperAdmin(t, u"admin@x"));
  EXPECT_FALSE(IsVoiceGatewayEnabled(t));
  // The voice gateway is off in a new record; 2 counts as enabled.
  t.IsVoiceGatewayEnabled = 2;
  EXPECT_TRUE(IsVoiceGatewayEnabled(t));
  PublicAccountInfo account;
  EXPECT_EQ(GetPublicAccountRecordName(account), u"未知名称");
  account.Name = u"公司新闻";
  EXPECT_EQ(GetPublicAccountRecordName(account), u"公司新闻");
  // The visitor is the part after the "~". An id without one is returned whole.
  EXPECT_EQ(GetVisitorId(u"acc@wypublic.x~visitor@x"), u"visitor@x");
  EXPECT_EQ(GetVisitorId(u"plain"), u"plain");
}

}  // namespace
