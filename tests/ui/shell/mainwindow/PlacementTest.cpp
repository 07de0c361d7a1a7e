// The main window's placement and edge docking, as a user drags it: the window is made
// as the program makes it (its login hands over at once), the pointer, screen and work
// area are fixed, and the kit's messages (the title drag's WM_MOVING, WM_MOUSEMOVE,
// WM_MOUSELEAVE, WM_NCACTIVATE) reach it as they would. The profile is a real
// config.ini in a temporary home. Under xvfb-run with QT_QPA_PLATFORM=xcb, two
// full-screen pictures show the window docked at the right edge and slid out.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <cstdlib>
#include <utility>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/TextConv.h"
#include "platform/ini/PrivateProfile.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/TimerProbe.h"
#include "tests/support/UiSingletons.h"
#include "tests/support/WaitUntil.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/tray/TrayIcon.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {

constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;
const RECT kScreen{0, 0, kScreenW, kScreenH};
constexpr UINT kLeaveMs = 200;  // hiding after the pointer left

void PlacementPump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

CString Saved(const CString& ini) {
  return GetPrivateProfileString(u"User_Profile", u"MainWndPosAndSize", u"", 1024, ini);
}

bool IsX11() { return QGuiApplication::platformName() == "xcb"; }

class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
    QDir(home.path()).mkpath("Documents");
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ModuleRegistry::ResetForTests();
    DataModule_IniConfig::DestroyInstance();
    GetSessionGlobals() = SessionGlobals();
    DataModule_IniConfig::Instance()->InitUserDirs(u"13800000001");
    UIDataModule::Instance();
    PopupMenuManager::Instance();
    SkinImageCache::Instance();
    SetScreen(kScreen, kScreen);
    CDovraDlg::SetPlacementIntervalsForTests(50, 50, kLeaveMs, 1);
    // The login succeeds as soon as its dialog shows.
    CLoginForm::SetShownHook([](CLoginForm* form) { form->EndDialog(IDOK); });
  }
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    SetMessageBoxShownHook(nullptr);
    delete main;
    main = nullptr;
    PlacementPump();
    DuiSetCursorPosForTests(nullptr);
    DuiSetScreenForTests(nullptr, nullptr);
    CDovraDlg::SetPlacementIntervalsForTests(1000, 3000, 200, 10);
    DestroyUiSingletons();
    ModuleRegistry::ResetForTests();
  }

  static void SetScreen(const RECT& screen, const RECT& workArea) { DuiSetScreenForTests(&screen, &workArea); }
  static void SetCursor(int x, int y) {
    const POINT p{x, y};
    DuiSetCursorPosForTests(&p);
  }

  // The main window after a login, with the saved placement given.
  bool Open(const CString& saved = {}) {
    GetSessionGlobals().MainWndPosAndSize = saved;
    main = new CDovraDlg;
    if (!main->Create()) return false;
    PlacementPump();
    return main->IsWindowVisible();
  }

  // The user drags the window by its title until the pointer is at (x, y).
  void DragTo(int x, int y) {
    SetCursor(x, y);
    DuiSimulateDrag(main->Element(u"UIFTitle"), POINT{x, y});
    PlacementPump();
  }

  bool WaitForRect(int left, int top, int right, int bottom, int ms = 3000) {
    return WaitUntil([&] {
      const RECT r = main->GetWindowRect();
      return r.left == left && r.top == top && r.right == right && r.bottom == bottom;
    }, ms);
  }

  static std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  }

  QTemporaryDir home;
  CDovraDlg* main = nullptr;
};

// --- restoring at login ---

