// Voice messages end to end: alice records in the chat window from a PulseAudio
// microphone and bob (the headless program) gets the clip byte for byte; bob sends a
// clip back, and alice plays both in her window into the loudspeaker the test listens to.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/config/IConfig.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/util/UrlHelpers.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/storage/IStorage_Im.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebBrowser.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "ImE2eSupport.h"
#include "tests/support/ChatMainWindowStandIn.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/ToneWav.h"
#include "tests/support/WaitUntil.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/chatview/voice/AmrWav.h"
#include "ui/chatview/voice/Audio.h"
#include "ui/chatview/voice/VoicePlayer.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/SingleChatForm.h"
#include "tests/support/PageSource.h"

namespace {

namespace fs = std::filesystem;
// U and W convert between the UI's CString and the UTF-8 std::string that paths, JIDs and gtest
// messages use here.
std::string U(const CString& s) { return CStringToUtf8(s); }
CString W(const std::string& s) { return Utf8ToCString(s); }
// A file that cannot be opened reads as an empty string, which is why the test checks the recorded
// clip's size before it compares bob's copy with it.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class VoiceE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pulse = new PulseAudioServer(440);  // before the process first looks for sound devices
    DevServerOptions o = ClientServerOptions({"alice", "bob"});
    server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(pulse->ok());
    ASSERT_TRUE(home.isValid());
    // HOME is changed before the modules start, so whatever they resolve from it lands in this
    // test's temporary folder.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.fileDownload = true, .im = true});
    InitAllModules();
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // The static runs its initialiser once per process, so a later SetUp reuses the open skin
    // instead of opening it again.
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    // Login is given only a name and a password, so the address, written as host:port, has to be
    // in the configuration before the test logs in.
    GetModule<IConfig>()->GetServerConfig()->SetString(
        u"XmppServer.XmppServerAddr", W(server->Host() + ":" + std::to_string(server->C2sPort())));
    session = CCtrl_UserSession::Instance();
    session->OnLogin.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::OnLogin));
    session->OnConnect.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::OnConnect));
    session->OnDataPrepared.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::Prepared));
    CCtrl_Im::Instance()->MessageReceived.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::Received));
  }
  void TearDown() override {
    // Logging out ends asynchronously, so the connection is waited for here; taking the modules
    // down first would pull them from under a live session.
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    // Chat windows work through the modules, so they get up to five seconds to go before
    // UninitAllModules runs.
    WaitUntil([] { return CChatFoundation::Containers().empty(); }, 5000);
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  // Gives the page as it is now. The page changes as messages arrive and clips play, so each poll
  // asks again instead of keeping an old copy.
  static CString Source(CChatModule_IM* chat) {
    return PageSource(chat->Viewer().GetBrowser());
  }
  // The ids of the page's voice messages, in page order.
  static std::vector<CString> VoiceIds(const CString& html) {
    std::vector<CString> ids;
    // The search goes on one character past the last hit and ends when Find gives a negative
    // index.
    for (int at = html.Find(u"class=\"VoiceMsg_"); at >= 0; at = html.Find(u"class=\"VoiceMsg_", at + 1)) {
      const int id = html.Find(u"id=\"", at);
      if (id < 0) break;
      const int end = html.Find(u'"', id + 4);
      // The four characters of id=" are skipped: with the match at 100 and the closing quote at
      // 109, five characters from 104 are taken.
      ids.push_back(html.Mid(id + 4, end - id - 4));
    }
    return ids;
  }
  // Flushing the posted work lets the caller check the click's effect at once. A failing ASSERT
  // here leaves only Click, not the test that called it.
  static void Click(ISkinObjResBase* element) {
    DuiSimulateClick(element);
    ASSERT_TRUE(FlushPosted()) << "what the click posted was not handled";
  }

  static PulseAudioServer* pulse;
  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  ChatMainWindowStandIn main;
};
PulseAudioServer* VoiceE2eTest::pulse = nullptr;
DevServer* VoiceE2eTest::server = nullptr;

// The loud samples of a clip as decoded (what playing it can give at most).
size_t LoudClipSamples(const fs::path& amr, const std::string& wav) {
  // A clip that does not decode counts as zero loud samples, so the failure message can still be
  // built.
  if (ConvertAmrToWav(W(wav), W(amr.string())) <= 0) return 0;
  const std::string bytes = ReadFile(wav);
  // Skips the 44-byte WAV header and counts 16-bit samples: 16044 bytes give 8000 samples, and 44
  // bytes or fewer give none.
  std::vector<int16_t> samples((bytes.size() > 44 ? bytes.size() - 44 : 0) / 2);
  // Copying avoids reading the byte buffer through a misaligned pointer; an odd last byte is left
  // out because the count was rounded down.
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return LoudSamples(samples);
}

