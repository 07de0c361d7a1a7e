// The conferences tab and the settings popup, headless through the kit's messages: the
// conference lines in their three states and what a double click opens; each settings
// control's stored key and its tip, the autostart entry, the remaining call time and
// the version texts.
#include <QFile>
#include <QFileInfo>

#include <ctime>

#include "tests/ui/shell/mainwindow/TabPagesFixture.h"
#include <QTemporaryDir>

#include "core/config/CConfig.h"
#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "ui/dialogs/tenement/CCreateTenementForm.h"
#include "ui/shell/common/AutoStart.h"
#include "ui/shell/mainwindow/ChatHooks.h"
#include "ui/shell/mainwindow/SettingsHooks.h"
#include "ui/windows/conf/ConfPrepareForm.h"

namespace tabs {
namespace {

// Builds a two-member conference. ChairmanNumber and Alice's CallNumber are the same literal in
// each conference, so what varies is Alice's SIP account: with u"8001" the signed-in user counts
// as the chairman, with u"8002" not. begin is in seconds, on the scale of std::time.
ConfInfo Conference(const char16_t* key, const char16_t* id, const char16_t* subject, int state, int64_t begin,
                    const char16_t* chairmanAccount) {
  ConfInfo info;
  info.Key = key;
  info.ConferenceId = id;
  info.Subject = subject;
  info.State = state;
  info.Begin = begin;
  info.ChairmanNumber = u"13800000001";
  ConfMember chair;
  chair.CallNumber = u"13800000001";
  chair.SipAccount = chairmanAccount;
  chair.Name = u"Alice";
  info.AddMember(chair);
  ConfMember bob;
  bob.CallNumber = u"8002";
  bob.SipAccount = u"8002";
  bob.Name = u"Bob";
  info.AddMember(bob);
  return info;
}

class ConferenceListTest : public TabPagesTest {
 protected:
  // A test that stops at a failed ASSERT leaves the preparation window open, so it is closed here.
  // PostMessage only queues WM_CLOSE; the Pump lets the window handle it before the base class
  // takes down what it stands on.
  void TearDown() override {
    if (CConfPrepareForm* form = CConfPrepareForm::Existing()) (void)form->PostMessage(WM_CLOSE);
    Pump();
    TabPagesTest::TearDown();
  }
};

TEST_F(ConferenceListTest, ThreeStates_TheirNamesTextsAndChairmanMark_DoubleClickOpensPreparation) {
  OpenWindow();
  const int64_t now = std::time(nullptr);
  // State is set by hand and agrees with the begin time: k1 starts in an hour (1, planned), k2
  // began ten minutes ago (2, running), k3 a day ago (3, ended). The last argument makes the user
  // chairman of k1 and k3 but not of k2.
  conferences->Add(Conference(u"k1", u"met0001", u"周会", 1, now + 3600, u"8001"));
  conferences->Add(Conference(u"k2", u"met0002", u"评审", 2, now - 600, u"8002"));
  conferences->Add(Conference(u"k3", u"met0003", u"复盘", 3, now - 86400, u"8001"));
  Click(E(u"RdbConf"));
  // The conference data changed: the agent layer fills the list.
  UIAgentImpl::Instance()->RefreshConferenceList();
  Pump();
  ISkinObjResBase* list = main->Conferences()->List();
  // An ASSERT, because the lookups below take for granted that the three lines exist.
  ASSERT_EQ(DuiGetCount(list), 3);
  // Lines are found by ConfInfo::Key ("k1"), not by the conference id that the name text shows
  // ("met0001").
  auto line = [&](const char16_t* key) { return DuiFindItem(list, key); };
  auto child = [&](const char16_t* key, const char16_t* name) { return DuiFindChild(line(key), name, true); };
  EXPECT_EQ(Text(child(u"k1", u"StaName")), "周会(met0001)");
  EXPECT_EQ(Text(child(u"k1", u"StaDescribe")), "未开始");
  EXPECT_EQ(Text(child(u"k2", u"StaName")), "评审(met0002)");
  EXPECT_EQ(Text(child(u"k2", u"StaDescribe")), "进行中");
  EXPECT_EQ(Text(child(u"k3", u"StaName")), "复盘") << "an ended conference shows its subject alone";
  EXPECT_EQ(Text(child(u"k3", u"StaDescribe")), "已结束");
  EXPECT_TRUE(DuiIsVisible(child(u"k1", u"LgoAdmin"))) << "alice (8001) chairs it";
  EXPECT_FALSE(DuiIsVisible(child(u"k2", u"LgoAdmin")));
  EXPECT_TRUE(DuiHasImage(child(u"k1", u"LgoHead")));
  // Equal first and last positions mean no second colon: "09:30" gives 2 and 2, while "09:30:15"
  // would give 2 and 5 and fail.
  EXPECT_EQ(Text(child(u"k3", u"StaTime")).find(":"), Text(child(u"k3", u"StaTime")).rfind(":"))
      << "the time without its seconds";

  // A running conference without its window: the preparation window in mode 2.
  Notify(list, line(u"k2"), DUILIST_DBLCLICK);
  CConfPrepareForm* prepare = CConfPrepareForm::Existing();
  ASSERT_NE(prepare, nullptr);
  EXPECT_EQ(prepare->Mode(), 2);
  EXPECT_EQ(prepare->ConfKey(), CString(u"k2"));
  // The two entries are the members Conference() added, the chairman and Bob, so the window took
  // its people from the stored conference.
  EXPECT_EQ(prepare->Collect().size(), 2u);
  (void)prepare->PostMessage(WM_CLOSE);
  // Existing() must stop returning this window before the next double click; otherwise the mode 1
  // check could be reading the old one.
  Pump();
  // A planned one: mode 1.
  Notify(list, line(u"k1"), DUILIST_DBLCLICK);
  prepare = CConfPrepareForm::Existing();
  ASSERT_NE(prepare, nullptr);
  EXPECT_EQ(prepare->Mode(), 1);
  (void)prepare->PostMessage(WM_CLOSE);
  Pump();
  // A line whose conference has gone from the data: nothing.
  conferences->Remove(u"k3");
  // The list is not refreshed after the removal, so the double click lands on a line whose key no
  // longer leads to a conference.
  Notify(list, line(u"k3"), DUILIST_DBLCLICK);
  EXPECT_EQ(CConfPrepareForm::Existing(), nullptr);
}

class SettingsTest : public TabPagesTest {};

TEST_F(SettingsTest, EachControl_WritesItsKey_AndShowsTheTip) {
  OpenWindow();
  // Settings live in two files: those of the account in the user file, those of the program in the
  // public one. The user flag in the table says which of them a control must write.
  const CString publicConfig = DataModule_IniConfig::Instance()->PublicConfigPath();
  const CString userConfig = DataModule_IniConfig::Instance()->UserConfigPath();
  Click(E(u"ButtonSetUp"));
  // The rows depend on their order, since a click toggles what the row before left: each check box
  // is turned on, then off. The last three share MsgNotifyType: the pop-up box stores 3, the
  // flashing radio 2, the pop-up radio 3 again. That leaves SetUpRdbPopupForm chosen for the check
  // after the loop.
  struct Case {
    const char16_t* control;
    const char16_t* section;
    const char16_t* key;
    bool user;
    int expected;
  } cases[] = {
      {u"SetUpCkbAutoLogin", u"User_Profile", u"AutoLogin", true, 1},
      {u"SetUpCkbAutoLogin", u"User_Profile", u"AutoLogin", true, 0},
      {u"SetUpCkbTopMost", u"Options", u"m_iTopMost", false, 1},
      {u"SetUpCkbTopMost", u"Options", u"m_iTopMost", false, 0},
      {u"SetUpCkbAutoRun", u"Options", u"m_iAutoRun", false, 1},
      {u"SetUpCkbAutoRun", u"Options", u"m_iAutoRun", false, 0},
      {u"SetUpCkbPopupForm", u"User_Profile", u"MsgNotifyType", true, 3},
      {u"AetUpRdbFlashHead", u"User_Profile", u"MsgNotifyType", true, 2},
      {u"SetUpRdbPopupForm", u"User_Profile", u"MsgNotifyType", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.control) + " " + std::to_string(c.expected));
    // Emptied first, because the rows expect the same words and the text of an earlier row would
    // otherwise pass for this one.
    DuiSetText(E(u"StaSaveTip"), u"");
    Click(E(c.control));
    // The default of -1 keeps a missing key apart from a stored 0, which the "off" rows expect.
    EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, -1, c.user ? userConfig : publicConfig), c.expected);
    EXPECT_EQ(Tip(), "设置已保存！");
  }
  // The radio that is already chosen saves nothing and shows no tip.
  DuiSetText(E(u"StaSaveTip"), u"");
  Click(E(u"SetUpRdbPopupForm"));
  EXPECT_EQ(Tip(), "");
  EXPECT_EQ(DuiGetCheckState(E(u"SetUpCkbPopupForm")), 1);
}

