// Voice messages in the chat window, with a real PulseAudio daemon: recording from its
// sine source through the voice bar, and playing a received clip into its null sink.

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "tests/support/HostileHttpServer.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/ToneWav.h"
#include "tests/ui/windows/chat/ChatWindowFixture.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/voice/AmrWav.h"
#include "ui/chatview/voice/Audio.h"
#include "ui/chatview/voice/VoicePlayer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAheadToneHz = 1000;

PulseAudioServer& Pulse() {
  // before any device is used
  static PulseAudioServer* server = new PulseAudioServer(440, kAheadToneHz);
  return *server;
}

class ChatVoiceTest : public ChatWindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pulse().ok());
    ChatWindowTest::SetUp();
  }
  void TearDown() override {
    if (!CAudio::Instance().IsIdle()) CAudio::Instance().Stop();
    ChatWindowTest::TearDown();
  }
  // A click as the kit delivers it, and the state its handling leads to.
  static ::testing::AssertionResult Click(ISkinObjResBase* element, const std::function<bool()>& handled,
                                          const char* what) {
    DuiSimulateClick(element);
    if (PumpUntil(handled, 10000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " within 10 s of the click";
  }
  static bool Recording() { return !CAudio::Instance().IsIdle(); }
  static bool Idle() { return CAudio::Instance().IsIdle(); }
  // A recording lasts as long as real time lets it run: until the recorder has taken
  // `ms` of sound (it reports whole buffers).
  static ::testing::AssertionResult Recorded(int64_t ms) {
    const bool taken = PumpUntil(
        [ms] { return CAudio::Instance().RecordedBytes() * 1000 / voice::kBytesPerSecond >= ms; },
        static_cast<int>(ms) + 15000);
    if (taken) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the recorder took " << CAudio::Instance().RecordedBytes()
                                         << " bytes, not " << ms << " ms of sound";
  }
  static ISkinObjResBase* El(CSingleChatForm* form, const char16_t* name) {
    return form->Module()->Element(name);
  }
  // The program's chat wiring reads a clip's path from the message store.
  void ClipPathsFromStore() {
    GetMessageHtmlHooks().localInfo = [this](const ImMsg& m, const ImMsgItem& item, const CString& key) {
      CString value;
      store->GetLocalInfo(m.Id, item.at(kAttrId), key, value);
      return value;
    };
  }
  // A voice message from the peer a minute ago, whose sender claims the length.
  static ImMsg VoiceMessage(const std::string& id, const CString& claimMs, const CString& url) {
    ImMsg m;
    m.Id = Utf8ToCString("msg-" + id);
    m.From = kPeer;
    m.To = kSelf;
    m.SessionId = kPeer;
    m.DateTime = Poco::LocalDateTime() - Poco::Timespan(0, 0, 1, 0, 0);
    m.CItems.push_back({{kAttrId, Utf8ToCString(id)}, {kAttrType, kItemVoice}, {kAttrText, u"[语音]"},
                        {kAttrName, Utf8ToCString(id + ".amr")}, {kAttrVoiceLength, claimMs}, {kAttrUrl, url}});
    return m;
  }
  std::vector<fs::path> VoiceTemp(const std::string& ext) const {
    std::vector<fs::path> out;
    const fs::path dir = home.filePath("user/temp/Voicetemp").toStdString();
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ext) out.push_back(e.path());
    return out;
  }
};

TEST_F(ChatVoiceTest, Record_SendsOneVoiceItemWithItsLengthAndDropsTheWav) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* module = form->Module();
  ASSERT_TRUE(Click(El(form, u"CkbSound"), Recording, "no recording started"));
  ASSERT_EQ(DuiGetCheckState(El(form, u"CkbSound")), 1);
  EXPECT_TRUE(DuiIsVisible(El(form, u"UifSound")));
  ASSERT_TRUE(Recorded(1500));
  ASSERT_TRUE(Click(El(form, u"BtnComplete"), Idle, "the recording did not stop"));
  EXPECT_TRUE(CAudio::Instance().IsIdle());
  EXPECT_EQ(DuiGetCheckState(El(form, u"CkbSound")), 0);
  EXPECT_FALSE(DuiIsVisible(El(form, u"UifSound")));

  const CString html = ViewerHtml(module, u"VoiceMsg_N");
  ASSERT_GE(html.Find(u"VoiceMsg_N"), 0);
  const auto clips = VoiceTemp(".amr");
  ASSERT_EQ(clips.size(), 1u);
  std::ifstream in(clips[0], std::ios::binary);
  const std::string amr(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(amr.substr(0, 6), "#!AMR\n");
  EXPECT_GE((amr.size() - 6) / 32, 75u) << "at least 1.5 s of frames";
  EXPECT_TRUE(VoiceTemp(".wav").empty()) << "the recording is removed once converted";

  std::vector<ImMsg> page;
  store->GetPage(kPeer, Poco::LocalDateTime() + Poco::Timespan(1, 0, 0, 0, 0), page, 0, 10, 1);
  ASSERT_EQ(page.size(), 1u);
  ASSERT_EQ(page[0].CItems.size(), 1u);
  const ImMsgItem& item = page[0].CItems[0];
  EXPECT_EQ(U(item.at(kAttrType)), "Voice");
  EXPECT_EQ(U(item.at(kAttrText)), "[语音]");
  EXPECT_EQ(U(item.at(kAttrName)), clips[0].filename().string());
  const int length = std::stoi(U(item.at(kAttrVoiceLength)));
  EXPECT_GE(length, 1500);
  EXPECT_LE(length, 4000);
}