// What was heard, a mark a tenth of a second: '#' mostly loud, '.' mostly quiet.
std::string HeardMap(const std::vector<int16_t>& heard) {
  std::string map;
  // 800 samples are a tenth of a second at 8000 samples a second; the last slice may be shorter
  // and is judged by its own length.
  for (size_t at = 0; at < heard.size(); at += 800) {
    const std::vector<int16_t> tenth(heard.begin() + at, heard.begin() + std::min(heard.size(), at + 800));
    // More than half must be loud: 401 of 800 gives '#', 400 gives '.'.
    map += LoudSamples(tenth) * 2 > tenth.size() ? '#' : '.';
  }
  return map;
}

TEST_F(VoiceE2eTest, RecordedClipReachesBob_AndBothClipsPlayOneAtATime) {
  QTemporaryDir work;
  // Bob is online before alice records and leaves by himself after one file, so the same account
  // is free for the second bob process further down.
  auto bob = std::make_unique<PeerProcess>(*server, "bob", "bob123",
                                           std::vector<std::string>{"--print-files", "--print-messages",
                                                                    "--exit-after-files", "1"});
  ASSERT_TRUE(bob->WaitReady()) << bob->Output();
  session->Login(u"alice", u"alice123");
  ASSERT_TRUE(WaitUntil([&] { return main.prepared; }, 20000)) << "login data not prepared";
  std::vector<ImMsg> held;
  CCtrl_Im::Instance()->TakeDeferredMessages(held);
  CSingleChatForm* form = CSingleChatForm::ShowSingleChatForm(W(server->UserJid("bob")));
  CChatModule_IM* chat = form->Module();
  ASSERT_TRUE(WaitUntil([&] { return chat->IsReadyState() == 1; }, 20000));

  // alice holds the voice bar for about three seconds and sends.
  Click(chat->Element(u"CkbSound"));
  ASSERT_FALSE(CAudio::Instance().IsIdle());
  // Waits for recorded bytes, not for time passed, so a slow start of the sound device cannot
  // shorten the clip.
  ASSERT_TRUE(WaitUntil([] { return CAudio::Instance().RecordedBytes() >= 3 * voice::kBytesPerSecond; }, 20000))
      << "three seconds were not recorded within 20 s";
  // Taken while the recording stream is still open, since it is no longer listed afterwards. It is
  // used only in the failure message at the end.
  const std::string recordedFrom = pulse->PactlOutput("list short source-outputs") + pulse->PactlOutput("list short sources");
  Click(chat->Element(u"BtnComplete"));
  ASSERT_TRUE(CAudio::Instance().IsIdle());
  // The user folder lies in this test's fresh home, so exactly one .amr file is expected there:
  // the clip just sent.
  const fs::path voiceDir = U(GetModule<IData_UserSession>()->GetLoginInfo().UserDir) + "temp/Voicetemp";
  std::vector<fs::path> clips;
  for (const auto& e : fs::directory_iterator(voiceDir))
    if (e.path().extension() == ".amr") clips.push_back(e.path());
  ASSERT_EQ(clips.size(), 1u);
  const std::string recorded = ReadFile(clips[0]);
  // An AMR file has a 6-byte header and, at its highest narrowband rate, 32 bytes per 20 ms frame.
  // 140 frames are 2.8 seconds, or 4486 bytes in all, which leaves a little room below three
  // seconds.
  EXPECT_GE(recorded.size(), 6u + 140 * 32) << "about three seconds";

  const std::string got = bob->WaitForLine("media downloaded:", 30000);
  ASSERT_FALSE(got.empty()) << bob->Output();
  EXPECT_NE(got.find("type=Voice"), std::string::npos) << got;
  EXPECT_EQ(ReadFile(Field(got, "path")), recorded);
  // Gives the message line up to a second to appear; the check below then searches everything bob
  // printed.
  const std::string line = bob->WaitForLine("received:", 1000);
  EXPECT_NE(bob->Output().find("[语音]"), std::string::npos) << bob->Output();
  ASSERT_TRUE(bob->WaitForExit(15000));

  // bob answers with a clip of his own (two seconds of 440 Hz).
  const fs::path wav = work.filePath("bob.wav").toStdString();
  const fs::path amr = work.filePath("bob.amr").toStdString();
  WriteToneWav(wav.string(), 2);
  // Two seconds of 20 ms frames make 100 frames.
  ASSERT_EQ(ConvertWavToAmr(W(amr.string()), W(wav.string())), 100);
  PeerProcess bob2(*server, "bob", "bob123",
                   {"--send-voice", amr.string(), "--to", "alice", "--exit-when-ready"});
  ASSERT_FALSE(bob2.WaitForLine("delivered:", 30000).empty()) << bob2.Output();

  std::vector<CString> ids;
  // Page order puts alice's own clip at ids[0] and bob's answer at ids[1]; the steps below rely on
  // that.
  ASSERT_TRUE(WaitUntil([&] {
    ids = VoiceIds(Source(chat));
    return ids.size() == 2;
  }, 20000)) << U(Source(chat));
  // Her client fetched bob's clip; the page names it.
  ASSERT_TRUE(WaitUntil([&] {
    const CString html = Source(chat);
    const int at = html.Find(u"id=\"" + ids[1] + u"\"");
    const int path = html.Find(u"localpath=\"", at);
    if (path < 0) return false;
    const int end = html.Find(u'"', path + 11);
    // localpath=" is 11 characters long: found at 200 with the closing quote at 250, it yields the
    // 39 characters from 211.
    const CString file = FileUrlToPath(html.Mid(path + 11, end - path - 11));
    // The attribute alone is not enough; the file it names must be on disk before the clip is
    // played.
    return !file.IsEmpty() && fs::is_regular_file(U(file));
  }, 20000)) << U(Source(chat));

  auto click = [&](const CString& id) {
    // Runs the page's own click handler. The script takes effect later, so its results are polled
    // for.
    chat->Viewer().GetBrowser()->ExecuteJavaScript(u"playVoiceBtnClick(document.getElementById('" + id + u"'))");
  };
  // Recording starts before the first click so that the beginning of bob's clip is captured too.
  pulse->StartRecording();
  click(ids[1]);
  ASSERT_TRUE(WaitUntil([] { return CChatModule_VoiceMsg::Instance().IsPlaying(); }, 8000));
  ASSERT_TRUE(WaitUntil([&] {
    const CString html = Source(chat);
    const int at = html.Find(u"id=\"" + ids[1] + u"\"");
    return at >= 0 && html.Find(u"class=\"Progress\" style=\"width: ", at) >= 0 &&
           html.Find(u"width: 0px", at) != html.Find(u"width: ", at) + 7;
  }, 8000)) << "the bar grows";
  // Bob's clip plays on for a while (in real time, as it is heard) before alice's
  // own clip stops it and plays instead.
  ASSERT_TRUE(WaitUntil([&] { return LoudSamples(pulse->RecordedSamples()) >= 8000u * 8 / 10; }, 8000))
      << "0.8 s of bob's clip were not heard: " << HeardMap(pulse->RecordedSamples());
  click(ids[0]);
  ASSERT_TRUE(WaitUntil([&] {
    const CString html = Source(chat);
    const int own = html.Find(u"id=\"" + ids[0] + u"\"");
    const int his = html.Find(u"id=\"" + ids[1] + u"\"");
    // The class attribute stands just before the id, so the 30 characters ahead of each id show
    // its state: P on alice's clip and N on bob's once hers has taken over.
    return own >= 0 && his >= 0 && html.Mid(own - 30, 30).Find(u"VoiceMsg_P") >= 0 &&
           html.Mid(his - 30, 30).Find(u"VoiceMsg_N") >= 0;
  }, 8000)) << U(Source(chat));
  // Her clip is decoded first (the player is not open meanwhile), then played.
  ASSERT_TRUE(WaitUntil([] {
    const CChatModule_VoiceMsg& player = CChatModule_VoiceMsg::Instance();
    return !player.IsDecoding() && !player.IsPlaying();
  }, 10000)) << "her clip did not end";
  const std::vector<int16_t> heard = pulse->StopRecording();
  // Anything from 420 to 460 Hz passes.
  EXPECT_NEAR(DominantFrequency(heard), 440.0, 20.0) << HeardMap(heard);
  // 24000 loud samples are three seconds: at least 0.8 of bob's clip plus about three of alice's
  // leaves room for gaps. The long message, which decodes both clips again and listens to the
  // microphone, is built only on failure.
  EXPECT_GT(LoudSamples(heard), 8000u * 3) << "about three seconds of the two clips were heard: " << HeardMap(heard)
                                           << "; alice's clip "
                                           << LoudClipSamples(clips[0], work.filePath("mine.wav").toStdString())
                                           << " loud samples (its file "
                                           << (fs::exists(clips[0]) ? std::to_string(fs::file_size(clips[0])) + " bytes"
                                                                    : std::string("gone"))
                                           << "), the microphone now " << LoudSamples(pulse->ListenToMicrophone(1000))
                                           << " loud samples in a second, recorded from " << recordedFrom << ", bob's "
                                           << LoudClipSamples(amr, work.filePath("his.wav").toStdString());
  (void)line;
}

}  // namespace
