// The calls tab's dial pad as a person uses it with a mouse on a real X server: keys
// stay where they were aimed at when the directory matches come up, a key types at the
// caret and over the selection, and every key press plays the key tone, heard here on
// the null sink of a PulseAudio daemon of the test's own.
#include <QDir>
#include <QLineEdit>
#include <QPoint>

#include "tests/support/FlushPosted.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/SettledPicture.h"
#include "tests/support/XKeyClient.h"
#include "tests/ui/shell/mainwindow/TabPagesFixture.h"

namespace tabs {
namespace {

PulseAudioServer& Pulse() {
  static PulseAudioServer* server = new PulseAudioServer(440);  // before any device is used
  return *server;
}

XKeyClient& Mouse() {
  static XKeyClient* x = new XKeyClient;  // the display is the test program's own
  return *x;
}

POINT Middle(ISkinObjResBase* element) {
  const RECT r = DuiGetScreenRect(element);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class DialPadX11Test : public TabPagesTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pulse().ok()) << "pulseaudio did not start";
    ASSERT_TRUE(Mouse().Ok());
    TabPagesTest::SetUp();
    if (HasFatalFailure()) return;
    OpenWindow();
    if (HasFatalFailure()) return;
    main->SetForegroundWindow();
    // Mapped and placed by the window manager, and known to Qt where it was placed, so
    // an element's screen rectangle is where the pointer finds it.
    QWidget* top = W(E(u"RdbCall"))->window();
    ASSERT_TRUE(WaitUntil(
        [&] {
          int x = 0, y = 0;
          return Mouse().ScreenOrigin(top->winId(), x, y) &&
                 QPoint(x, y) == top->mapToGlobal(QPoint(0, 0));
        },
        20000))
        << "the main window was not placed by the window manager within 20 s";
    ClickAt(Middle(E(u"RdbCall")));
    ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(C(u"UifDialPanel")); }, 3000));
    ASSERT_TRUE(FlushPosted()) << "what the tab's click posted was not handled";
  }

  void ClickAt(POINT at) {
    Mouse().Click(at.x, at.y);
    Pump();
  }
  QLineEdit* Edit() { return qobject_cast<QLineEdit*>(W(C(u"EdtDialNum"))); }
};

TEST_F(DialPadX11Test, TheMatchListComingUp_LeavesTheKeysWhereTheyWere) {
  const POINT eight = Middle(C(u"BtnDialNum8"));
  const POINT zero = Middle(C(u"BtnDialNum0"));
  ClickAt(eight);
  // The first digit brings up the directory's matches in place of the call list.
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(C(u"UifDialResult")); }, 3000));
  ASSERT_GT(DuiGetCount(C(u"LisDialResult")), 0);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/dialpad_x11_matches.png")))
      << "the pad with its matches did not settle";
  EXPECT_EQ(Middle(C(u"BtnDialNum0")).y, zero.y) << "the pad moved";
  // The next click, aimed where "0" was, types "0".
  ClickAt(zero);
  EXPECT_TRUE(WaitUntil([&] { return DialText() == "80"; }, 10000)) << "the field reads " << DialText();
  ASSERT_TRUE(FlushPosted()) << "what the click posted was not handled";
  EXPECT_TRUE(chats.empty()) << "a match line was clicked";
}

TEST_F(DialPadX11Test, KeysTypeAtTheCaretAndOverTheSelection) {
  struct Case {
    const char* name;
    int selStart, selLength;  // length 0: the caret at selStart
    const char16_t* key;
    const char* text;
    int caret;
  };
  const Case cases[] = {
      {"caret at the end", 4, 0, u"BtnDialNum1", "80021", 5},
      {"caret inside", 2, 0, u"BtnDialNum5", "80502", 3},
      {"caret at the start", 0, 0, u"BtnDialNum#", "#8002", 1},
      {"selection inside", 1, 2, u"BtnDialNum7", "872", 2},
      {"everything selected", 0, 4, u"BtnDialNum9", "9", 1},
      {"clear at the caret", 2, 0, u"BtnDialNumClear", "802", 1},
      {"clear over the selection", 1, 2, u"BtnDialNumClear", "82", 1},
  };
  for (const Case& c : cases) {
    QLineEdit* edit = Edit();
    ASSERT_NE(edit, nullptr);
    edit->setText("8002");
    edit->setFocus();
    if (c.selLength > 0)
      edit->setSelection(c.selStart, c.selLength);
    else
      edit->setCursorPosition(c.selStart);
    Pump();
    ClickAt(Middle(C(c.key)));
    // The first press may prepare the key tone before the digit is typed.
    EXPECT_TRUE(WaitUntil([&] { return DialText() != "8002"; }, 10000))
        << c.name << ": the field did not change within 10 s";
    EXPECT_EQ(DialText(), c.text) << c.name;
    EXPECT_EQ(edit->cursorPosition(), c.caret) << c.name;
    EXPECT_TRUE(DuiHasFocus(C(u"EdtDialNum"))) << c.name;
  }
}

// Every key press plays the shipped key tone, the first one too: the sink's monitor
// hears its samples (not a stream of zeros) after each press.
TEST_F(DialPadX11Test, KeyPress_PlaysTheKeyTone) {
  Pulse().StartRecording();
  ASSERT_TRUE(WaitUntil([] { return Pulse().RecordedBytes() > 1600; }, 10000))
      << "the sink's monitor is not being read";
  size_t from = Pulse().RecordedSamples().size();
  for (int press = 1; press <= 3; ++press) {
    ClickAt(Middle(C(u"BtnDialNum5")));
    std::vector<int16_t> heard;
    // The tone lasts 0.3 s: loud samples for most of it.
    const bool loud = WaitUntil(
        [&] {
          const std::vector<int16_t> all = Pulse().RecordedSamples();
          heard.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
          return LoudSamples(heard) > 600;
        },
        5000);
    size_t nonZero = 0;
    for (int16_t sample : heard) nonZero += sample != 0 ? 1 : 0;
    EXPECT_TRUE(loud) << "press " << press << ": the key tone was not heard; " << heard.size()
                      << " samples, " << nonZero << " not zero, " << LoudSamples(heard) << " loud";
    // The next press is listened to once this tone has played out (silence again).
    WaitUntil(
        [&] {
          const std::vector<int16_t> all = Pulse().RecordedSamples();
          if (all.size() < from + 1600) return false;
          for (size_t i = all.size() - 800; i < all.size(); ++i)
            if (all[i] != 0) return false;
          from = all.size();
          return true;
        },
        5000);
  }
  Pulse().StopRecording();
  EXPECT_EQ(DialText(), "555");
}

}  // namespace
}  // namespace tabs