// A clip lasts as long as its recording was held, from a microphone that hands its
// sound over as it comes and from one that hands it over in blocks of two seconds, ahead
// of time; one recording after another, none taking sound of another.
TEST_F(ChatVoiceTest, Record_TheClipLastsAsLongAsTheRecordingWasHeld) {
  struct Case {
    const char* mic;
    int toneHz;
    int64_t heldMs;
  } cases[] = {{"zalvo_mic", 440, 1500},           {"zalvo_mic", 440, 3000},
               {"zalvo_ahead_mic", kAheadToneHz, 1500}, {"zalvo_ahead_mic", kAheadToneHz, 3000},
               {"zalvo_ahead_mic", kAheadToneHz, 5400}, {"zalvo_mic", 440, 2400}};
  CSingleChatForm* form = Open(kPeer);
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mic) + " held " + std::to_string(c.heldMs) + " ms");
    for (const fs::path& old : VoiceTemp(".amr")) fs::remove(old);
    // The recording starts between the two marks before and after the click that starts
    // it, and ends between those around the click that ends it.
    const Clock::time_point beforeStart = Clock::now();
    ASSERT_TRUE(Click(El(form, u"CkbSound"), Recording, "no recording started"));
    const Clock::time_point afterStart = Clock::now();
    if (std::string(c.mic) != "zalvo_mic") {
      // The recording's stream is moved over: the program records from the default input.
      const std::string outputs = Pulse().PactlOutput("list short source-outputs");
      ASSERT_FALSE(outputs.empty() || !std::isdigit(static_cast<unsigned char>(outputs[0]))) << outputs;
      ASSERT_EQ(Pulse().Pactl("move-source-output " + std::to_string(std::stoi(outputs)) + " " + c.mic), 0);
    }
    PumpUntil([&] { return ms(Clock::now() - afterStart) >= c.heldMs; }, static_cast<int>(c.heldMs) + 1000);
    const Clock::time_point beforeStop = Clock::now();
    ASSERT_TRUE(Click(El(form, u"BtnComplete"), Idle, "the recording did not stop"));
    const Clock::time_point afterStop = Clock::now();
    const int64_t shortest = ms(beforeStop - afterStart) - 600;
    const int64_t longest = ms(afterStop - beforeStart) + 600;

    const auto clips = VoiceTemp(".amr");
    ASSERT_EQ(clips.size(), 1u) << "no clip was sent: the recording was taken for under a second";
    const fs::path decodedPath = clips[0].parent_path() / "decoded.wav";
    const int frames = ConvertAmrToWav(Utf8ToCString(decodedPath.string()), Utf8ToCString(clips[0].string()));
    const std::string wav = [&] {
      std::ifstream in(decodedPath, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    fs::remove(decodedPath);
    const int64_t decodedMs = int64_t{frames} * 20;
    EXPECT_GE(decodedMs, shortest);
    EXPECT_LE(decodedMs, longest);
    ASSERT_GT(wav.size(), voice::kWavHeaderBytes);
    std::vector<int16_t> samples((wav.size() - voice::kWavHeaderBytes) / 2);
    std::memcpy(samples.data(), wav.data() + voice::kWavHeaderBytes, samples.size() * 2);
    // The stream moved over late hears the live microphone first, and silence where the
    // moved-to one had nothing yet to hand over.
    if (c.toneHz == 440) {
      EXPECT_NEAR(DominantFrequency(samples), 440, 25.0);
    }

    std::vector<ImMsg> page;
    store->GetPage(kPeer, Poco::LocalDateTime() + Poco::Timespan(1, 0, 0, 0, 0), page, 0, 20, 1);
    int64_t storedMs = -1;
    for (const ImMsg& m : page)
      for (const ImMsgItem& item : m.CItems)
        if (U(item.at(kAttrName)) == clips[0].filename().string()) storedMs = std::stoll(U(item.at(kAttrVoiceLength)));
    ASSERT_GE(storedMs, 0) << "no message carries the clip";
    EXPECT_GE(storedMs, shortest);
    EXPECT_LE(storedMs, longest);
    EXPECT_LT(storedMs - decodedMs, 20) << "the length told is not the clip's";
  }
}

