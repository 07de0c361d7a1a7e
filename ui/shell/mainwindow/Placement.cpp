// Where the main window shows and how it docks: the profile's "MainWndPosAndSize"
// (left, top, width, height, dock side, restore height, restore left, restore top),
// read at login and written three seconds after a move; a window dropped near a screen
// edge docks there and slides out of sight, leaving a strip of two pixels, when the
// pointer leaves it or another window becomes active.
#include <algorithm>
#include <cstdio>

#include "platform/ini/PrivateProfile.h"

#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {
constexpr int kWidth = 290;
constexpr int kEdgeZone = 20;      // the pointer this near a screen edge docks the window
constexpr int kLeaveMargin = 10;   // the pointer this far outside still counts as inside
// A slide step is the window's height or width divided by this, at least one pixel: a window 640
// high moves 32 pixels a step.
constexpr int kSlideSteps = 20;

// These are variables so that SetPlacementIntervalsForTests can shorten them. They are read when a
// timer is set, so a timer already running keeps its old interval.
UINT g_loginDockMs = 1000;
UINT g_saveMs = 3000;
UINT g_leaveMs = 200;
UINT g_slideStepMs = 10;

// SWP_NOSIZE makes Windows ignore the zero width and height that the slides pass, and
// SWP_NOACTIVATE keeps a sliding window from taking the focus.
constexpr UINT kMoveOnly = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW;
}  // namespace

void CDovraDlg::SetPlacementIntervalsForTests(UINT loginDockMs, UINT saveMs, UINT leaveMs, UINT slideStepMs) {
  g_loginDockMs = loginDockMs;
  g_saveMs = saveMs;
  g_leaveMs = leaveMs;
  g_slideStepMs = slideStepMs;
}

// Only works out loginRect_ and the dock fields; ShowAtLogin moves the window. Without a saved
// placement, a work area of 1920 by 1040 and a template of 290 by 640 give x = 1920 - 290 - 100 =
// 1530 and y = (1040 - 640) / 2 = 200.
void CDovraDlg::RestorePlacement() {
  workArea_ = GetWorkArea();
  const RECT r = GetWindowRect();
  const int W = templateWidth_ > 0 ? templateWidth_ : (r.Width() > 0 ? r.Width() : kWidth);
  const int H = templateHeight_ > 0 ? templateHeight_ : (r.Height() > 0 ? r.Height() : 640);
  const int areaWidth = workArea_.Width(), areaHeight = workArea_.Height();
  int x = areaWidth - W - 100, y = (areaHeight - H) / 2, h = H;
  dockSide_ = 0;
  stretched_ = 0;
  const std::string saved = CStringToUtf8(GetSessionGlobals().MainWndPosAndSize);
  int sx, sy, sw, sh, side, rh, rl, rt;
  // All eight numbers must be read, or the defaults above stand; the locals hold nothing usable
  // after a shorter scan.
  if (!saved.empty() &&
      std::sscanf(saved.c_str(), "%d, %d, %d, %d, %d, %d, %d, %d", &sx, &sy, &sw, &sh, &side, &rh, &rl, &rt) == 8) {
    x = sx;
    y = sy;
    h = sh;
    dockSide_ = side;
    restoreHeight_ = rh;
    restoreLeft_ = rl;
    restoreTop_ = rt;
    // A saved position outside the work area falls back to the default. Side 3 may have a negative
    // left and side 1 a negative top, because the window may have been saved while slid out past
    // that edge.
    if ((x < 0 || x >= areaWidth) && side != 3) x = areaWidth - W - 100;
    if ((y < 0 || y >= areaHeight) && side != 1) y = (areaHeight - H) / 2;
    // Sides 3 and 4 stretch the window over the whole work area, which is above this limit: in an
    // area 1040 high the limit is 940, and the stretched window has 1040.
    if ((h < 100 || h > areaHeight - 100) && side != 3 && side != 4) h = H;
  }
  // The stretch is not saved on its own; it follows from the side.
  if (dockSide_ == 3 || dockSide_ == 4) stretched_ = 1;
  if (restoreHeight_ == 0) restoreHeight_ = 620;
  if (restoreLeft_ == 0) restoreLeft_ = areaWidth - W - 100;
  if (restoreTop_ == 0) restoreTop_ = (areaHeight - H) / 2;
  loginRect_ = RECT{x, y, x + kWidth, y + h};
}

