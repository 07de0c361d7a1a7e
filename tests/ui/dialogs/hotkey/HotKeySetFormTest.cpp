// The hot-key settings form on a real X server: a key another program holds shows as
// a conflict, a key pressed in a row becomes its text, leaving the row registers it
// (a synthetic press then reaches the main window), and the buttons.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/log/InstallRoot.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/TextConv.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XKeyClient.h"
#include "ui/dialogs/hotkey/CHotKeySetForm.h"
#include "ui/dialogs/hotkey/HotKeyManager.h"
#include "ui/dialogs/hotkey/MainHotKeys.h"
#include "ui/shell/common/MessageBoxForm.h"

namespace {

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

std::string U(const CString& s) { return CStringToUtf8(s); }

class HotKeySetFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    GetSessionGlobals() = SessionGlobals();
    main = CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
      if (msg == WM_HOTKEY) pressed.push_back(static_cast<int>(w));
      return 0;
    });
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(other.Hold(XCB_MOD_MASK_1, 'z'));  // another program holds Alt+Z
    GetSessionGlobals().HotKeyNitify = 0;  // the login's conflict box is not this test's
    EXPECT_EQ(RegisterMainHotKeys(main), 1);
    GetSessionGlobals().HotKeyNitify = 1;
  }
  void TearDown() override {
    if (CHotKeySetForm* form = CHotKeySetForm::Existing()) form->CloseForm();
    other.Release(XCB_MOD_MASK_1, 'z');
    HotKeyManager::DestroyInstance();
    DestroyWindow(main);
  }
  CString State(CHotKeySetForm* form, int row) { return DuiGetText(form->RowElement(row, u"StaHotkeyState")); }
  CString Field(CHotKeySetForm* form, int row) { return DuiGetText(form->RowElement(row, u"EdtContent")); }
  // A key pressed (and released) in a row's field as the keyboard sends it.
  void Key(CHotKeySetForm* form, int row, int key, Qt::KeyboardModifiers mods, bool release = true) {
    auto* field = reinterpret_cast<QWidget*>(form->RowElement(row, u"EdtContent"));
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(field, &press);
    if (!release) return;
    QKeyEvent up(QEvent::KeyRelease, key, mods);
    QCoreApplication::sendEvent(field, &up);
  }
  bool WaitFor(int id) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
      Pump(20);
      for (int got : pressed) {
        if (got == id) return true;
      }
    }
    return false;
  }

  QTemporaryDir home;
  HWND main = nullptr;
  std::vector<int> pressed;
  XKeyClient other;
  XKeyClient user;
};

TEST_F(HotKeySetFormTest, ConflictShownAtOnce_ScreenshotOfTheForm) {
  CHotKeySetForm* form = ShowHotKeySetForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(ShowHotKeySetForm(), form);  // one at most
  EXPECT_EQ(form->GetWindowText(), u"热键设置");
  EXPECT_EQ(U(DuiGetText(form->RowElement(0, u"StaHotkeyName"))), "功能说明");
  EXPECT_EQ(U(DuiGetText(form->RowElement(0, u"EdtContent"))), "热键");
  EXPECT_EQ(U(DuiGetText(form->RowElement(1, u"StaHotkeyName"))), "提取消息");
  EXPECT_EQ(U(Field(form, 1)), "Alt+Z");
  EXPECT_EQ(U(State(form, 1)), "冲突");
  EXPECT_EQ(U(DuiGetText(form->RowElement(2, u"StaHotkeyName"))), "屏幕截图");
  EXPECT_EQ(U(Field(form, 2)), "Alt+A");
  EXPECT_EQ(U(State(form, 2)), "无冲突");
  EXPECT_EQ(DuiGetCheckState(form->Element(u"RdbEnterSend")), 1);
  EXPECT_EQ(DuiGetCheckState(form->Element(u"RdbMainMin")), 1);
  EXPECT_EQ(DuiGetCheckState(form->Element(u"CkbHotKeyNtify")), 1);
  Pump(300);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/hotkey_settings_conflict.png")));
}