TEST_F(ChatVoiceTest, UnderOneSecond_IsNotSent) {
  CSingleChatForm* form = Open(kPeer);
  // Stopped as soon as it runs: far less than a second of sound.
  ASSERT_TRUE(Click(El(form, u"CkbSound"), Recording, "no recording started"));
  ASSERT_TRUE(Click(El(form, u"BtnComplete"), Idle, "the recording did not stop"));
  EXPECT_GE(ViewerHtml(form->Module(), u"录音小于1秒").Find(u"录音小于1秒"), 0);
  EXPECT_TRUE(VoiceTemp(".amr").empty());
  EXPECT_TRUE(VoiceTemp(".wav").empty());
  std::vector<ImMsg> page;
  store->GetPage(kPeer, Poco::LocalDateTime() + Poco::Timespan(1, 0, 0, 0, 0), page, 0, 10, 1);
  EXPECT_TRUE(page.empty());
}

TEST_F(ChatVoiceTest, Cancel_AndClosingTheChatDiscardTheRecording) {
  CSingleChatForm* form = Open(kPeer);
  ASSERT_TRUE(Click(El(form, u"CkbSound"), Recording, "no recording started"));
  ASSERT_TRUE(Recorded(1000));
  ASSERT_TRUE(Click(El(form, u"BtnCancel"), Idle, "the recording did not stop"));
  EXPECT_EQ(DuiGetCheckState(El(form, u"CkbSound")), 0);
  EXPECT_TRUE(VoiceTemp(".wav").empty());
  EXPECT_TRUE(VoiceTemp(".amr").empty());

  // Unchecking the box cancels too.
  ASSERT_TRUE(Click(El(form, u"CkbSound"), Recording, "no recording started"));
  ASSERT_TRUE(Click(El(form, u"CkbSound"), Idle, "unchecking did not stop the recording"));
  EXPECT_TRUE(VoiceTemp(".wav").empty());

  // Input disabled while recording cancels.
  ASSERT_TRUE(Click(El(form, u"CkbSound"), Recording, "no recording started"));
  form->Module()->EnableInput(0);
  EXPECT_TRUE(CAudio::Instance().IsIdle());
  EXPECT_TRUE(VoiceTemp(".wav").empty());
  form->Module()->EnableInput(1);

  ASSERT_TRUE(Click(El(form, u"CkbSound"), Recording, "no recording started"));
  ASSERT_TRUE(Recorded(1000));
  session->OnLogout.Fire(0);  // every chat closes
  ASSERT_TRUE(PumpUntil([] { return g_ChatModules.empty(); }, 10000)) << "the chats did not close";
  EXPECT_TRUE(CAudio::Instance().IsIdle());
  EXPECT_TRUE(VoiceTemp(".wav").empty());
  EXPECT_TRUE(VoiceTemp(".amr").empty());
}

// Told on the voice bar, above the 语音 box the user pressed, not among the messages.
TEST_F(ChatVoiceTest, SecondChat_IsToldThatARecordingRuns) {
  CSingleChatForm* first = Open(kPeer);
  CSingleChatForm* second = Open(u"carol@example.test");
  ASSERT_TRUE(Click(El(first, u"CkbSound"), Recording, "no recording started"));
  ASSERT_TRUE(Click(
      El(second, u"CkbSound"), [&] { return DuiIsVisible(El(second, u"UifSound")); },
      "the second chat was not told that a recording runs"));
  EXPECT_EQ(DuiGetText(El(second, u"StaSaveTip")), u"已经有录音程序运行");
  EXPECT_FALSE(DuiIsVisible(El(second, u"BtnComplete"))) << "nothing records here to send";
  EXPECT_EQ(PageSource(second->Module()->Viewer().GetBrowser()).Find(u"已经有录音程序运行"), -1)
      << "told among the messages";
  EXPECT_EQ(DuiGetCheckState(El(second, u"CkbSound")), 0);
  EXPECT_EQ(DuiGetCheckState(El(first, u"CkbSound")), 1);
  EXPECT_EQ(CAudio::Instance().SessionId(), CString(kPeer));
  QDir().mkpath(ZALVO_BUILD_DIR "/screenshots");
  EXPECT_TRUE(DuiSaveWindowPicture(
      second->GetSafeHwnd(),
      CString(ZALVO_BUILD_DIR "/screenshots/chat_voice_recording_elsewhere.png")));
  // 取消 takes the notice away; the first chat's recording goes on.
  ASSERT_TRUE(Click(
      El(second, u"BtnCancel"), [&] { return !DuiIsVisible(El(second, u"UifSound")); },
      "取消 left the notice"));
  EXPECT_TRUE(Recording());
}

TEST_F(ChatVoiceTest, LimitTimer_FinishesAndSends) {
  CSingleChatForm* form = Open(kPeer);
  ASSERT_TRUE(Click(El(form, u"CkbSound"), Recording, "no recording started"));
  ASSERT_TRUE(Recorded(1000));
  SendMessage(form->GetSafeHwnd(), WM_TIMER, 20014, 0);  // the 61 s timer fires
  EXPECT_TRUE(CAudio::Instance().IsIdle());
  EXPECT_EQ(VoiceTemp(".amr").size(), 1u);
}

// The width in pixels of a voice message's bar as the page shows it; -1 without one.
int ShownBarWidth(const CString& html, const CString& id) {
  const int at = html.Find(u"id=\"" + id + u"\"");
  const int bar = at < 0 ? -1 : html.Find(u"<span", at);
  const int end = bar < 0 ? -1 : html.Find(u'>', bar);
  if (end < 0) return -1;
  const CString tag = html.Mid(bar, end - bar);
  const int width = tag.Find(u"width: ");
  return width < 0 ? -1 : std::atoi(CStringToUtf8(tag.Mid(width + 7)).c_str());
}