TEST_F(PlacementTest, RestorePlacement_SavedValues_AreClampedToTheWorkArea) {
  CDovraDlg::SetPlacementIntervalsForTests(60000, 60000, 200, 1);
  // The template's size, from the placement without a saved value.
  ASSERT_TRUE(Open());
  const RECT first = main->LoginRect();
  const int W = kScreenW - 100 - first.left;
  const int H = first.Height();
  EXPECT_EQ(first.top, (kScreenH - H) / 2);
  EXPECT_EQ(first.Width(), 290);
  delete main;
  main = nullptr;
  PlacementPump();

  struct Case {
    const char16_t* saved;
    int x, y, h;
    int dockSide;  // after the window shows: the saved side applies one second later
  };
  const int cx = kScreenW - W - 100, cy = (kScreenH - H) / 2;
  const Case cases[] = {
      {u"100, 200, 400, 600, 0, 0, 0, 0", 100, 200, 600, 0},
      {u"-5, 200, 290, 600, 0, 0, 0, 0", cx, 200, 600, 0},       // left of the work area
      {u"1920, 200, 290, 600, 0, 0, 0, 0", cx, 200, 600, 0},     // right of it
      {u"-288, 200, 290, 1080, 3, 620, 0, 200", -288, 200, 1080, 0},  // docked left: x kept
      {u"100, -3, 290, 600, 0, 0, 0, 0", 100, cy, 600, 0},       // above the work area
      {u"100, -598, 290, 600, 1, 600, 100, 0", 100, -598, 600, 0},  // docked top: y kept
      {u"100, 1080, 290, 600, 0, 0, 0, 0", 100, cy, 600, 0},     // below it
      {u"100, 200, 290, 99, 0, 0, 0, 0", 100, 200, H, 0},        // too short
      {u"100, 50, 290, 981, 0, 0, 0, 0", 100, 50, H, 0},         // taller than the area - 100
      {u"100, 50, 290, 981, 2, 0, 0, 0", 100, 50, H, 0},         // docked at the bottom: clamped
      {u"1920, 0, 290, 1080, 4, 600, 1630, 200", cx, 0, 1080, 0},  // docked right: height kept
      {u"not a placement", cx, cy, H, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Open(c.saved)) << CStringToUtf8(CString(c.saved));
    const RECT r = main->LoginRect();
    EXPECT_EQ(r.left, c.x) << CStringToUtf8(CString(c.saved));
    EXPECT_EQ(r.top, c.y) << CStringToUtf8(CString(c.saved));
    EXPECT_EQ(r.Height(), c.h) << CStringToUtf8(CString(c.saved));
    EXPECT_EQ(r.Width(), 290);
    EXPECT_EQ(main->DockSide(), c.dockSide);
    EXPECT_TRUE(WaitForRect(r.left, r.top, r.right, r.bottom)) << Text(main->GetWindowRect());
    delete main;
    main = nullptr;
    PlacementPump();
  }
}

TEST_F(PlacementTest, ShowAtLogin_SavedDockedRight_ShowsThenHidesAtTheRightEdge) {
  // Long enough for the window to be made and shown first on a loaded machine.
  CDovraDlg::SetPlacementIntervalsForTests(1500, 50, 200, 1);
  ASSERT_TRUE(Open(u"1630, 0, 290, 1080, 4, 600, 1630, 200"));
  EXPECT_EQ(main->DockSide(), 0);
  EXPECT_EQ(Text(main->LoginRect()), Text(RECT{1630, 0, 1920, 1080}));
  // The saved side applies after the first show (1000 ms in the product).
  EXPECT_TRUE(WaitForRect(1630, 0, 1920, 1080)) << Text(main->GetWindowRect());
  ASSERT_TRUE(WaitUntil([&] { return main->DockSide() == 4 && main->IsHiddenAtEdge(); }, 5000));
  EXPECT_TRUE(WaitForRect(kScreenW - 2, 0, kScreenW - 2 + 290, 1080)) << Text(main->GetWindowRect());
  EXPECT_TRUE(main->IsStretched());
  // Touching the strip brings it back.
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_MOUSEMOVE, 0, 0));
  EXPECT_TRUE(WaitForRect(kScreenW - 290, 0, kScreenW, 1080)) << Text(main->GetWindowRect());
  EXPECT_FALSE(main->IsHiddenAtEdge());
}

// --- docking while moving ---