TEST_F(SettingsTest, SaveTip_TwoChangesInARow_ShowOneAfterTheOther_FadingInAndOut) {
  OpenWindow();
  // An empty text stands for the usual "saved" words, as texts[0] shows below. Both tips are
  // queued before a tick is played, so the second has to wait for the first.
  main->Settings()->ShowSaveTip(CString());
  main->Settings()->ShowSaveTip(u"更新成功！");
  EXPECT_EQ(main->Settings()->PendingTips(), 2);
  // The ticks are the test's own: a tick of the window's timer between two of them (a
  // slow machine) would count twice.
  main->KillTimer(SettingsPage::kSaveTipTimer);
  std::vector<int> alphas;
  std::vector<std::string> texts;
  // Twenty ticks are two tips of ten steps each. Opacity and text are read after each tick, so
  // index 10 is the first step of the second tip.
  for (int tick = 0; tick < 20; ++tick) {
    Post(WM_TIMER, SettingsPage::kSaveTipTimer);
    alphas.push_back(DuiGetOpacity(E(u"StaSaveTip")));
    texts.push_back(Text(E(u"StaSaveTip")));
  }
  // One tip's life in steps of 85, a third of 255: up in three ticks, full for five values in all,
  // then 170, 85 and 0. The second tip must repeat the same ten values from the start.
  const std::vector<int> fade = {85, 170, 255, 255, 255, 255, 255, 170, 85, 0};
  EXPECT_EQ(std::vector<int>(alphas.begin(), alphas.begin() + 10), fade);
  EXPECT_EQ(std::vector<int>(alphas.begin() + 10, alphas.end()), fade);
  EXPECT_EQ(texts[0], "设置已保存！");
  EXPECT_EQ(texts[10], "更新成功！");
  EXPECT_EQ(main->Settings()->PendingTips(), 0);
}