TEST_F(HotKeySetFormTest, KeysPressedInARow_BecomeItsHotKeyWhenItIsLeft) {
  CHotKeySetForm* form = ShowHotKeySetForm();
  ASSERT_NE(form, nullptr);
  ISkinObjResBase* edit = form->RowElement(2, u"EdtContent");
  DuiSimulateFocus(edit, true);
  Pump(30);
  // The window manager activates the window in its own time, and activation gives the field
  // a real focus-in that would begin the edit again after the test left it: wait for it.
  QElapsedTimer activation;
  activation.start();
  while (!reinterpret_cast<QWidget*>(edit)->hasFocus() && activation.elapsed() < 3000) Pump(10);
  EXPECT_TRUE(DuiIsVisible(form->RowElement(2, u"StaHotkeyEditDes")));
  // Ctrl alone, released: nothing.
  Key(form, 2, Qt::Key_Control, Qt::ControlModifier, false);
  EXPECT_EQ(U(Field(form, 2)), "Ctrl+");
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
  QCoreApplication::sendEvent(reinterpret_cast<QWidget*>(edit), &up);
  EXPECT_EQ(U(Field(form, 2)), "无");
  // A letter alone leaves "无" once released? No: it names a key, and a field keeps it.
  for (int clear : {Qt::Key_Tab, Qt::Key_Backspace, Qt::Key_Escape, Qt::Key_Delete}) {
    Key(form, 2, Qt::Key_K, Qt::ControlModifier);
    Key(form, 2, clear, Qt::NoModifier);
    EXPECT_EQ(U(Field(form, 2)), "无") << clear;
  }
  Key(form, 2, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(U(Field(form, 2)), "Ctrl+Num +");
  Key(form, 2, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(U(Field(form, 2)), "Ctrl+Alt+K");
  // Leaving the field registers and saves it.
  DuiSimulateFocus(edit, false);
  Pump(30);
  EXPECT_FALSE(DuiIsVisible(form->RowElement(2, u"StaHotkeyEditDes")));
  EXPECT_EQ(U(State(form, 2)), "无冲突");
  EXPECT_EQ(U(GetSessionGlobals().HotKeyScreenShot), "Ctrl+Alt+K");
  user.Press({kXkControlL, kXkAltL, 'k'});
  EXPECT_TRUE(WaitFor(kHotKeyScreenShot));

  // The key another program holds: a conflict at once, and the notice.
  DuiSimulateFocus(edit, true);
  Key(form, 2, Qt::Key_Z, Qt::AltModifier);
  DuiSimulateFocus(edit, false);
  Pump(30);
  EXPECT_EQ(U(State(form, 2)), "冲突");
  EXPECT_EQ(form->QueuedTips(), 1);
  EXPECT_EQ(U(GetSessionGlobals().HotKeyScreenShot), "Alt+Z");
  Pump(400);
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaSaveTip"))), "热键冲突");

  // Restoring the defaults registers both again: Alt+A works, Alt+Z is still held.
  DuiSimulateClick(form->Element(u"BtnRecovery"));
  Pump(50);
  EXPECT_EQ(U(Field(form, 2)), "Alt+A");
  EXPECT_EQ(U(State(form, 2)), "无冲突");
  EXPECT_EQ(U(State(form, 1)), "冲突");
  pressed.clear();
  user.Press({kXkAltL, 'a'});
  EXPECT_TRUE(WaitFor(kHotKeyScreenShot));
}

// The keyboard's Enter and Esc in a row's field, pressed as a user presses them.
TEST_F(HotKeySetFormTest, EnterInARow_CommitsIt_EscClearsItAndTheFormStays) {
  CHotKeySetForm* form = ShowHotKeySetForm();
  ASSERT_NE(form, nullptr);
  ISkinObjResBase* edit = form->RowElement(1, u"EdtContent");
  auto* field = reinterpret_cast<QWidget*>(edit);
  auto waitFor = [&](const std::function<bool()>& done, int seconds = 10) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < seconds * 1000) Pump(10);
    return done();
  };
  // The row's editing look follows the focus.
  auto clickField = [&] {
    const RECT r = DuiGetScreenRect(edit);
    user.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return waitFor([&] {
      return field->hasFocus() && DuiIsVisible(form->RowElement(1, u"StaHotkeyEditDes"));
    });
  };
  // Active, and where Qt has it: the window manager has placed the form, so the field's
  // screen rectangle is where the pointer finds it.
  QWidget* top = field->window();
  ASSERT_TRUE(waitFor(
      [&] {
        int x = 0, y = 0;
        return form->IsActiveWindow() && user.ScreenOrigin(top->winId(), x, y) &&
               QPoint(x, y) == top->mapToGlobal(QPoint(0, 0));
      },
      20))
      << "the form was not active and placed by the window manager within 20 s";
  ASSERT_TRUE(clickField())
      << "the click gave row 1's field no focus and no editing look within 10 s";
  user.Press({kXkControlL, kXkAltL, 'j'});
  ASSERT_TRUE(waitFor([&] { return U(Field(form, 1)) == "Ctrl+Alt+J"; })) << U(Field(form, 1));
  user.Press({kXkReturn});
  // Enter takes the focus from the field, which commits it.
  EXPECT_TRUE(waitFor([&] { return U(GetSessionGlobals().HotKeyGetMessage) == "Ctrl+Alt+J"; }))
      << U(GetSessionGlobals().HotKeyGetMessage);
  EXPECT_FALSE(field->hasFocus());
  EXPECT_FALSE(DuiIsVisible(form->RowElement(1, u"StaHotkeyEditDes")));
  EXPECT_EQ(U(State(form, 1)), "无冲突");
  EXPECT_EQ(CHotKeySetForm::Existing(), form);

  // Esc clears the field (no hot key) and leaves the form open; Enter commits that.
  ASSERT_TRUE(clickField()) << "the second click gave row 1's field no focus within 10 s";
  user.Press({kXkEscape});
  EXPECT_TRUE(waitFor([&] { return U(Field(form, 1)) == "无"; })) << U(Field(form, 1));
  ASSERT_EQ(CHotKeySetForm::Existing(), form);
  user.Press({kXkReturn});
  EXPECT_TRUE(waitFor([&] { return U(GetSessionGlobals().HotKeyGetMessage) == "无"; }));
  EXPECT_EQ(U(State(form, 1)), "无冲突");
}