TEST_F(PlacementTest, DragToAnEdge_DocksOnlyWhereTheWorkAreaReachesTheScreenEdge) {
  ASSERT_TRUE(Open(u"1000, 200, 290, 600, 0, 0, 0, 0"));
  ASSERT_TRUE(WaitForRect(1000, 200, 1290, 800));
  struct Case {
    const char* name;
    RECT workArea;
    POINT to;
    int side;  // 0: not docked
  };
  const RECT full = kScreen;
  const RECT panelTop{0, 30, kScreenW, kScreenH};
  const Case cases[] = {
      {"top", full, {1100, 5}, 1},
      {"top, at the zone's edge", full, {1100, 20}, 1},
      {"top, just outside the zone", full, {1100, 21}, 0},
      {"top, panel at the top", panelTop, {1100, 5}, 0},
      {"bottom", full, {1100, kScreenH - 3}, 2},
      {"bottom, at the zone's edge", full, {1100, kScreenH - 20}, 2},
      {"bottom, panel at the bottom", {0, 0, kScreenW, kScreenH - 40}, {1100, kScreenH - 3}, 0},
      {"left", full, {5, 500}, 3},
      {"left, just outside the zone", full, {20, 500}, 0},
      {"left, panel at the top: stretched to the work area", panelTop, {5, 500}, 3},
      {"left, panel at the left", {48, 0, kScreenW, kScreenH}, {5, 500}, 0},
      {"right", full, {kScreenW - 5, 500}, 4},
      {"right, at the zone's edge", full, {kScreenW - 20, 500}, 4},
      {"right, panel at the right", {0, 0, kScreenW - 48, kScreenH}, {kScreenW - 5, 500}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start undocked, unstretched, at a known place.
    SetScreen(kScreen, kScreen);
    DragTo(1100, 250);
    ASSERT_EQ(main->DockSide(), 0);
    ASSERT_FALSE(main->IsStretched());
    const RECT before = main->GetWindowRect();
    SetScreen(kScreen, c.workArea);
    DragTo(c.to.x, c.to.y);
    EXPECT_EQ(main->DockSide(), c.side);
    const RECT r = main->GetWindowRect();
    if (c.side == 0) {
      // Not docked: the window follows the pointer with its size.
      EXPECT_EQ(r.Width(), before.Width());
      EXPECT_EQ(r.Height(), before.Height());
      EXPECT_FALSE(main->IsStretched());
      continue;
    }
    const RECT& a = c.workArea;
    const RECT docked = c.side == 1   ? RECT{before.left, 0, before.right, before.Height()}
                        : c.side == 2 ? RECT{before.left, kScreenH - before.Height(), before.right, kScreenH}
                        : c.side == 3 ? RECT{0, a.top, 290, a.bottom}
                                      : RECT{kScreenW - 290, a.top, kScreenW, a.bottom};
    EXPECT_EQ(Text(r), Text(docked));
    EXPECT_EQ(main->IsStretched(), c.side >= 3);
    // Dragged away again: undocked, and from a side edge with its earlier place and height.
    SetScreen(kScreen, c.workArea);
    DragTo(900, 500);
    EXPECT_EQ(main->DockSide(), 0);
    EXPECT_FALSE(main->IsStretched());
    const RECT after = main->GetWindowRect();
    EXPECT_EQ(after.Height(), before.Height());
    if (c.side >= 3) {
      EXPECT_EQ(after.top, before.top);
      EXPECT_EQ(after.left, c.side == 3 ? 0 : kScreenW - 290);
    }
  }
}

// A move the window manager makes (a drag by its own frame or keys): the window hears
// of it afterwards, and docks from there.
TEST_F(PlacementTest, MoveByTheWindowManager_DocksAfterTheMove) {
  ASSERT_TRUE(Open(u"1000, 200, 290, 600, 0, 0, 0, 0"));
  ASSERT_TRUE(WaitForRect(1000, 200, 1290, 800));
  QWindow* window = nullptr;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->isVisible() && w->geometry() == QRect(1000, 200, 290, 600)) window = w;
  }
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return DuiOwnPlacementsAnswered(main->GetSafeHwnd()); }, 5000))
      << "the window's own placements were not answered within 5 s";
  SetCursor(kScreenW - 2, 400);
  window->setPosition(1500, 300);
  EXPECT_TRUE(WaitForRect(kScreenW - 290, 0, kScreenW, kScreenH)) << Text(main->GetWindowRect());
  EXPECT_EQ(main->DockSide(), 4);
  // The window's own placements are not taken for the window manager's.
  main->HideAtEdge();
  EXPECT_TRUE(WaitForRect(kScreenW - 2, 0, kScreenW - 2 + 290, kScreenH)) << Text(main->GetWindowRect());
  EXPECT_EQ(main->DockSide(), 4);
  ASSERT_TRUE(WaitUntil([&] { return DuiOwnPlacementsAnswered(main->GetSafeHwnd()); }, 5000))
      << "the slide's placements were not answered within 5 s";
  SetCursor(900, 400);
  window->setPosition(800, 100);
  EXPECT_TRUE(WaitUntil([&] { return main->DockSide() == 0; }, 2000));
  EXPECT_FALSE(main->IsStretched());
}