TEST_F(SettingsTest, AutostartEntry_WrittenAndRemoved_AndNoRightOnAReadOnlyFolder) {
  OpenWindow();
  const QString entry = QString::fromUtf16(AutostartEntryPath().GetString());
  EXPECT_EQ(entry, home.path() + "/config/autostart/zalvo.desktop");
  EXPECT_EQ(DuiGetCheckState(E(u"SetUpCkbAutoRun")), 0);
  Click(E(u"ButtonSetUp"));
  Click(E(u"SetUpCkbAutoRun"));
  // The file is read next, so the test stops here if the click wrote none.
  ASSERT_TRUE(QFileInfo::exists(entry));
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(text.contains("\nType=Application\n"));
  // The program's path stands in quotes, so that a folder name with a space in it still reads as
  // one argument of the Exec line.
  EXPECT_TRUE(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
  EXPECT_TRUE(IsAutoRun());
  Click(E(u"SetUpCkbAutoRun"));
  EXPECT_FALSE(QFileInfo::exists(entry));
  EXPECT_EQ(Tip(), "设置已保存！");
  // The entry's state follows the file at the next login, not the stored setting.
  ASSERT_TRUE(SetAutoRun(true));
  // SetAutoRun changed the file behind the page's back; setting the page up again is what makes
  // the box read it.
  main->InitSettingsPage();
  EXPECT_EQ(DuiGetCheckState(E(u"SetUpCkbAutoRun")), 1);
  ASSERT_TRUE(SetAutoRun(false));
  main->InitSettingsPage();
  // The box has to be off here, so that the click further down is an attempt to turn autostart on.
  ASSERT_EQ(DuiGetCheckState(E(u"SetUpCkbAutoRun")), 0);

  // A folder that cannot be written (here a file stands where the folder should be, which
  // holds for root as well): the box goes back, "无权限修改！", nothing stored.
  const QString folder = home.path() + "/config/autostart";
  // The folder must go first, as a file can't take its name while it exists. Opening the blocker
  // for writing then creates that file.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  QFile blocker(folder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const CString publicConfig = DataModule_IniConfig::Instance()->PublicConfigPath();
  Click(E(u"SetUpCkbAutoRun"));
  EXPECT_EQ(DuiGetCheckState(E(u"SetUpCkbAutoRun")), 0);
  EXPECT_EQ(Tip(), "无权限修改！");
  // The 0 is the value stored by the earlier click that turned autostart off; with -1 as the
  // default, a missing key would not pass. A failed change must leave both the file and the
  // session's copy at 0.
  EXPECT_EQ(GetPrivateProfileInt(u"Options", u"m_iAutoRun", -1, publicConfig), 0);
  EXPECT_EQ(GetSessionGlobals().AutoRun, 0);
}

TEST_F(SettingsTest, RemainingCallTime_TheAnswerAndItsErrors) {
  // Order matters here too. The first row shows its 42 minutes and the second replaces them with
  // "无限制". The rows with code -1 and 1 carry 7 and 9 minutes, which must not appear: the text of
  // the second row stays.
  struct Case {
    int code;
    bool limited;
    int minutes;
    const char* shown;
  } cases[] = {{0, true, 42, "42分钟"}, {0, false, 0, "无限制"}, {-1, true, 7, "无限制"}, {1, true, 9, "无限制"}};
  OpenWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    PrivacyConfig answer;
    answer.code = c.code;
    answer.isExtCallLimitEnabled = c.limited;
    answer.availableMinute = c.minutes;
    // Queued before the click, since the button's question is answered from this list.
    privacy->answers.push_back(answer);
    const int before = privacy->asked;
    Click(E(u"SetUpBtnCallLength"));
    EXPECT_EQ(privacy->asked, before + 1);
    EXPECT_EQ(Text(E(u"StaLength")), c.shown) << "a failed answer changes nothing";
  }
  // Without an enterprise the question is not sent; a message says why.
  GetModule<IData_UserSession>()->GetTenementInfo().Valid = 0;
  const int before = privacy->asked;
  Click(E(u"SetUpBtnCallLength"));
  EXPECT_EQ(privacy->asked, before);
  ASSERT_FALSE(Shown().texts.empty());
  EXPECT_EQ(Shown().texts.back(), "您需要加入企业方可查询剩余通话时长");
  Click(E(u"SetUpBtnUpdateOrganization"));
  EXPECT_EQ(Shown().texts.back(), "您需要加入企业方可更新组织架构");
}

