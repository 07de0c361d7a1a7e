// The conference windows as a person uses them, against a live development server with
// Kamailio and the conference bridge: alice (this test, the windowed program offscreen)
// picks bob and carol, starts the conference from the preparation window, the bridge
// calls all three, the running-conference window shows bob and carol joining, and alice
// ends the conference for everyone. bob and carol are the program itself, headless.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/app/CMyApp.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/records/Contact.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SettledPicture.h"
#include "tests/support/SipSetup.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/ModuleList.h"
#include "ui/shell/TelephonyStart.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConfWindowHooks.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/ConferenceListPanel.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/windows/call/CallWindowWiring.h"
#include "ui/windows/conf/ConfAddUserForm.h"
#include "ui/windows/conf/ConfChatForm.h"
#include "ui/windows/conf/ConfPrepareForm.h"
#include "ui/windows/conf/ConfWindowWiring.h"

namespace {

// Alice's number is typed into the login form, and bob's and carol's find their rows in the
// running conference's list, so all three must match what the server seeds.
constexpr char kAlice[] = "13800000001";
constexpr char kBob[] = "13800000002";
constexpr char kCarol[] = "13800000003";

// Writes two seconds of a 440 Hz tone as mono 16-bit PCM at 8000 samples a second: 16000 samples,
// 32000 bytes of data behind a 44-byte header. The lambdas copy integers as they lie in memory, so
// the machine has to be little-endian, as the WAV format is.
void WriteTone(const std::string& path) {
  const int rate = 8000, samples = rate * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk and
  // 8 for the data chunk's header make 36, plus 32000 of samples gives 32036.
  u32(36 + samples * 2);
  out.write("WAVEfmt ", 8);
  // The format chunk is 16 bytes long for plain PCM; format tag 1 and one channel follow.
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  // Bytes per second, then bytes per sample frame, then bits per sample. They must agree: 8000
  // frames of 2 bytes are 16000 bytes a second.
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(samples * 2);
  // The sine goes through int16_t first because converting a negative double straight to an
  // unsigned type is undefined. The tone makes 880 whole periods in the two seconds, so the file
  // can repeat without a jump.
  for (int i = 0; i < samples; ++i)
    u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate))));
}

// A headless client, read line by line.
class Peer {
 public:
  // Starts the program and returns without waiting for it: a start that fails shows up later as
  // Saw timing out. The temporary HOME keeps its files apart from those of the other clients, and
  // the password is built from the user name, so the user must be seeded that way.
  Peer(const DevServer& server, const std::string& user, const std::string& tone) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ZALVO_SIP_AUDIO_FILE", QString::fromStdString(tone));
    env.insert("ZALVO_XMPP_CA_FILE", QString::fromStdString(server.CertFile()));
    process_.setProcessEnvironment(env);
    // readAll reads standard output by default; merging the channels lets Saw find lines written
    // to standard error too.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(ZALVO_PROGRAM,
                   {"--server",
                    QString::fromStdString(server.Host() + ":" + std::to_string(server.C2sPort())),
                    "--user", QString::fromStdString(user), "--password",
                    QString::fromStdString(user + "123"), "--join-conferences"});
  }
  // Kills the program outright, so it does not log out, and waits up to five seconds for it to be
  // gone before its HOME directory is removed.
  ~Peer() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // Waits for a line holding text with text2 somewhere from that point on. The search covers all
  // output since the start, so a line printed before the call counts as well. Saw("a=1", "b=2")
  // accepts "a=1 b=2" but not "b=2 a=1" nor the two on separate lines; with text2 empty, text
  // alone is enough.
  bool Saw(const std::string& text, const std::string& text2 = "", int timeoutMs = 30000) {
    return WaitUntil(
        [&] {
          // readAll hands out each byte once, so the output is gathered here for later searches.
          output_ += process_.readAll().toStdString();
          size_t at = 0;
          while ((at = output_.find(text, at)) != std::string::npos) {
            // On a last line without its newline, end is npos and substr stops at the end of the
            // text. Such a half-received line is searched as it is, and again in full on the next
            // poll.
            const size_t end = output_.find('\n', at);
            if (output_.substr(at, end - at).find(text2) != std::string::npos) return true;
            // One character further, so that the next find gets past this match and can still try
            // another one in the same line.
            ++at;
          }
          return false;
        },
        timeoutMs);
  }
  // Fetches what has arrived since the last read before returning, so a failure message shows the
  // latest lines. The reference is to the live buffer, which later calls extend.
  const std::string& Output() { return output_ += process_.readAll().toStdString(); }

 private:
  // Declared before the process, so it is destroyed after it: the directory outlives the program
  // using it.
  QTemporaryDir home_;
  QProcess process_;
  std::string output_;
};