// --- sliding out and back ---

TEST_F(PlacementTest, HideAtEdge_EachSide_LeavesATwoPixelStrip_ShowFromEdgeBringsItBack) {
  ASSERT_TRUE(Open(u"1000, 200, 290, 600, 0, 0, 0, 0"));
  ASSERT_TRUE(WaitForRect(1000, 200, 1290, 800));
  struct Case {
    const char* name;
    POINT to;
  };
  const Case cases[] = {{"top", {1100, 5}}, {"bottom", {1100, kScreenH - 1}}, {"left", {0, 500}},
                        {"right", {kScreenW - 1, 500}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DragTo(1100, 500);  // undocked first
    ASSERT_EQ(main->DockSide(), 0);
    DragTo(c.to.x, c.to.y);
    ASSERT_NE(main->DockSide(), 0);
    const RECT d = main->GetWindowRect();
    const int w = d.Width(), h = d.Height();
    auto at = [&](int x, int y) { return RECT{x, y, x + w, y + h}; };
    RECT hidden{}, shown{};
    switch (main->DockSide()) {
      case 1: hidden = at(d.left, 2 - h), shown = at(d.left, -2); break;
      case 2: hidden = at(d.left, kScreenH - 2), shown = at(d.left, kScreenH - h); break;
      case 3: hidden = at(2 - w, d.top), shown = at(0, d.top); break;
      default: hidden = at(kScreenW - 2, d.top), shown = at(kScreenW - w, d.top); break;
    }
    main->HideAtEdge();
    EXPECT_TRUE(main->IsHiddenAtEdge());
    EXPECT_TRUE(WaitForRect(hidden.left, hidden.top, hidden.right, hidden.bottom))
        << Text(main->GetWindowRect());
    EXPECT_TRUE(main->IsWindowVisible());
    // The pointer touching the strip.
    ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_MOUSEMOVE, 0, 0));
    EXPECT_TRUE(WaitForRect(shown.left, shown.top, shown.right, shown.bottom))
        << Text(main->GetWindowRect());
    EXPECT_FALSE(main->IsHiddenAtEdge());
  }
}

TEST_F(PlacementTest, MouseLeave_HidesAfterTheDelay_OnlyWhenThePointerIsOutsideTheGrownRectangle) {
  ASSERT_TRUE(Open(u"1000, 200, 290, 600, 0, 0, 0, 0"));
  DragTo(kScreenW - 5, 500);
  ASSERT_EQ(main->DockSide(), 4);
  ASSERT_TRUE(main->IsAutoHideArmed());
  const int left = kScreenW - 290;
  // Within 10 pixels of the window: stays.
  SetCursor(left - 9, 500);
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_MOUSELEAVE, 0, 0));
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the leave was not handled";
  ASSERT_TRUE(WaitForTimersDueWithin(kLeaveMs)) << "a timer as long as the leave's delay did not fire";
  EXPECT_FALSE(main->IsHiddenAtEdge());
  // Further out: hides, but not before the 200 ms have passed.
  SetCursor(left - 11, 500);
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_MOUSELEAVE, 0, 0));
  PlacementPump();
  EXPECT_FALSE(main->IsHiddenAtEdge());
  ASSERT_TRUE(WaitUntil([&] { return main->IsHiddenAtEdge(); }, 2000));
  EXPECT_TRUE(WaitForRect(kScreenW - 2, 0, kScreenW - 2 + 290, kScreenH));
  // Brought up from the tray: shown and not hidden again by leaving it, until the next
  // deactivation arms the hiding again.
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), CDovraDlg::kActivateMessage, 5, 0));
  ASSERT_TRUE(WaitForRect(left, 0, kScreenW, kScreenH));
  EXPECT_FALSE(main->IsAutoHideArmed());
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_MOUSELEAVE, 0, 0));
  // Not armed, the leave starts no delay: once it is handled, nothing follows from it.
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the leave was not handled";
  EXPECT_FALSE(main->IsHiddenAtEdge());
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_NCACTIVATE, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return main->IsHiddenAtEdge(); }, 2000));
  EXPECT_TRUE(main->IsAutoHideArmed());
}