TEST_F(ChatVoiceTest, Play_OneAtATimeWithAGrowingBar) {
  // Two received clips of 2 s in the history.
  const fs::path dir = home.filePath("user/received").toStdString();
  fs::create_directories(dir);
  WriteToneWav((dir / "tone.wav").string(), 2);
  ASSERT_EQ(ConvertWavToAmr(Utf8ToCString((dir / "a.amr").string()), Utf8ToCString((dir / "tone.wav").string())), 100);
  fs::copy_file(dir / "a.amr", dir / "b.amr");
  std::vector<ImMsg> batch;
  for (const char* id : {"va", "vb"}) batch.push_back(VoiceMessage(id, u"2000", u"/files/x"));
  store->SaveList(batch, 0);
  store->SetLocalInfo(u"msg-va", u"va", u"FullPath", Utf8ToCString((dir / "a.amr").string()));
  store->SetLocalInfo(u"msg-vb", u"vb", u"FullPath", Utf8ToCString((dir / "b.amr").string()));
  ClipPathsFromStore();
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* module = form->Module();
  ASSERT_GE(ViewerHtml(module, u"id=\"vb\"").Find(u"id=\"vb\""), 0);
  auto click = [&](const char16_t* id) {
    module->Viewer().GetBrowser()->ExecuteJavaScript(
        CString(u"playVoiceBtnClick(document.getElementById('") + id + u"'))");
  };

  Pulse().StartRecording();
  click(u"va");
  ASSERT_TRUE(PumpUntil([] { return CChatModule_VoiceMsg::Instance().IsPlaying(); }, 8000));
  EXPECT_TRUE(fs::exists(dir / "a.wav")) << "decoded beside the clip";
  ASSERT_GE(ViewerHtml(module, u"class=\"VoiceMsg_P\"").Find(u"class=\"VoiceMsg_P\""), 0);
  // The bar grows: a width the page shows is followed by a wider one. (Any one width
  // is shown only for a moment, which a loaded machine may never let the test see.)
  int first = -1;
  int wider = -1;
  EXPECT_TRUE(PumpUntil([&] {
    const int width = ShownBarWidth(PageSource(module->Viewer().GetBrowser()), u"va");
    if (first <= 0) {
      first = width;
    } else if (width > first) {
      wider = width;
    }
    return wider > 0;
  }, 8000)) << "the bar did not grow past " << first << " px";

  click(u"vb");  // the second stops the first
  ASSERT_TRUE(PumpUntil([&] {
    const CString html = ViewerHtml(module, u"class=\"VoiceMsg_P\"", 500);
    const int b = html.Find(u"id=\"vb\"");
    const int a = html.Find(u"id=\"va\"");
    return a >= 0 && b >= 0 && html.Mid(a - 40, 40).Find(u"VoiceMsg_N") >= 0 &&
           html.Mid(b - 40, 40).Find(u"VoiceMsg_P") >= 0;
  }, 8000));
  // Played out to the end: idle again, the scratch copy gone. (The second clip is
  // decoded first, the player not open meanwhile.)
  ASSERT_TRUE(PumpUntil([] {
    const CChatModule_VoiceMsg& player = CChatModule_VoiceMsg::Instance();
    return !player.IsDecoding() && !player.IsPlaying();
  }, 8000)) << "the second clip did not play out";
  EXPECT_TRUE(PumpUntil([&] {
    return PageSource(module->Viewer().GetBrowser()).Find(u"class=\"VoiceMsg_P\"") < 0;
  }, 5000)) << "still shown playing";
  EXPECT_FALSE(fs::exists(dir / "OpenFile.wav"));
  const std::vector<int16_t> heard = Pulse().StopRecording();
  EXPECT_NEAR(DominantFrequency(heard), 440.0, 20.0);
  EXPECT_GT(LoudSamples(heard), 8000u);
  GetMessageHtmlHooks().localInfo = nullptr;
}

// The pitch of what was heard, counted only in its loud 10 ms windows (at 8 kHz): a
// silent stretch the sink may leave on a loaded machine does not lower it.
double PitchWhereLoud(const std::vector<int16_t>& heard) {
  constexpr size_t kWindow = 80;
  size_t crossings = 0, windows = 0;
  for (size_t at = 0; at + kWindow <= heard.size(); at += kWindow) {
    size_t loud = 0, here = 0;
    for (size_t i = at; i < at + kWindow; ++i) {
      if (heard[i] >= 500 || heard[i] <= -500) ++loud;
      if (i > at && (heard[i - 1] < 0) != (heard[i] < 0)) ++here;
    }
    if (loud < kWindow / 2) continue;
    crossings += here;
    ++windows;
  }
  return windows == 0 ? 0 : crossings / 2.0 * 8000 / static_cast<double>(windows * (kWindow - 1));
}

