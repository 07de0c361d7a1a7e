// Where the main window shows: the profile's "MainWndPosAndSize" (left, top, width,
// height, dock side, restore height, restore left, restore top), read at login and
// written when the window is hidden or the program ends.
#include <cstdio>

#include "platform/ini/PrivateProfile.h"

#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {
constexpr int kWidth = 290;
}

void CDovraDlg::RestorePlacement() {
  const RECT area = GetWorkArea();
  const RECT r = GetWindowRect();
  const int W = r.Width() > 0 ? r.Width() : kWidth;
  const int H = r.Height() > 0 ? r.Height() : 640;
  int x = area.right - W - 100, y = (area.bottom - H) / 2, h = H;
  const std::string saved = CStringToUtf8(GetSessionGlobals().MainWndPosAndSize);
  int sx, sy, sw, sh, side, rh, rl, rt;
  if (!saved.empty() &&
      std::sscanf(saved.c_str(), "%d, %d, %d, %d, %d, %d, %d, %d", &sx, &sy, &sw, &sh, &side, &rh, &rl, &rt) == 8) {
    x = sx;
    y = sy;
    h = sh;
    dockSide_ = side;
    restoreHeight_ = rh;
    restoreLeft_ = rl;
    restoreTop_ = rt;
    if ((x < 0 || x >= area.Width()) && side != 3) x = area.right - W - 100;
    if ((y < 0 || y >= area.Height()) && side != 1) y = (area.bottom - H) / 2;
    if ((h < 100 || h > area.Height() - 100) && side != 3 && side != 4) h = H;
  }
  if (restoreHeight_ == 0) restoreHeight_ = 620;
  if (restoreLeft_ == 0) restoreLeft_ = area.right - W - 100;
  if (restoreTop_ == 0) restoreTop_ = (area.bottom - H) / 2;
  // Docking at the screen edges is the window manager's on X11; the window keeps
  // its place and height.
  dockSide_ = 0;
  loginRect_ = RECT{x, y, x + kWidth, y + h};
}

void CDovraDlg::SavePlacement() {
  if (!IsWindowVisible() || IsIconic()) return;
  const RECT r = GetWindowRect();
  if (r.Width() <= 0 || r.Height() <= 0) return;
  SessionGlobals& g = GetSessionGlobals();
  g.MainWndPosAndSize = CString::Formatted(u"%d, %d, %d, %d, %d, %d, %d, %d", r.left, r.top, r.Width(),
                                           r.Height(), dockSide_, restoreHeight_, restoreLeft_, restoreTop_);
  DataModule_IniConfig* store = DataModule_IniConfig::Instance();
  if (store && !store->UserConfigPath().IsEmpty()) {
    WritePrivateProfileString(u"User_Profile", u"MainWndPosAndSize", g.MainWndPosAndSize,
                              store->UserConfigPath());
  }
}