// A damaged or hand-edited profile: a stored text that names no key the way the
// program writes hot keys is the default, registered and shown as such (Alt+Z is held
// by another program here, so the row tells of the conflict).
TEST_F(HotKeySetFormTest, StoredTextsThatDoNotParse_AreTheDefault) {
  const std::string ctrls = [] {
    std::string s;
    while (s.size() < 15 * 1024) s += "Ctrl+";
    return s;
  }();
  struct Case {
    std::string stored;
    std::string used;
  } cases[] = {
      {"garbage", "Alt+Z"},       {ctrls, "Alt+Z"},           {"Ctrl+", "Alt+Z"},
      {"Ctrl+Alt+", "Alt+Z"},     {"Ctrl+garbage", "Alt+Z"},  {"", "Alt+Z"},
      {"Shift+Ctrl+K", "Alt+Z"},  {"Ctrl+Ctrl+K", "Alt+Z"},   {"F5x", "Alt+Z"},
      {"无", "无"},               {"Ctrl+Shift+F5", "Ctrl+Shift+F5"},
      {"Alt++", "Alt++"},         {"Ctrl+Num +", "Ctrl+Num +"}, {"Alt+Z", "Alt+Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.substr(0, 40));
    GetSessionGlobals().HotKeyGetMessage = Utf8ToCString(c.stored);
    GetSessionGlobals().HotKeyNitify = 0;
    RegisterMainHotKeys(main);
    EXPECT_EQ(U(GetSessionGlobals().HotKeyGetMessage), c.used);
    CHotKeySetForm* form = ShowHotKeySetForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(U(Field(form, 1)), c.used);
    EXPECT_EQ(U(State(form, 1)), c.used == "Alt+Z" ? "冲突" : "无冲突");
    form->CloseForm();
    Pump(20);
  }
}

// Closed (a logout, say) while a dialog runs over it: the form waits for that dialog's
// loop to return instead of deleting itself under it.
TEST_F(HotKeySetFormTest, ClosedWhileADialogRunsOverIt_GoesOnceTheDialogReturned) {
  CHotKeySetForm* form = ShowHotKeySetForm();
  ASSERT_NE(form, nullptr);
  auto over = std::make_unique<ModalOverWindow>(form->GetSafeHwnd(), [] {});
  form->CloseForm();
  EXPECT_EQ(CHotKeySetForm::Existing(), form) << "deleted while a dialog ran over it";
  over.reset();
  EXPECT_TRUE(WaitUntil([] { return CHotKeySetForm::Existing() == nullptr; }, 5000))
      << "the form was not deleted once the dialog over it had returned";
}

// The rows' state is drawn whole, in the normal look and while the row is edited.
TEST_F(HotKeySetFormTest, RowState_DrawnWhole) {
  CHotKeySetForm* form = ShowHotKeySetForm();
  ASSERT_NE(form, nullptr);
  Pump(200);
  for (bool editing : {false, true}) {
    for (int row = 1; row <= 2; ++row) {
      DuiSetVisible(form->RowElement(row, u"StaHotkeyEditDes"), editing);
      Pump(50);
      auto* state = reinterpret_cast<QLabel*>(form->RowElement(row, u"StaHotkeyState"));
      const int needed = state->fontMetrics().horizontalAdvance(state->text());
      EXPECT_LE(needed, state->contentsRect().width()) << row << (editing ? " editing" : "");
      // Inside the list's visible part.
      const QWidget* list = reinterpret_cast<QWidget*>(form->Element(u"LisHotHey"));
      const QRect shown = state->visibleRegion().boundingRect();
      EXPECT_EQ(shown.width(), state->width()) << row << (editing ? " editing" : "");
      EXPECT_LE(state->mapTo(list->window(), QPoint(state->width(), 0)).x(),
                list->mapTo(list->window(), QPoint(list->width(), 0)).x()) << row;
    }
  }
  DuiSetVisible(form->RowElement(1, u"StaHotkeyEditDes"), true);
  Pump(100);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/hotkey_settings_editing.png")));
}

// The column titles are headings: "热键" is a label like "功能说明" beside it, not a field.
TEST_F(HotKeySetFormTest, ColumnTitles_AreHeadingLabels) {
  CHotKeySetForm* form = ShowHotKeySetForm();
  ASSERT_NE(form, nullptr);
  Pump(100);
  auto* keys = reinterpret_cast<QWidget*>(form->RowElement(0, u"EdtContent"));
  auto* names = reinterpret_cast<QWidget*>(form->RowElement(0, u"StaHotkeyName"));
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(DuiGetText(form->RowElement(0, u"EdtContent")), u"热键");
  EXPECT_NE(qobject_cast<QLabel*>(keys), nullptr) << keys->metaObject()->className();
  EXPECT_EQ(keys->property("duiRole").toString(), names->property("duiRole").toString());
  EXPECT_EQ(keys->focusPolicy(), Qt::NoFocus);
  // The rows' fields stay fields.
  for (int row = 1; row <= 2; ++row) {
    EXPECT_NE(qobject_cast<QLineEdit*>(reinterpret_cast<QWidget*>(form->RowElement(row, u"EdtContent"))), nullptr);
  }
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/hotkey_settings_heading.png")));
}

TEST_F(HotKeySetFormTest, Save_AppliesTheOptions_CloseLeavesThem) {
  CHotKeySetForm* form = ShowHotKeySetForm();
  ASSERT_NE(form, nullptr);
  int sendKey = -1;
  CHotKeySetForm::SetSendKeyModeHook([&sendKey](int mode) { sendKey = mode; });
  DuiSimulateClick(form->Element(u"RdbCtrEnterSend"));
  DuiSimulateClick(form->Element(u"BtnClose"));
  Pump(50);
  EXPECT_EQ(CHotKeySetForm::Existing(), nullptr);
  EXPECT_EQ(GetSessionGlobals().EnterAction, 0);
  form = ShowHotKeySetForm();
  DuiSimulateClick(form->Element(u"RdbCtrEnterSend"));
  DuiSimulateClick(form->Element(u"RdbMainClose"));
  DuiSimulateClick(form->Element(u"CkbCloseAll"));
  DuiSimulateClick(form->Element(u"BtnSave"));
  Pump(50);
  EXPECT_EQ(CHotKeySetForm::Existing(), nullptr);
  EXPECT_EQ(GetSessionGlobals().EnterAction, 1);
  EXPECT_EQ(sendKey, 1);
  EXPECT_EQ(GetSessionGlobals().CloseAction, 1);
  EXPECT_EQ(GetSessionGlobals().AlwaysCloseAll, 1);
  CHotKeySetForm::SetSendKeyModeHook(nullptr);
}

TEST_F(HotKeySetFormTest, ReturnOutsideTheRows_IsSave) {
  CHotKeySetForm* form = ShowHotKeySetForm();
  ASSERT_NE(form, nullptr);
  DuiSimulateClick(form->Element(u"RdbMainClose"));
  DuiSetFocus(form->Element(u"RdbMainClose"));
  DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
  EXPECT_TRUE(WaitUntil([] { return CHotKeySetForm::Existing() == nullptr; }, 5000)) << "the form stayed";
  EXPECT_EQ(GetSessionGlobals().CloseAction, 1);
}

}  // namespace