// Gives the path of a named picture, creating the directory if needed. Names have to differ
// between the tests, or a later picture takes the place of an earlier one.
CString Shot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

// Handling an event may post further ones, hence several rounds. It does not wait for anything
// still to come, so results that depend on the server need WaitUntil instead.
void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Fills in and submits the login form whenever it is shown; the tests have no login step of their
// own. The number is typed into an emptied field as key input, and what that sets off is handled
// before the password is filled in. The click comes last because it submits both.
void OnLoginShown(CLoginForm* form) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), Utf8ToCString(kAlice));
  Pump();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

// Keeps the latest registration code the call module reported. It stays 0 until a first report, so
// a failed wait that prints 0 means none came.
struct Registration {
  int code = 0;
  void On(int c) { code = c; }
};

// Runs alice's windowed program inside the test process, while the other members are Peer
// processes. Modules, agents and forms are reached through process-wide instances, so TearDown has
// to take back the hooks and the sink that SetUp installs.
class ConfWindowE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<DevServer>(SipServerOptions(
        ClientServerOptions({"alice", "bob", "carol"}, SeedNames::kLatin), ZALVO_CONF_BRIDGE));
    ASSERT_TRUE(home.isValid());
    tone = home.filePath("tone.wav").toStdString();
    WriteTone(tone);
    // HOME and the tone variable are set before modules and telephony start, so that whatever
    // these read from the environment at start-up is already the test's.
    UseTestHome(home);
    setenv("ZALVO_SIP_AUDIO_FILE", tone.c_str(), 1);
    ASSERT_TRUE(StartProgramModules(*server));
    UseServer(*server);
    // As the windowed program starts: telephony (the login runs through the session here,
    // not the login module), then the conference windows.
    StartTelephony(false);
    ConnectConferenceWindows();
    ConnectCallWindows();
    // From here the conference agent reports to the listener on the window side; TearDown takes
    // the sink away again.
    UCAgentImpl_Conf::Instance()->SetSink(UCAgentListener::Instance());
    // Connected before anyone logs in, so the first registration report cannot be missed.
    GetModule<ICtrl_Call>()->OnRegistration.Connect(MakeDelegate(&registration, &Registration::On));
    StartUiSingletons();
    CLoginForm::SetShownHook(&OnLoginShown);
  }
  // Runs even when an assertion ended SetUp or the test early, so it copes with a missing window
  // or session. The window is deleted and the events this leaves are handled while the conference
  // sink and the window hooks are still in place; these are removed afterwards.
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        // Gives the logout up to five seconds to close the connection before the window is
        // deleted.
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      delete main;
      main = nullptr;
    }
    Pump();
    UCAgentImpl_Conf::Instance()->SetSink(nullptr);
    DisconnectConferenceWindows();
    DisconnectCallWindows();
    // Replacing the whole structure with a fresh one resets all its hooks at once, whichever of
    // them were set.
    GetConfWindowHooks() = ConfWindowHooks();
    // The process ends after this test: the telephony start-up stays as the program
    // leaves it at exit.
  }

  std::unique_ptr<DevServer> server;
  QTemporaryDir home;
  std::string tone;
  // Owned by the fixture and deleted in TearDown, so a test that stops at a failed assertion still
  // has its window closed.
  CDovraDlg* main = nullptr;
  Registration registration;
};