// The timers are stopped and the hidden flag cleared before the placement is read, so a slide
// still under way cannot move the window away from its login place.
void CDovraDlg::ShowAtLogin() {
  KillTimer(kSlideTimer);
  KillTimer(kEdgeLeaveTimer);
  hiddenAtEdge_ = 0;
  RestorePlacement();
  // No taskbar button: the window is a tool window from its creation.
  if (dockSide_ != 0) {
    // The side is put aside until the login timer fires. With dockSide_ at 0 HideAtEdge does
    // nothing, so the user sees the whole window for a moment before it slides out.
    savedDockSide_ = dockSide_;
    dockSide_ = 0;
    SetTimer(kLoginDockTimer, g_loginDockMs);
  }
  const bool topMost = GetSessionGlobals().TopMost != 0;
  // HWND_TOP alone does not take the topmost state away from a window that has it, so that state
  // is dropped first.
  if (!topMost) SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(topMost ? HWND_TOPMOST : HWND_TOP, loginRect_.left, loginRect_.top, loginRect_.Width(),
               loginRect_.Height(), SWP_SHOWWINDOW);
  SetForegroundWindow();
}

// A hidden, minimized or empty window is not saved, as its rectangle is not a place to come back
// to.
void CDovraDlg::SavePlacement() {
  if (!IsWindowVisible() || IsIconic()) return;
  const RECT r = GetWindowRect();
  if (r.Width() <= 0 || r.Height() <= 0) return;
  SessionGlobals& g = GetSessionGlobals();
  // The order of the eight numbers must match the scan in RestorePlacement. The session's copy is
  // updated even when there is no profile path to write to.
  g.MainWndPosAndSize = CString::Formatted(u"%d, %d, %d, %d, %d, %d, %d, %d", r.left, r.top, r.Width(),
                                           r.Height(), dockSide_, restoreHeight_, restoreLeft_, restoreTop_);
  DataModule_IniConfig* store = DataModule_IniConfig::Instance();
  if (store && !store->UserConfigPath().IsEmpty()) {
    WritePrivateProfileString(u"User_Profile", u"MainWndPosAndSize", g.MainWndPosAndSize,
                              store->UserConfigPath());
  }
}

// The rectangle of a docked window is skipped, since it would replace the free placement to return
// to.
void CDovraDlg::RememberRestoreRect() {
  if (dockSide_ != 0) return;
  const RECT r = GetWindowRect();
  restoreLeft_ = r.left;
  restoreTop_ = r.top;
  restoreHeight_ = r.Height();
}

// Setting the timer again restarts it, so a drag leads to one save after its last message. The
// side tested is the one the previous message left: the message that docks the window still starts
// the timer, and later ones at the edge do not put it off.
void CDovraDlg::OnMoving(RECT* proposed) {
  if (!proposed) return;
  if (IsWindowVisible() && !IsIconic() && !IsZoomed() && dockSide_ == 0) SetTimer(kPlacementTimer, g_saveMs);
  DockWhileMoving(*proposed);
}