TEST_F(SettingsTest, VersionCheck_QuietAfterLogin_TheButtonOpensTheUpdateDialog) {
  std::vector<bool> dialogs;
  // The hook holds a reference to the local vector, so it is put back at the end of the test,
  // before the fixture takes the window down.
  GetSettingsPageHooks().showUpdateForm = [&](HWND, bool available) { dialogs.push_back(available); };
  OpenWindow();
  EXPECT_EQ(update->checks, 1) << "the page asks once at login";
  GetSessionGlobals().ServerVersion = u"1.2.0";
  // No button was pressed, so the answer changes the text and the mark but opens nothing. The
  // button's click below is what turns the next answer into a dialog.
  main->Settings()->ShowVersionInfo(true);
  EXPECT_TRUE(dialogs.empty()) << "the automatic check opens no dialog";
  EXPECT_EQ(Text(E(u"StaVersion")), "有更新的版本(1.2.0)");
  EXPECT_TRUE(DuiIsVisible(E(u"LgoSetUp")));
  Click(E(u"ButtonSetUp"));
  Click(E(u"SetUpBtnUpdateVersion"));
  EXPECT_EQ(update->checks, 2);
  // The dialog is told false, and the text names the program's own version 1.0.0, not the 1.2.0
  // still held in ServerVersion.
  main->Settings()->ShowVersionInfo(false);
  EXPECT_EQ(dialogs, std::vector<bool>{false});
  EXPECT_EQ(Text(E(u"StaVersion")), "已是最新版本(1.0.0)");
  EXPECT_FALSE(DuiIsVisible(E(u"LgoSetUp")));
  GetSettingsPageHooks() = SettingsPageHooks();
}