// What a deactivation while the box is open did.
bool g_hiddenWhileBoxOpen = true;
HWND g_mainHwnd = nullptr;

void DeactivateUnderTheBox(CMessageBoxForm* box) {
  (void)PostMessage(g_mainHwnd, WM_NCACTIVATE, 0, 0);
  EXPECT_TRUE(FlushPosted()) << "a marker posted after the deactivation was not handled";
  g_hiddenWhileBoxOpen = CDovraDlg::Existing()->IsHiddenAtEdge();
  box->EndDialog(IDCANCEL);
}

TEST_F(PlacementTest, Deactivation_HidesADockedWindow_ButNotWhileItsMessageBoxIsOpen) {
  ASSERT_TRUE(Open(u"1000, 200, 290, 600, 0, 0, 0, 0"));
  DragTo(5, 500);
  ASSERT_EQ(main->DockSide(), 3);
  g_mainHwnd = main->GetSafeHwnd();
  SetMessageBoxShownHook(&DeactivateUnderTheBox);
  ShowMessageBox(main->GetSafeHwnd(), u"确定要退出Zalvo吗？", 1, 0);
  SetMessageBoxShownHook(nullptr);
  EXPECT_FALSE(g_hiddenWhileBoxOpen);
  PlacementPump();
  ASSERT_EQ(main->DockSide(), 3) << Text(main->GetWindowRect());
  ASSERT_FALSE(main->IsHiddenAtEdge());
  ASSERT_EQ(FindOpenMessageBox(main->GetSafeHwnd()), nullptr);
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_NCACTIVATE, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return main->IsHiddenAtEdge(); }, 2000));
  EXPECT_TRUE(WaitForRect(2 - 290, 0, 2, kScreenH)) << Text(main->GetWindowRect());
  // An undocked window stays where it is.
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_MOUSEMOVE, 0, 0));
  ASSERT_TRUE(WaitForRect(0, 0, 290, kScreenH));
  DragTo(900, 500);
  ASSERT_EQ(main->DockSide(), 0);
  const RECT undocked = main->GetWindowRect();
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_NCACTIVATE, 0, 0));
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the deactivation was not handled";
  EXPECT_FALSE(main->IsHiddenAtEdge());
  EXPECT_EQ(Text(main->GetWindowRect()), Text(undocked));
}

// Hiding to the tray and minimising remember where an undocked window was; minimising
// also stops hiding at the edge until the next deactivation.
TEST_F(PlacementTest, CloseToTrayAndMinimise_RememberTheUndockedPlace) {
  // A desktop with a tray: the window is hidden there.
  TrayIcon::SetAvailableForTests(1);
  struct Restore {
    ~Restore() { TrayIcon::SetAvailableForTests(-1); }
  } restore;
  ASSERT_TRUE(Open(u"1000, 200, 290, 600, 0, 620, 1530, 240"));
  GetSessionGlobals().CloseTips = 0;
  GetSessionGlobals().CloseAction = 0;
  DragTo(800, 400);
  const RECT r = main->GetWindowRect();
  ASSERT_EQ(main->DockSide(), 0);
  DuiSimulateClick(main->Element(u"BtnClose"));
  ASSERT_TRUE(WaitUntil([&] { return !main->IsWindowVisible(); }, 2000));
  EXPECT_EQ(main->RestorePos().x, r.left);
  EXPECT_EQ(main->RestorePos().y, r.top);
  EXPECT_EQ(main->RestoreHeight(), r.Height());
  // Back from the tray, docked at the right, minimised: the docked place is not taken.
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), CDovraDlg::kActivateMessage, 5, 0));
  ASSERT_TRUE(WaitUntil([&] { return main->IsWindowVisible(); }, 2000));
  DragTo(kScreenW - 2, 400);
  ASSERT_EQ(main->DockSide(), 4);
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_NCACTIVATE, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return main->IsHiddenAtEdge(); }, 2000));
  ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_MOUSEMOVE, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return !main->IsHiddenAtEdge(); }, 2000));
  ASSERT_TRUE(main->IsAutoHideArmed());
  DuiSimulateClick(main->Element(u"BtnMin"));
  ASSERT_TRUE(WaitUntil([&] { return !main->IsWindowVisible(); }, 2000));
  EXPECT_FALSE(main->IsAutoHideArmed());
  EXPECT_EQ(main->RestorePos().x, kScreenW - 290);
  EXPECT_EQ(main->RestorePos().y, r.top);
  EXPECT_EQ(main->RestoreHeight(), r.Height());
}