// The pointer decides, not the window's borders, and the result is written into the rectangle that
// WM_MOVING carries, which Windows then uses for the drag. An edge counts only where the work area
// reaches the screen's edge, so a taskbar there prevents docking. Top and bottom are tested first
// and therefore win in the corners.
void CDovraDlg::DockWhileMoving(RECT& proposed) {
  const POINT cursor = DuiGetCursorPos();
  workArea_ = GetWorkArea();
  const RECT now = GetWindowRect();
  const int width = now.Width(), height = now.Height();
  if (cursor.y <= kEdgeZone && workArea_.top == 0) {
    restoreLeft_ = now.left;
    restoreTop_ = 0;
    dockSide_ = 1;
    proposed.top = 0;
    // Coming from a side, the window gets its remembered height back; stretched_ may be cleared
    // only after this has read it.
    proposed.bottom = stretched_ ? restoreHeight_ : height;
    stretched_ = 0;
  } else if (cursor.y >= screenHeight_ - kEdgeZone && workArea_.bottom == screenHeight_) {
    restoreLeft_ = now.left;
    restoreTop_ = screenHeight_ - height;
    dockSide_ = 2;
    proposed.bottom = screenHeight_;
    proposed.top = stretched_ ? screenHeight_ - restoreHeight_ : screenHeight_ - height;
    stretched_ = 0;
  } else if (cursor.x < kEdgeZone && workArea_.left == 0) {
    // Only the first message at the side stores the free placement. Later ones see the stretched
    // window and would store its full height instead.
    if (!stretched_) {
      restoreHeight_ = height;
      restoreLeft_ = 0;
      restoreTop_ = now.top;
    }
    proposed = RECT{0, workArea_.top, width, workArea_.bottom};
    stretched_ = 1;
    dockSide_ = 3;
  } else if (cursor.x >= screenWidth_ - kEdgeZone && workArea_.right == screenWidth_) {
    if (!stretched_) {
      restoreHeight_ = height;
      restoreTop_ = now.top;
      restoreLeft_ = screenWidth_ - width;
    }
    proposed = RECT{screenWidth_ - width, workArea_.top, screenWidth_, workArea_.bottom};
    stretched_ = 1;
    dockSide_ = 4;
  } else {
    dockSide_ = 0;
    // Pulled away from a side, the window takes back the height and place stored when it was
    // stretched, with its present width.
    if (stretched_) {
      proposed = RECT{restoreLeft_, restoreTop_, restoreLeft_ + width, restoreTop_ + restoreHeight_};
      stretched_ = 0;
    }
    KillTimer(kEdgeLeaveTimer);
  }
}

// The flag is set when the slide starts, not when it ends, so a pointer that reaches the window
// halfway can already bring it back through ShowFromEdge.
void CDovraDlg::HideAtEdge() {
  if (dockSide_ == 0 || hiddenAtEdge_) return;
  hiddenAtEdge_ = 1;
  // One step now, the others one by one from a timer: the UI thread never sleeps, and
  // the window passes the same places as a loop that waits between its steps.
  if (!SlideOutStep()) SetTimer(kSlideTimer, g_slideStepMs);
}

// Moves the window one step from where it is now and returns true once nothing is left to do. For
// a window 600 high at the top with a margin of 2, steps of 30 lead from 0 to -570, and the
// twentieth is held at 2 - 600 = -598.
bool CDovraDlg::SlideOutStep() {
  const RECT r = GetWindowRect();
  int x = r.left, y = r.top;
  bool done = false;
  const int vertical = std::max(1, r.Height() / kSlideSteps);
  const int horizontal = std::max(1, r.Width() / kSlideSteps);
  switch (dockSide_) {
    case 1:
      y -= vertical;
      if (y + r.Height() <= edgeMargin_) y = edgeMargin_ - r.Height(), done = true;
      break;
    case 2:
      y += vertical;
      if (y >= screenHeight_ - edgeMargin_) y = screenHeight_ - edgeMargin_, done = true;
      break;
    case 3:
      x -= horizontal;
      if (x + r.Width() <= edgeMargin_) x = edgeMargin_ - r.Width(), done = true;
      break;
    case 4:
      x += horizontal;
      if (x >= screenWidth_ - edgeMargin_) x = screenWidth_ - edgeMargin_, done = true;
      break;
    default:
      return true;
  }
  SetWindowPos(nullptr, x, y, 0, 0, kMoveOnly);
  return done;
}