// Clips damaged past their first frames: one after 1.5 s of its 3 s, one after 0.2 s.
// The first shows the length that plays, plays it (heard on the sink) and then shows
// damaged; the second has no second to play and shows damaged as it is drawn.
TEST_F(ChatVoiceTest, DamagedPastItsFirstFrames_PlaysWhatDecodesThenShowsDamaged) {
  const fs::path dir = home.filePath("user/received").toStdString();
  fs::create_directories(dir);
  WriteToneWav((dir / "tone.wav").string(), 3);
  ASSERT_EQ(ConvertWavToAmr(Utf8ToCString((dir / "tone.amr").string()), Utf8ToCString((dir / "tone.wav").string())), 150);
  std::string tone;
  {
    std::ifstream in(dir / "tone.amr", std::ios::binary);
    tone.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(dir / "tone.wav");
  fs::remove(dir / "tone.amr");
  // Damaged bytes holding the clip's header byte now and then.
  auto damaged = [&](int frames) {
    std::string bytes = tone.substr(0, 6 + 32 * static_cast<size_t>(frames));
    for (size_t i = 0; i < 32 * static_cast<size_t>(150 - frames); ++i) {
      char c = static_cast<char>((i * 131 + 7) % 251);
      if (c == tone[6]) ++c;
      bytes += i % 100 == 50 ? tone[6] : c;
    }
    return bytes;
  };
  std::ofstream(dir / "half.amr", std::ios::binary) << damaged(75);
  std::ofstream(dir / "early.amr", std::ios::binary) << damaged(10);
  store->SaveList({VoiceMessage("vhalf", u"3000", u"/files/x"), VoiceMessage("vearly", u"3000", u"/files/x")}, 0);
  store->SetLocalInfo(u"msg-vhalf", u"vhalf", u"FullPath", Utf8ToCString((dir / "half.amr").string()));
  store->SetLocalInfo(u"msg-vearly", u"vearly", u"FullPath", Utf8ToCString((dir / "early.amr").string()));
  ClipPathsFromStore();
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* module = form->Module();
  auto element = [&](const char* id) {
    const CString html = PageSource(module->Viewer().GetBrowser());
    const int at = html.Find(Utf8ToCString(std::string("id=\"") + id + "\""));
    int open = at;
    while (open > 0 && html[open] != u'<') --open;
    const int end = at < 0 ? -1 : html.Find(u"</div>", at);
    return at < 0 || end < 0 ? CString() : html.Mid(open, end - open);
  };
  ASSERT_TRUE(PumpUntil([&] { return !element("vearly").IsEmpty(); }, 10000));
  EXPECT_GE(element("vhalf").Find(u">1''<"), 0) << CStringToUtf8(element("vhalf"));
  EXPECT_GE(element("vhalf").Find(u"class=\"VoiceMsg_N\""), 0) << CStringToUtf8(element("vhalf"));
  EXPECT_GE(element("vearly").Find(CString(u"class=\"") + kVoiceDamagedClass), 0) << CStringToUtf8(element("vearly"));
  EXPECT_GE(element("vearly").Find(kVoiceDamagedText), 0) << CStringToUtf8(element("vearly"));

  Pulse().StartRecording();
  module->Viewer().GetBrowser()->ExecuteJavaScript(u"playVoiceBtnClick(document.getElementById('vhalf'))");
  ASSERT_TRUE(PumpUntil([] { return CChatModule_VoiceMsg::Instance().IsPlaying(); }, 8000));
  ASSERT_TRUE(PumpUntil([] { return !CChatModule_VoiceMsg::Instance().IsPlaying(); }, 8000));
  EXPECT_TRUE(PumpUntil([&] {
    const CString e = element("vhalf");
    return e.Find(CString(u"class=\"") + kVoiceDamagedClass) >= 0 && e.Find(kVoiceDamagedText) >= 0;
  }, 5000)) << "not shown damaged after playing: " << CStringToUtf8(element("vhalf"));
  const std::vector<int16_t> heard = Pulse().StopRecording();
  // The tone before the damage, no noise decoded from the damaged bytes.
  EXPECT_NEAR(PitchWhereLoud(heard), 440.0, 20.0);
  EXPECT_GT(LoudSamples(heard), 4000u) << "the 1.5 s before the damage were not heard";
  GetMessageHtmlHooks().localInfo = nullptr;
}

// Received clips fetched from a peer on loopback: one far longer than a recording can
// be (20.8 MB of frames, as the sender claimed 32000 s), one that is no clip at all,
// and a true 2 s clip whose sender claims 5503 s. The player decodes off the UI thread;
// the first two are shown damaged and leave no decoded file; the third shows its own
// length. A clip already here is measured when the page is drawn.
TEST_F(ChatVoiceTest, ReceivedClips_RefusedWhenLongerThanARecording_LengthCountedFromTheFrames) {
  const fs::path dir = home.filePath("user/temp/Voicetemp").toStdString();
  fs::create_directories(dir);
  WriteToneWav((dir / "tone.wav").string(), 2);
  ASSERT_EQ(ConvertWavToAmr(Utf8ToCString((dir / "tone.amr").string()), Utf8ToCString((dir / "tone.wav").string())), 100);
  std::string tone;
  {
    std::ifstream in(dir / "tone.amr", std::ios::binary);
    tone.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(dir / "tone.wav");
  fs::remove(dir / "tone.amr");
  struct Case {
    const char* id;
    std::string clip;
    const char16_t* claimMs;
    bool damaged;
    const char16_t* shown;
  } cases[] = {
      {"vlong", "#!AMR\n" + std::string(20800000, '\0'), u"32000000", true, kVoiceDamagedText},
      {"vjunk", "<html>not a clip</html>", u"5503000", true, kVoiceDamagedText},
      {"vtrue", tone, u"5503000", false, u"2''"},
  };
  std::vector<std::unique_ptr<HostileHttpServer>> peers;
  std::vector<ImMsg> batch;
  for (const Case& c : cases) {
    peers.push_back(std::make_unique<HostileHttpServer>(HostileHttpServer::Mode::kFixed));
    peers.back()->SetBody(c.clip);
    batch.push_back(VoiceMessage(
        c.id, c.claimMs, Utf8ToCString("http://127.0.0.1:" + std::to_string(peers.back()->port()) + "/clip")));
  }
  // Clips already here when the page is drawn: a true one and the long one.
  fs::path here = home.filePath("user/received").toStdString();
  fs::create_directories(here);
  std::ofstream(here / "true.amr", std::ios::binary) << tone;
  std::ofstream(here / "long.amr", std::ios::binary) << cases[0].clip;
  for (const char* id : {"htrue", "hlong"}) batch.push_back(VoiceMessage(id, u"5503000", u"/files/x"));
  store->SaveList(batch, 0);
  for (const Case& c : cases) {
    store->SetLocalInfo(Utf8ToCString(std::string("msg-") + c.id), Utf8ToCString(c.id), u"FullPath",
                        Utf8ToCString((dir / (std::string(c.id) + ".amr")).string()));
  }
  store->SetLocalInfo(u"msg-htrue", u"htrue", u"FullPath", Utf8ToCString((here / "true.amr").string()));
  store->SetLocalInfo(u"msg-hlong", u"hlong", u"FullPath", Utf8ToCString((here / "long.amr").string()));
  ClipPathsFromStore();
  // The clip is fetched from its peer; the player is handed it and must not decode here.
  std::vector<bool> decodingOnReturn;
  CChatModule_VoiceMsg::SetDownloader([&](const CString& url, const CString& localPath, std::function<void(int)> done) {
    const Poco::URI uri(CStringToUtf8(url));
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPath());
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    std::ofstream out(CStringToUtf8(localPath), std::ios::binary);
    Poco::StreamCopier::copyStream(body, out);
    out.close();
    done(0);
    decodingOnReturn.push_back(CChatModule_VoiceMsg::Instance().IsDecoding());
  });
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* module = form->Module();
  const CString first = ViewerHtml(module, u"id=\"hlong\"");
  // Drawn from the clips that are here: the true one's own length, the long one damaged.
  auto element = [](const CString& html, const char* id) {
    const int at = html.Find(Utf8ToCString(std::string("id=\"") + id + "\""));
    int open = at;
    while (open > 0 && html[open] != u'<') --open;
    const int end = at < 0 ? -1 : html.Find(u"</div>", at);
    return at < 0 || end < 0 ? CString() : html.Mid(open, end - open);
  };
  EXPECT_GE(element(first, "htrue").Find(u"class=\"VoiceMsg_N\""), 0) << CStringToUtf8(element(first, "htrue"));
  EXPECT_GE(element(first, "htrue").Find(u">2''<"), 0) << CStringToUtf8(element(first, "htrue"));
  EXPECT_GE(element(first, "hlong").Find(u"class=\"VoiceMsg_E\""), 0) << CStringToUtf8(element(first, "hlong"));
  EXPECT_GE(element(first, "hlong").Find(kVoiceDamagedText), 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    module->Viewer().GetBrowser()->ExecuteJavaScript(
        CString(u"playVoiceBtnClick(document.getElementById('") + Utf8ToCString(c.id) + u"'))");
    const CString expectedClass = c.damaged ? CString(kVoiceDamagedClass) : CString(u"VoiceMsg_");
    ASSERT_TRUE(PumpUntil([&] {
      const CString e = element(PageSource(module->Viewer().GetBrowser()), c.id);
      return e.Find(CString(u">") + c.shown + u"<") >= 0 && e.Find(CString(u"class=\"") + expectedClass) >= 0;
    }, 15000)) << CStringToUtf8(element(PageSource(module->Viewer().GetBrowser()), c.id));
    ASSERT_FALSE(decodingOnReturn.empty());
    EXPECT_TRUE(decodingOnReturn.back()) << "decoding runs on a thread of its own";
    const fs::path wav = dir / (std::string(c.id) + ".wav");
    if (c.damaged) {
      EXPECT_FALSE(fs::exists(wav));
    } else {
      EXPECT_EQ(fs::file_size(wav), 46u + 100 * 320);
    }
    ASSERT_TRUE(PumpUntil([] { return !CChatModule_VoiceMsg::Instance().IsDecoding(); }, 5000));
    if (CChatModule_VoiceMsg::Instance().IsPlaying()) CChatModule_VoiceMsg::Instance().Stop();
  }
  // Nothing half-decoded is left beside the clips.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".part") << e.path();
  CChatModule_VoiceMsg::SetDownloader(nullptr);
  GetMessageHtmlHooks().localInfo = nullptr;
}

// A fetch that fails (a file longer than a clip can be, a lost connection) leaves
// nothing that a later click would take for the clip: the next click fetches again.
TEST_F(ChatVoiceTest, FailedFetch_LeavesNoClip_TheNextClickFetchesAgain) {
  const fs::path dir = home.filePath("user/temp/Voicetemp").toStdString();
  fs::create_directories(dir);
  store->SaveList({VoiceMessage("vfail", u"2000", u"/files/x")}, 0);
  const fs::path clip = dir / "vfail.amr";
  store->SetLocalInfo(u"msg-vfail", u"vfail", u"FullPath", Utf8ToCString(clip.string()));
  ClipPathsFromStore();
  int fetches = 0;
  CChatModule_VoiceMsg::SetDownloader([&](const CString&, const CString& localPath, std::function<void(int)> done) {
    ++fetches;
    std::ofstream(CStringToUtf8(localPath), std::ios::binary) << "#!AMR\n" << std::string(5000, '\x3c');
    done(-1);
  });
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* module = form->Module();
  ViewerHtml(module, u"id=\"vfail\"");
  for (int click = 1; click <= 2; ++click) {
    module->Viewer().GetBrowser()->ExecuteJavaScript(u"playVoiceBtnClick(document.getElementById('vfail'))");
    ASSERT_TRUE(PumpUntil([&] { return fetches == click; }, 10000)) << click;
    PumpFor(100);
    EXPECT_FALSE(fs::exists(clip)) << click;
    EXPECT_FALSE(CChatModule_VoiceMsg::Instance().IsPlaying());
  }
  CChatModule_VoiceMsg::SetDownloader(nullptr);
  GetMessageHtmlHooks().localInfo = nullptr;
}

}  // namespace