TEST_F(ConfWindowE2eTest, PreparedInTheWindow_MembersJoinAndTheChairmanEndsIt) {
  Peer bob(*server, "bob", tone);
  Peer carol(*server, "carol", tone);
  // The bridge reaches members by calling them, so both must be registered before the conference
  // is started.
  ASSERT_TRUE(bob.Saw("sip registration: 200")) << bob.Output();
  ASSERT_TRUE(carol.Saw("sip registration: 200")) << carol.Output();

  main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(main->IsWindowVisible());
  // Alice is called by the bridge like the others, so her own line has to be registered too.
  ASSERT_TRUE(WaitUntil([&] { return registration.code == 200; }, 30000)) << registration.code;
  const CString bobJid = Utf8ToCString(server->UserJid("bob"));
  const CString carolJid = Utf8ToCString(server->UserJid("carol"));
  // Rows are later looked up by number, so this first makes sure that bob's JID leads to the
  // expected one.
  ASSERT_EQ(GetExtensionByJid(bobJid, 0), Utf8ToCString(kBob));

  // The member picker: bob and carol from the directory, then the preparation window.
  CConfAddUserForm* picker = CConfAddUserForm::ShowConfAddUserForm(0);
  ASSERT_NE(picker, nullptr);
  Pump();
  ISkinObjResBase* members = picker->Element(u"LisMembers");
  for (const CString& jid : {bobJid, carolJid}) {
    const OrgMember* member = GetModule<ICtrl_Org>()->GetMember(jid);
    ASSERT_NE(member, nullptr) << CStringToUtf8(jid);
    // A row's key combines JID and number, so the number has to come from GetContactMobileOrPhone;
    // another of the member's numbers would give a different key.
    ISkinObjResBase* row = DuiFindItem(members, MemberKey(jid, GetContactMobileOrPhone(*member)));
    ASSERT_NE(row, nullptr) << CStringToUtf8(jid);
    DuiSimulateClick(DuiFindChild(row, u"CkbSelect", true));
    Pump();
  }
  DuiSimulateClick(picker->Element(u"BtnConfirm"));
  Pump();
  CConfPrepareForm* prepare = CConfPrepareForm::Existing();
  ASSERT_NE(prepare, nullptr);
  // The two picked members; alice, who arranges the conference, has no row of her own here.
  ASSERT_EQ(DuiGetCount(prepare->Element(u"LisContact")), 2);
  // The same title must appear in the running window further down, which shows that it went
  // through the server's conference and back.
  DuiSetText(prepare->Element(u"BtnTitle"), u"周会");
  EXPECT_TRUE(SaveSettledPicture(prepare->GetSafeHwnd(), Shot("conf_e2e_prepare")))
      << "conf_e2e_prepare did not settle";
  DuiSimulateClick(prepare->Element(u"BtnStart"));
  // Created: the window goes; alice's own call is then taken by her call notice at once.
  ASSERT_TRUE(WaitUntil([] { return CConfPrepareForm::Existing() == nullptr; }, 20000));

  // The bridge calls everyone in; alice's running-conference window follows bob and carol.
  CConfChatForm* form = nullptr;
  // The window opens in answer to the incoming call, so it has to be polled for. With a single
  // conference in the test, the first entry of Forms is the right one.
  ASSERT_TRUE(WaitUntil(
      [&] {
        form = CConfChatForm::Forms().empty() ? nullptr : CConfChatForm::Forms().begin()->second;
        return form != nullptr;
      },
      30000));
  EXPECT_TRUE(StartedConferences().empty());  // taken by the notice
  EXPECT_TRUE(bob.Saw("conference: joined")) << bob.Output();
  EXPECT_TRUE(carol.Saw("conference: joined")) << carol.Output();
  // Looks the form up afresh each time, so a window that has closed gives false instead of a stale
  // pointer. A row not yet listed gives false too. The form it finds stays in the outer variable
  // for the checks below.
  auto connected = [&](const char* number) {
    form = CConfChatForm::Forms().empty() ? nullptr : CConfChatForm::Forms().begin()->second;
    ISkinObjResBase* row = form ? DuiFindItem(form->Element(u"LisContact"), Utf8ToCString(number))
                                : nullptr;
    return row && DuiGetText(DuiFindChild(row, u"StaState", true)) == u"已连接";
  };
  ASSERT_TRUE(WaitUntil([&] { return connected(kBob) && connected(kCarol); }, 30000));
  EXPECT_TRUE(form->IsHost());
  EXPECT_EQ(DuiGetText(form->Element(u"StaName")), u"周会");
  EXPECT_EQ(DuiGetText(form->Element(u"StaAdminName")), u"Alice(主持人)");
  EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnFinish")));
  EXPECT_TRUE(SaveSettledPicture(form->GetSafeHwnd(), Shot("conf_e2e_running")))
      << "conf_e2e_running did not settle";

  // alice ends it: her window goes, and everyone's line is hung up.
  DuiSimulateClick(form->Element(u"BtnFinish"));
  // The form pointer must not be used from here on, as the window has gone.
  ASSERT_TRUE(WaitUntil([] { return CConfChatForm::Forms().empty(); }, 20000));
  EXPECT_TRUE(bob.Saw("state=ended number=met")) << bob.Output();
  EXPECT_TRUE(carol.Saw("state=ended number=met")) << carol.Output();
}

}  // namespace