// Slides back in one loop without a timer, starting from wherever the window stands, so a slide
// broken off halfway returns from that point.
void CDovraDlg::ShowFromEdge() {
  if (!hiddenAtEdge_ || dockSide_ == 0) return;
  hiddenAtEdge_ = 0;
  KillTimer(kSlideTimer);
  const RECT r = GetWindowRect();
  const int w = r.Width(), h = r.Height();
  const int vertical = std::max(1, h / kSlideSteps), horizontal = std::max(1, w / kSlideSteps);
  int x = r.left, y = r.top;
  // v is a reference to x or y, so the move below it already uses the new value. The last step is
  // cut to the target: from -598 by 30 the nineteenth step gives -28, and the twentieth would give
  // 2 but stops at -2.
  auto step = [&](int& v, int by, int target) {
    v += by;
    if ((by > 0 && v >= target) || (by < 0 && v <= target)) v = target;
    SetWindowPos(nullptr, x, y, 0, 0, kMoveOnly);
  };
  switch (dockSide_) {
    case 1:
      while (y < -edgeMargin_) step(y, vertical, -edgeMargin_);
      break;
    case 2:
      while (y > screenHeight_ - h) step(y, -vertical, screenHeight_ - h);
      break;
    case 3:
      while (x < 0) step(x, horizontal, 0);
      break;
    case 4:
      while (x > screenWidth_ - w) step(x, -horizontal, screenWidth_ - w);
      break;
    default:
      break;
  }
}

// An open message box keeps the window in place. Arming comes last and also happens for an
// undocked window; from then on WM_MOUSELEAVE may start the hide timer.
void CDovraDlg::OnDeactivated() {
  if (!IsWindowVisible()) return;
  if (!hiddenAtEdge_ && !FindOpenMessageBox(GetSafeHwnd()) && dockSide_ != 0) HideAtEdge();
  autoHideArmed_ = 1;
}

void CDovraDlg::OnPlacementMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_MOVING:
      OnMoving(reinterpret_cast<RECT*>(lParam));
      break;
    // The strip left on the screen still receives the pointer, and that is what brings the window
    // back.
    case WM_MOUSEMOVE:
      if (hiddenAtEdge_) ShowFromEdge();
      break;
    case WM_MOUSELEAVE:
      if (dockSide_ != 0 && autoHideArmed_) SetTimer(kEdgeLeaveTimer, g_leaveMs);
      break;
    case WM_NCACTIVATE:
      // A zero wParam means the window is becoming inactive.
      if (!wParam) OnDeactivated();
      break;
    default:
      break;
  }
}

// Returns true for the four timers handled here. Windows timers repeat, so the one-shot ones are
// killed before their work is done.
bool CDovraDlg::OnPlacementTimer(UINT_PTR id) {
  switch (id) {
    case kEdgeLeaveTimer: {
      KillTimer(id);
      const POINT cursor = DuiGetCursorPos();
      const RECT r = GetWindowRect();
      // The pointer is looked at again after the delay, so a short trip outside does not hide the
      // window. With the left border at 100, x = 90 is still inside and 89 is not.
      const bool inside = cursor.x >= r.left - kLeaveMargin && cursor.x < r.right + kLeaveMargin &&
                          cursor.y >= r.top - kLeaveMargin && cursor.y < r.bottom + kLeaveMargin;
      if (!inside) HideAtEdge();
      return true;
    }
    case kLoginDockTimer:
      KillTimer(id);
      // The side has to be back before HideAtEdge, which returns at once when it is 0.
      dockSide_ = savedDockSide_;
      HideAtEdge();
      return true;
    case kPlacementTimer:
      KillTimer(id);
      SavePlacement();
      return true;
    case kSlideTimer:
      // The order of the tests matters: a window already shown again or undocked ends the timer
      // without another step.
      if (!hiddenAtEdge_ || dockSide_ == 0 || SlideOutStep()) KillTimer(id);
      return true;
    default:
      return false;
  }
}