namespace {

bool ChatVoiceOnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

void ChatVoiceShoot(CDialog* window, const char* name) {
  QDir().mkpath(ZALVO_BUILD_DIR "/screenshots");
  const RECT r = window->GetWindowRect();
  QGuiApplication::primaryScreen()
      ->grabWindow(0, r.left, r.top, r.Width(), r.Height())
      .save(QString(ZALVO_BUILD_DIR "/screenshots/") + name + ".png");
}

// Under xvfb-run with QT_QPA_PLATFORM=xcb: the voice bar while recording, a received
// voice message idle and while it plays, and one whose clip is damaged.
TEST_F(ChatVoiceTest, Screens_VoiceBarAndVoiceMessages) {
  if (!ChatVoiceOnX()) GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  const fs::path dir = home.filePath("user/received").toStdString();
  fs::create_directories(dir);
  WriteToneWav((dir / "tone.wav").string(), 3);
  ASSERT_GT(ConvertWavToAmr(Utf8ToCString((dir / "v.amr").string()), Utf8ToCString((dir / "tone.wav").string())), 0);
  ImMsg m;
  m.Id = u"msg-voice";
  m.From = kPeer;
  m.To = kSelf;
  m.SessionId = kPeer;
  m.DateTime = Poco::LocalDateTime() - Poco::Timespan(0, 0, 2, 0, 0);
  m.CItems.push_back({{kAttrId, u"v1"}, {kAttrType, kItemVoice}, {kAttrText, u"[语音]"},
                      {kAttrName, u"v.amr"}, {kAttrVoiceLength, u"3000"}, {kAttrUrl, u"/files/v"}});
  // And one whose clip is no clip: shown damaged.
  ImMsg bad = m;
  bad.Id = u"msg-bad";
  bad.DateTime = m.DateTime + Poco::Timespan(0, 0, 0, 30, 0);
  bad.CItems.front()[kAttrId] = u"v2";
  bad.CItems.front()[kAttrVoiceLength] = u"5503000";
  std::ofstream(dir / "bad.amr", std::ios::binary) << "#!AMR\n" << std::string(200000, '\0');
  store->SaveList({m, bad}, 0);
  store->SetLocalInfo(u"msg-voice", u"v1", u"FullPath", Utf8ToCString((dir / "v.amr").string()));
  store->SetLocalInfo(u"msg-bad", u"v2", u"FullPath", Utf8ToCString((dir / "bad.amr").string()));
  ClipPathsFromStore();
  CSingleChatForm* form = Open(kPeer);
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 820, 640);
  CChatModule_IM* module = form->Module();
  ASSERT_GE(ViewerHtml(module, u"id=\"v2\"").Find(u"id=\"v2\""), 0);
  PumpFor(800);
  ChatVoiceShoot(container, "chat_voice_idle");