namespace {

// The conferences tab of the main window: its start button opens the member picker; the
// arranged conference is listed as running while it runs, and as ended once alice has
// ended it, while the tab stays open.
TEST_F(ConfWindowE2eTest, ConferencesTab_StartsOne_ListsItRunningThenEnded) {
  Peer bob(*server, "bob", tone);
  ASSERT_TRUE(bob.Saw("sip registration: 200")) << bob.Output();
  main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(WaitUntil([&] { return registration.code == 200; }, 30000)) << registration.code;
  const CString bobJid = Utf8ToCString(server->UserJid("bob"));

  // The button and the list are searched for inside the tab's panel, so the panel is shown first
  // and must be visible.
  DuiSimulateClick(main->Element(u"RdbConf"));
  Pump();
  ASSERT_TRUE(DuiIsVisible(main->Element(u"UifConf")));
  ISkinObjResBase* start = DuiFindChild(main->Element(u"UifConf"), u"BtnConf", true);
  ASSERT_TRUE(DuiIsEnabled(start));
  DuiSimulateClick(start);
  Pump();
  // Existing is asked, not ShowConfAddUserForm as in the test above: the tab's button itself must
  // have opened the picker.
  CConfAddUserForm* picker = CConfAddUserForm::Existing();
  ASSERT_NE(picker, nullptr);
  const OrgMember* member = GetModule<ICtrl_Org>()->GetMember(bobJid);
  ASSERT_NE(member, nullptr);
  ISkinObjResBase* row = DuiFindItem(picker->Element(u"LisMembers"), MemberKey(bobJid, GetContactMobileOrPhone(*member)));
  ASSERT_NE(row, nullptr);
  DuiSimulateClick(DuiFindChild(row, u"CkbSelect", true));
  Pump();
  DuiSimulateClick(picker->Element(u"BtnConfirm"));
  Pump();
  CConfPrepareForm* prepare = CConfPrepareForm::Existing();
  ASSERT_NE(prepare, nullptr);
  DuiSetText(prepare->Element(u"BtnTitle"), u"例会");
  DuiSimulateClick(prepare->Element(u"BtnStart"));
  ASSERT_TRUE(WaitUntil([] { return CConfPrepareForm::Existing() == nullptr; }, 20000));
  ASSERT_TRUE(bob.Saw("conference: joined")) << bob.Output();

  // The open list follows the conference's state as the server reports it, without the
  // tab being opened again.
  ISkinObjResBase* list = DuiFindChild(main->Element(u"UifConf"), u"LisConf", true);
  // Waits up to 30 seconds for a conference with the given state. The name only has to begin with
  // the title, so "例会 2" matches while "周例会" does not, because Find gives 1 there. The rows are
  // read anew on each poll, as the list changes while the tab is open.
  auto state = [&](const char* wanted) {
    return WaitUntil(
        [&] {
          for (int i = 0; i < DuiGetCount(list); ++i) {
            ISkinObjResBase* item = DuiGetItem(list, i);
            if (DuiGetText(DuiFindChild(item, u"StaName", true)).Find(u"例会") == 0 &&
                DuiGetText(DuiFindChild(item, u"StaDescribe", true)) == Utf8ToCString(wanted))
              return true;
          }
          return false;
        },
        30000);
  };
  ASSERT_TRUE(state("进行中"));
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("conf_e2e_list_running")))
      << "conf_e2e_list_running did not settle";

  CConfChatForm* form = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] {
        form = CConfChatForm::Forms().empty() ? nullptr : CConfChatForm::Forms().begin()->second;
        return form != nullptr;
      },
      30000));
  // Waits for the end button as well as for bob, since the next step clicks it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        form = CConfChatForm::Forms().empty() ? nullptr : CConfChatForm::Forms().begin()->second;
        ISkinObjResBase* row = form ? DuiFindItem(form->Element(u"LisContact"), Utf8ToCString(kBob)) : nullptr;
        return row && DuiGetText(DuiFindChild(row, u"StaState", true)) == u"已连接" &&
               DuiIsVisible(form->Element(u"BtnFinish"));
      },
      30000));
  DuiSimulateClick(form->Element(u"BtnFinish"));
  ASSERT_TRUE(WaitUntil([] { return CConfChatForm::Forms().empty(); }, 20000));
  // Puts the list into one line, such as "例会 进行中; ", for the failure message. gtest evaluates the
  // streamed part only on failure, so it shows the rows as they are after the wait has run out.
  auto lines = [&] {
    std::string out;
    for (int i = 0; i < DuiGetCount(list); ++i) {
      ISkinObjResBase* item = DuiGetItem(list, i);
      out += CStringToUtf8(DuiGetText(DuiFindChild(item, u"StaName", true))) + " " +
             CStringToUtf8(DuiGetText(DuiFindChild(item, u"StaDescribe", true))) + "; ";
    }
    return out;
  };
  EXPECT_TRUE(state("已结束")) << lines();
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("conf_e2e_list_ended")))
      << "conf_e2e_list_ended did not settle";
}

}  // namespace