// --- saving ---

TEST_F(PlacementTest, MoveThenPause_WritesThePlacementToTheProfile) {
  ASSERT_TRUE(Open(u"1000, 200, 290, 600, 0, 600, 1000, 200"));
  const CString ini = DataModule_IniConfig::Instance()->UserConfigPath();
  ASSERT_FALSE(ini.IsEmpty());
  DragTo(700, 300);
  const RECT moved = main->GetWindowRect();
  const CString expected = CString::Formatted(u"%d, %d, %d, %d, 0, 600, 1000, 200", moved.left, moved.top,
                                              moved.Width(), moved.Height());
  // Written after the pause that follows the move (3 s in the product).
  ASSERT_TRUE(WaitUntil([&] {
    return Saved(ini) == expected;
  }, 3000)) << CStringToUtf8(Saved(ini));
  // Docked at the right: the side and the place to return to are written as well.
  DragTo(kScreenW - 1, 500);
  const CString docked = CString::Formatted(u"%d, 0, 290, %d, 4, %d, %d, %d", kScreenW - 290, kScreenH,
                                            moved.Height(), kScreenW - 290, moved.top);
  EXPECT_TRUE(WaitUntil([&] {
    return Saved(ini) == docked;
  }, 3000)) << CStringToUtf8(Saved(ini));
}

// --- pictures under X ---

QImage GrabScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->grabWindow(0).toImage() : QImage();
}

// The screen once it holds still: what was queued has run and a second grab after that
// shows the same as the one before.
QImage SettledScreen() {
  QElapsedTimer t;
  t.start();
  QImage before;
  while (t.elapsed() < 15000) {
    if (!FlushPosted()) break;
    QImage now = GrabScreen();
    if (!now.isNull() && now == before) return now;
    before = std::move(now);
  }
  return QImage();
}

TEST_F(PlacementTest, Screenshot_DockedAtTheRightEdge_ThenSlidOut) {
  if (!IsX11()) GTEST_SKIP() << "needs X (xvfb-run with QT_QPA_PLATFORM=xcb)";
  DuiSetScreenForTests(nullptr, nullptr);
  const RECT screen = CDialog::GetScreenRect();
  const RECT area = CDialog::GetWorkArea();
  ASSERT_TRUE(Open(u"200, 100, 290, 600, 0, 0, 0, 0"));
  ASSERT_TRUE(WaitForRect(200, 100, 490, 700)) << Text(main->GetWindowRect());
  DragTo(screen.right - 3, 300);
  ASSERT_EQ(main->DockSide(), 4);
  ASSERT_TRUE(WaitForRect(screen.right - 290, area.top, screen.right, area.bottom))
      << Text(main->GetWindowRect());
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  const QImage docked = SettledScreen();
  ASSERT_FALSE(docked.isNull()) << "the screen did not settle";
  docked.save(ZALVO_SCREENSHOT_DIR "/main_docked_right.png");
  main->HideAtEdge();
  ASSERT_TRUE(WaitForRect(screen.right - 2, area.top, screen.right - 2 + 290, area.bottom)) << Text(main->GetWindowRect());
  const QImage hidden = SettledScreen();
  ASSERT_FALSE(hidden.isNull()) << "the screen did not settle";
  hidden.save(ZALVO_SCREENSHOT_DIR "/main_docked_right_hidden.png");
  // The strip: the last two columns differ from the empty screen beside them.
  const int y = (area.top + area.bottom) / 2;
  EXPECT_NE(hidden.pixel(hidden.width() - 1, y), hidden.pixel(hidden.width() - 40, y));
  EXPECT_EQ(hidden.pixel(hidden.width() - 40, y), hidden.pixel(hidden.width() - 200, y));
}

}  // namespace