// Whatever module answers the version check, its answer reaches the page.
TEST_F(SettingsTest, VersionCheck_TheCheckAnswersThePage) {
  // Keeps a real update dialog from opening in this test.
  GetSettingsPageHooks().showUpdateForm = [](HWND, bool) {};
  OpenWindow();
  ASSERT_TRUE(update->sink) << "the page gave the update check no way to answer it";
  GetSessionGlobals().ServerVersion = u"1.3.0";
  // The answer is played through the callback the page left with the check, not by calling
  // ShowVersionInfo as the test above does.
  update->sink(true);
  EXPECT_EQ(Text(E(u"StaVersion")), "有更新的版本(1.3.0)");
  EXPECT_TRUE(DuiIsVisible(E(u"LgoSetUp")));
  GetSettingsPageHooks() = SettingsPageHooks();
}

TEST_F(SettingsTest, HookedButtons_EnabledOnlyWithTheirWindows_AndCallThem) {
  int hotKeys = 0;
  std::vector<int> tenants;
  // Set before OpenWindow, so that the page finds them when it decides which buttons to enable.
  GetSettingsPageHooks().showHotKeySettings = [&] { ++hotKeys; };
  GetSettingsPageHooks().showCreateTenementForm = [&](int mode) { tenants.push_back(mode); };
  OpenWindow();
  EXPECT_TRUE(DuiIsEnabled(E(u"SetUpBtnHotkey")));
  Click(E(u"ButtonSetUp"));
  Click(E(u"SetUpBtnHotkey"));
  EXPECT_EQ(hotKeys, 1);
  // Handed straight to the page's handler, without a simulated click on the element. The button
  // asks for the form in mode 1; the offer after a login uses modes 0 and 2.
  main->Settings()->OnClick(E(u"BtnCreateTenement"));
  EXPECT_EQ(tenants, std::vector<int>{1});
  GetSettingsPageHooks() = SettingsPageHooks();
}

// 意见反馈 with no account configured opens the service's customer-service account on
// the user's domain; without a domain to name it, a box says why nothing opens.
TEST_F(SettingsTest, FeedBack_OpensTheCustomerServiceChat_OrSaysWhyNot) {
  std::vector<std::string> opened;
  OpenWindow();
  // Set after OpenWindow, so that the test's hook replaces whatever the window put there while
  // opening.
  GetChatHooks().showPublicChat = [&](const CString& jid) { opened.push_back(U(jid)); };
  EXPECT_TRUE(DuiIsEnabled(E(u"BtnFeedBack")));
  main->Settings()->OnClick(E(u"BtnFeedBack"));
  EXPECT_EQ(opened, std::vector<std::string>{"customerservice@wypublic.x"});
  EXPECT_TRUE(Shown().texts.empty());
  // Without a domain no address can be built. opened must keep its one entry from the first press,
  // and the box must name the setting that would help.
  GetModule<IData_UserSession>()->GetLoginInfo().Domain.Empty();
  main->Settings()->OnClick(E(u"BtnFeedBack"));
  EXPECT_EQ(opened.size(), 1u);
  ASSERT_EQ(Shown().texts.size(), 1u);
  EXPECT_NE(Shown().texts[0].find("CustomerService.Jid"), std::string::npos) << Shown().texts[0];
  GetChatHooks().showPublicChat = nullptr;
}