  module->Viewer().GetBrowser()->ExecuteJavaScript(u"playVoiceBtnClick(document.getElementById('v1'))");
  ASSERT_TRUE(PumpUntil([] { return CChatModule_VoiceMsg::Instance().IsPlaying(); }, 8000));
  PumpFor(1500);
  ChatVoiceShoot(container, "chat_voice_playing");
  PumpUntil([] { return !CChatModule_VoiceMsg::Instance().IsPlaying(); }, 8000);

  ASSERT_TRUE(Click(El(form, u"CkbSound"), Recording, "no recording started"));
  ASSERT_TRUE(Recorded(1000));
  ChatVoiceShoot(container, "chat_voice_recording");
  ASSERT_TRUE(Click(El(form, u"BtnCancel"), Idle, "the recording did not stop"));
  GetMessageHtmlHooks().localInfo = nullptr;
}

// Received clips that cannot be had: one whose fetch stalls after 48 KiB, one gone from
// the store (404), one longer than a recording can be. A click shows each damaged and
// nothing of it is left where the clip would be.
struct UnfetchableClipCase {
  const char* id;
  HostileHttpServer::Mode mode;
  size_t bytes;  // the body the peer sends
};

void PrintTo(const UnfetchableClipCase& c, std::ostream* out) { *out << c.id; }

