#pragma once
// The skin kit's handles, message ids and notification record, as the windows see
// them. Elements, images and menus are opaque: a window compares them, hands them to
// the helpers of SkinHelpers.h and never reaches a toolkit object through them.

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

// An element of a form (a widget found by its caption), a list or tree item included.
class ISkinObjResBase;
// A picture of the skin, found by name.
class ISkinImage;
// A popup menu of the skin, found by name.
class ISkinMenu;
// The opened skin files.
class DuiSkin;

// Resource kinds of DuiGetResObject.
constexpr int DUIOBJTYPE_IMAGEBASE = 101;
constexpr int DUIOBJTYPE_DAYSTYLE = 102;
constexpr int DUIOBJTYPE_COLOR = 131;
constexpr int DUIOBJTYPE_PLUGIN = 90000;

// Messages the kit sends to the window a form is bound to. wParam is the element
// unless said otherwise.
constexpr UINT DUISM_LBUTTONDOWN = 1027;
constexpr UINT DUISM_LBUTTONUP = 1028;  // the click
constexpr UINT DUISM_LBUTTONDBCLICK = 1862;
constexpr UINT DUISM_HOVERTIP = 1891;  // the pointer rests on an element with a tool tip
constexpr UINT DUISM_COMBOSELCHANGE = 2817;  // the user chose a combo item; lParam = index
constexpr UINT DUISM_COMBOSELENDOK = 2829;   // the same, for windows that listen to this id
constexpr UINT DUISM_TABITEMSELECTCHANGED = 3029;  // lParam = the new tab index
constexpr UINT DUISM_RBUTTONDOWN = 3030;
constexpr UINT DUISM_LISTNOTIFY = 3200;  // wParam = DUINotify*, freed by the kit
constexpr UINT DUISM_MENUCOMMAND = 5152;  // wParam = the command id
constexpr UINT DUISM_EDITCHANGE = 9507;
constexpr UINT DUISM_EDITSETFOCUS = 9509;
constexpr UINT DUISM_EDITKILLFOCUS = 9510;

// Pointer shapes of DuiSetCursor (the system cursor ids).
constexpr int IDC_ARROW = 32512;
constexpr int IDC_SIZENWSE = 32642;
constexpr int IDC_SIZENESW = 32643;
constexpr int IDC_SIZEALL = 32646;

// Event codes of DUISM_LISTNOTIFY.
enum DuiListEvent : int {
  DUILIST_HOVER = 1,        // pointer over an item
  DUILIST_CLICK = 2,        // item clicked (and selected)
  DUILIST_EXPAND = 3,       // a tree item was expanded or collapsed
  DUILIST_RCLICK = 4,       // right button on an item
  DUILIST_DBLCLICK = 6,     // item double-clicked
  DUILIST_CHILDCLICK = 11,  // a named child inside an item was clicked
  DUILIST_SCROLL = 19,      // the list scrolled
  DUILIST_LEAVE = 26,       // the pointer left the list
};

// The record of DUISM_LISTNOTIFY. The kit allocates it for the message and frees it
// after the window procedure returns (a CDialog does this; a bare message window
// that binds a form calls DuiFreeNotify).
struct DUINotify {
  int eDuiMsgId = 0;                  // DuiListEvent
  UINT eWinMsgId = DUISM_LISTNOTIFY;
  ISkinObjResBase* pList = nullptr;   // the list or tree
  ISkinObjResBase* pItem = nullptr;   // the item, null for list-wide events
  int iItem = -1;                     // the item's index
  CString childName;                  // the named child hit (code 11)
  bool bChildren = false;             // the hit was inside a child of the item
};

void DuiFreeNotify(WPARAM notify);

// Window messages the dialogs of the kit use.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_SIZE = 0x0005;  // wParam SIZE_*, lParam width | height << 16
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NCACTIVATE = 0x0086;  // wParam TRUE when the window became active
// The pointer entered the window, or moved while the window holds the capture;
// lParam the point in client coordinates (x low, y high).
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
// Sent (not posted) while the user moves a top-level window: lParam is the proposed
// rectangle (RECT*, screen coordinates), which the procedure may change; the window
// then takes the rectangle as it was left.
constexpr UINT WM_MOVING = 0x0216;
constexpr UINT WM_MOUSELEAVE = 0x02A3;  // the pointer left the window
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
constexpr WPARAM MK_LBUTTON = 0x0001;

// Flags of CDialog::SetWindowPos.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
// Z-order positions of CDialog::SetWindowPos.
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);

constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_DELETE = 0x2E;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

struct POINT {
  int x = 0;
  int y = 0;
};

struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// A message as PreTranslateMessage sees it.
struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // Modifier keys held with a key message.
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};