// After the login: no team → the reminder (mode 0); a team the user created whose
// directory holds only the user → the invitation page (mode 2); a team with colleagues,
// or one the user did not create → nothing.
TEST_F(SettingsTest, AfterLogin_TeamRegistrationOfferedByTeamState) {
  // The team's id is t-made in each row. A row is the user's own team if created is t-made too;
  // t-other stands for a team somebody else made. An empty modes list means no form is asked for.
  const struct {
    int valid;
    bool colleagues;
    const char16_t* created;
    std::vector<int> modes;
  } cases[] = {{0, true, u"", {0}},
               {1, false, u"t-made", {2}},
               {1, false, u"t-other", {}},
               {1, true, u"t-made", {}}};
  // Who created which team is kept in the user's profile.
  if (!GetModule<IConfig>()) RegisterModule<IConfig, CConfig>();
  IConfig* config = GetModule<IConfig>();
  ASSERT_NE(config, nullptr);
  QTemporaryDir profile;
  // Kept so that the path can be put back before the temporary folder is deleted at the end of the
  // test.
  const CString oldPath = config->GetUserConfig()->GetPath();
  config->GetUserConfig()->SetPath(Utf8ToCString(profile.filePath("user.ini").toStdString()));
  for (const auto& c : cases) {
    std::vector<int> tenants;
    GetSettingsPageHooks().showCreateTenementForm = [&](int mode) { tenants.push_back(mode); };
    GetModule<IData_UserSession>()->GetTenementInfo().Valid = c.valid;
    GetModule<IData_UserSession>()->GetTenementInfo().Id = u"t-made";
    CCreateTenementForm::RememberCreatedByUser(c.created);
    Organization& tree = CCtrl_Org::Instance()->Tree();
    // The organization tree outlives the row's window, so each row links or unlinks both
    // colleagues itself and does not inherit the state the row before left.
    for (const char16_t* jid : {kBob, kCarol}) {
      if (c.colleagues) {
        tree.LinkMember(u"rd", jid);
      } else {
        tree.UnlinkMember(u"rd", jid);
      }
    }
    OpenWindow();
    EXPECT_EQ(tenants, c.modes) << c.valid << c.colleagues << CStringToUtf8(c.created);
    // The offer is made after a login, so each row needs a window of its own; the next OpenWindow
    // starts again from nothing.
    delete main;
    main = nullptr;
    Pump();
  }
  config->GetUserConfig()->SetPath(oldPath);
  GetSettingsPageHooks() = SettingsPageHooks();
}

// These calls need no window. Beside two other schemes, a text without a scheme and an empty one,
// the fourth call shows that an https address is turned down as well when the first argument is 1.
TEST_F(SettingsTest, WebAddresses_OnlyHttpAndHttpsOpen) {
  EXPECT_FALSE(SettingsPage::OpenWebAddress(0, u"file:///etc/passwd"));
  EXPECT_FALSE(SettingsPage::OpenWebAddress(0, u"javascript:alert(1)"));
  EXPECT_FALSE(SettingsPage::OpenWebAddress(0, u"--help"));
  EXPECT_FALSE(SettingsPage::OpenWebAddress(1, u"https://cms.example.org/?token=secret"));
  EXPECT_FALSE(SettingsPage::OpenWebAddress(0, u""));
}

TEST_F(SettingsTest, LogoutDuringACall_AsksFirst) {
  OpenWindow();
  // The call has to be running before the logout command (5) arrives. One question appears, and no
  // logout has reached the session.
  calls->calling = true;
  Post(DUISM_MENUCOMMAND, 5);
  ASSERT_EQ(Shown().texts.size(), 1u);
  EXPECT_EQ(Shown().texts[0], "您当前正在通话当中，是否确定注销Zalvo并挂断所有通话？");
  EXPECT_TRUE(session->logouts.empty());
}

}  // namespace
}  // namespace tabs
