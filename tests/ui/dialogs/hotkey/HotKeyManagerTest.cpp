// The hot keys' text form both ways, and their registration as key grabs on a real X
// server: a combination another client holds is a conflict, the other key still works,
// and a press made through XTEST reaches the window as WM_HOTKEY.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/MessageWindow.h"
#include "platform/base/TextConv.h"
#include "tests/support/XKeyClient.h"
#include "ui/dialogs/hotkey/HotKeyManager.h"

namespace {

struct Row {
  const char16_t* text;
  int modifiers;
  int key;
};

// Rows whose text is what building gives back.
const Row kRoundTrip[] = {
    {u"Alt+Z", 1, 0x5A},          {u"Alt+A", 1, 0x41},           {u"Ctrl+Shift+F1", 6, 0x70},
    {u"Ctrl+Shift+F5", 6, 0x74},  {u"Ctrl+Shift+Alt+Del", 7, 0x2E}, {u"Ctrl+Num +", 2, 0x6B},
    {u"Alt++", 1, 0xBB},          {u"Shift+F24", 4, 0x87},       {u"Ctrl+Alt+K", 3, 0x4B},
    {u"Ctrl+Page Down", 2, 0x22}, {u"Alt+Num 7", 1, 0x67},       {u"Ctrl+`", 2, 0xC0},
    {u"Ctrl+\\", 2, 0xDC},        {u"Ctrl+'", 2, 0xDE},          {u"F12", 0, 0x7B},
    {u"Ctrl+Caps Lock", 2, 0x14}, {u"Alt+Space", 1, 0x20},       {u"Ctrl+9", 2, 0x39},
    {u"Shift+Num Del", 4, 0x6E},  {u"Ctrl+Scroll Lock", 2, 0x91}, {u"无", 0, 0},
};

TEST(HotKeyText, ConvertsBothWays) {
  HotKeyManager* manager = HotKeyManager::Instance();
  for (const Row& row : kRoundTrip) {
    CString text = row.text;
    int modifiers = 0, key = 0;
    manager->Convert(text, modifiers, key);
    EXPECT_EQ(modifiers, row.modifiers) << CStringToUtf8(row.text);
    EXPECT_EQ(key, row.key) << CStringToUtf8(row.text);
    CString built;
    int m = row.modifiers, k = row.key;
    manager->Convert(built, m, k);
    EXPECT_EQ(CStringToUtf8(built), CStringToUtf8(row.text));
  }
  // Unknown names give code 0; modifiers are found anywhere; flags passed in stay.
  CString text = u"Ctrl+Foo";
  int modifiers = 4, key = 7;
  manager->Convert(text, modifiers, key);
  EXPECT_EQ(modifiers, 6);
  EXPECT_EQ(key, 0);
  CString nameless;
  int m = 0, k = 0xFF;
  manager->Convert(nameless, m, k);
  EXPECT_EQ(nameless, u"无");
  CString onlyModifiers;
  m = 2, k = 0;
  manager->Convert(onlyModifiers, m, k);
  EXPECT_EQ(onlyModifiers, u"Ctrl+");
}

TEST(HotKeyText, CompleteTexts) {
  const std::pair<const char16_t*, int> rows[] = {
      {u"", 0},      {u"Ctrl+", 0},  {u"Ctrl+Alt+", 0}, {u"Ctrl+A", 1},
      {u"Num +", 1}, {u"Ctrl++", 1}, {u"+", 1},         {u"无", 1}};
  for (const auto& [text, complete] : rows) EXPECT_EQ(IsCompleteHotKeyText(text), complete) << CStringToUtf8(text);
}

// A message window that notes the hot keys it receives.
struct Receiver {
  std::vector<int> ids;
  HWND hwnd = CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_HOTKEY) ids.push_back(static_cast<int>(w));
    return 0;
  });
  ~Receiver() { DestroyWindow(hwnd); }
  bool WaitFor(int id) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      for (int got : ids) {
        if (got == id) return true;
      }
    }
    return false;
  }
};

TEST(HotKeyGrab, KeyHeldByAnotherClientIsAConflictAndTheOtherKeyWorks) {
  XKeyClient other;
  ASSERT_TRUE(other.Ok());
  ASSERT_TRUE(other.Hold(XCB_MOD_MASK_1, 'z'));  // another program holds Alt+Z
  Receiver main;
  HotKeyManager* manager = HotKeyManager::Instance();
  EXPECT_EQ(manager->Register(main.hwnd, kHotKeyGetMessage, MOD_ALT, 'Z'), 0);
  EXPECT_EQ(manager->Register(main.hwnd, kHotKeyScreenShot, MOD_ALT, 'A'), 1);
  EXPECT_EQ(manager->CountFailed(), 1);
  ASSERT_NE(manager->Find(kHotKeyGetMessage), nullptr);
  EXPECT_EQ(manager->Find(kHotKeyGetMessage)->registered, 0);

  XKeyClient user;
  user.Press({kXkAltL, 'a'});
  EXPECT_TRUE(main.WaitFor(kHotKeyScreenShot));

  // Once the other program lets go, registering again takes the key.
  other.Release(XCB_MOD_MASK_1, 'z');
  EXPECT_EQ(manager->Modify(kHotKeyGetMessage, MOD_ALT, 'Z'), 1);
  EXPECT_EQ(manager->CountFailed(), 0);
  user.Press({kXkAltL, 'z'});
  EXPECT_TRUE(main.WaitFor(kHotKeyGetMessage));

  // A changed key no longer answers to the old combination; an empty one registers.
  main.ids.clear();
  EXPECT_EQ(manager->Modify(kHotKeyScreenShot, MOD_CONTROL | MOD_SHIFT, 0x74), 1);
  user.Press({kXkAltL, 'a'});
  user.Press({kXkControlL, 0xffe1 /* Shift_L */, 0xffc2 /* F5 */});
  EXPECT_TRUE(main.WaitFor(kHotKeyScreenShot));
  EXPECT_EQ(main.ids.size(), 1u);
  EXPECT_EQ(manager->Modify(kHotKeyScreenShot, 0, 0), 1);
  EXPECT_EQ(manager->Modify(9999, MOD_ALT, 'Q'), 0);
  manager->UnregisterAll();
  EXPECT_EQ(manager->Find(kHotKeyGetMessage), nullptr);
  // Released grabs are free for others again.
  EXPECT_TRUE(other.Hold(XCB_MOD_MASK_1, 'a'));
  other.Release(XCB_MOD_MASK_1, 'a');
  HotKeyManager::DestroyInstance();
}

}  // namespace