class ChatVoiceUnfetchable : public ChatVoiceTest,
                             public ::testing::WithParamInterface<UnfetchableClipCase> {};

TEST_P(ChatVoiceUnfetchable, ClickShowsTheClipDamagedAndLeavesNoFile) {
  const UnfetchableClipCase& c = GetParam();
  HostileHttpServer peer(c.mode);
  ASSERT_TRUE(peer.ok());
  peer.SetBody("#!AMR\n" + std::string(c.bytes - 6, '\x3c'));
  const fs::path dir = home.filePath("user/temp/Voicetemp").toStdString();
  fs::create_directories(dir);
  store->SaveList({VoiceMessage(c.id, u"3000",
                                Utf8ToCString("http://127.0.0.1:" + std::to_string(peer.port()) + "/clip"))},
                  0);
  const fs::path clip = dir / (std::string(c.id) + ".amr");
  store->SetLocalInfo(Utf8ToCString(std::string("msg-") + c.id), Utf8ToCString(c.id), u"FullPath",
                      Utf8ToCString(clip.string()));
  ClipPathsFromStore();
  // Fetched as far as it comes, held to a recording's size; what came is written as it
  // comes, as a transfer writes it.
  CChatModule_VoiceMsg::SetDownloader([](const CString& url, const CString& localPath, std::function<void(int)> done) {
    int code = -1;
    try {
      const Poco::URI uri(CStringToUtf8(url));
      Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
      session.setTimeout(Poco::Timespan(1, 0));
      Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPath());
      session.sendRequest(request);
      Poco::Net::HTTPResponse response;
      std::istream& body = session.receiveResponse(response);
      std::ofstream out(CStringToUtf8(localPath), std::ios::binary);
      if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK &&
          response.getContentLength64() <= kVoiceClipMaxBytes) {
        Poco::StreamCopier::copyStream(body, out);
        code = body.eof() && !body.bad() ? 0 : -1;
      }
    } catch (const Poco::Exception&) {
      code = -1;
    }
    done(code);
  });
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* module = form->Module();
  ASSERT_GE(ViewerHtml(module, Utf8ToCString(std::string("id=\"") + c.id + "\"")).Find(u"VoiceMsg_"), 0);
  module->Viewer().GetBrowser()->ExecuteJavaScript(
      CString(u"playVoiceBtnClick(document.getElementById('") + Utf8ToCString(c.id) + u"'))");
  auto element = [&] {
    const CString html = PageSource(module->Viewer().GetBrowser());
    const int at = html.Find(Utf8ToCString(std::string("id=\"") + c.id + "\""));
    int open = at;
    while (open > 0 && html[open] != u'<') --open;
    const int end = at < 0 ? -1 : html.Find(u"</div>", at);
    return at < 0 || end < 0 ? CString() : html.Mid(open, end - open);
  };
  EXPECT_TRUE(PumpUntil([&] {
    const CString e = element();
    return e.Find(CString(u"class=\"") + kVoiceDamagedClass) >= 0 &&
           e.Find(CString(u">") + kVoiceDamagedText + u"<") >= 0;
  }, 15000)) << "not shown damaged: " << CStringToUtf8(element());
  EXPECT_FALSE(CChatModule_VoiceMsg::Instance().IsPlaying());
  EXPECT_FALSE(fs::exists(clip)) << "a failed fetch left a clip";
  CChatModule_VoiceMsg::SetDownloader(nullptr);
  GetMessageHtmlHooks().localInfo = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ChatVoiceUnfetchable,
    ::testing::Values(UnfetchableClipCase{"vstall", HostileHttpServer::Mode::kStallMidBody, 49152},
                      UnfetchableClipCase{"vgone", HostileHttpServer::Mode::kNotFound, 64},
                      UnfetchableClipCase{"vlarge", HostileHttpServer::Mode::kFixed, 200000}),
    [](const ::testing::TestParamInfo<UnfetchableClipCase>& info) { return std::string(info.param.id); });

}  // namespace