namespace {

std::vector<std::string> g_boxes;
void AnswerBox(CMessageBoxForm* box) {
  g_boxes.push_back(CStringToUtf8(DuiGetText(box->Element(u"StaContent"))));
  DuiSimulateClick(box->Element(u"BtnCancel"));
}

TEST(MainHotKeys, BothDefaultsHeldElsewhere_OneBoxSaysTwo) {
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  ASSERT_NE(skin, nullptr);
  GetSessionGlobals() = SessionGlobals();
  XKeyClient other;
  ASSERT_TRUE(other.Hold(XCB_MOD_MASK_1, 'z'));
  ASSERT_TRUE(other.Hold(XCB_MOD_MASK_1, 'a'));
  const HWND main = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  SetMessageBoxShownHook(AnswerBox);
  EXPECT_EQ(RegisterMainHotKeys(main), 2);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "您有2个热键被占用，建议您修改冲突软件的热键或者到热键设置里修改Zalvo的热键。");
  // Registering again after a later login modifies the entries; with notices off, no box.
  GetSessionGlobals().HotKeyNitify = 0;
  EXPECT_EQ(RegisterMainHotKeys(main), 2);
  EXPECT_EQ(g_boxes.size(), 1u);
  SetMessageBoxShownHook(nullptr);
  HotKeyManager::DestroyInstance();
  other.Release(XCB_MOD_MASK_1, 'z');
  other.Release(XCB_MOD_MASK_1, 'a');
  DestroyWindow(main);
}

}  // namespace
