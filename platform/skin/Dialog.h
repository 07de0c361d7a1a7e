#pragma once
// CDialog: the stand-in for an MFC dialog on an empty template. It owns a message
// window (the HWND its form's elements report to, and the target of timers and posted
// messages) and the top-level widget that shows its skin form. A window class derives
// from it, binds its form in OnCreate with DuiCreateForm(name, GetSafeHwnd(), skin),
// and handles the kit's messages in WindowProc.
//
// Modal: DoModal creates the window, runs OnInitDialog, shows it and runs a nested
// loop until EndDialog. While it runs it owns the keys: none reaches its owner. A
// window closes itself with DestroyAndDelete (or defers its own closing with
// AfterModalsOver): while a modal dialog over it still runs (owned by it, by a dialog
// over it, or by a window hosted in it; the file dialog too) that dialog is cancelled
// and the window goes only once the dialog's loop has returned, so the code that ran
// the dialog finds its window object still there. DestroyWindow itself ends the
// modal loops of the dialogs the window owns with IDCANCEL.
//
// Moves: the user's moves of the window (dragging its title area, or the window
// manager's moves) reach WindowProc as WM_MOVING with the proposed rectangle, which
// the window may change; MoveWindow and SetWindowPos place it without one.
//
// Keys: a key pressed in the window goes first to PreTranslateMessage as WM_KEYDOWN
// (wParam = the virtual key) and, for a character, as WM_CHAR; when that returns
// FALSE, Return calls OnEnterKey (not from a multi-line edit, where it keeps its editing
// meaning) and Esc calls OnCancel. The repeats of a Return (or keypad Enter) held down
// reach neither PreTranslateMessage nor OnEnterKey, outside a multi-line edit: a held
// Return acts once in every window. OnEnterKey is OnOK unless the window gives Return
// its default button's action (which then checks, as a click does, that it is enabled).
//
// UI thread only.

#include <functional>
#include <memory>

#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinTypes.h"

class ModalLoop;
class QWidget;

// In a WM_KEYDOWN's lParam: the key was down already (a held key's repeat).
constexpr LPARAM kKeyWasDown = LPARAM{1} << 30;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

class CDialog {
 public:
  // Window styles the templates give.
  enum Style : int {
    kPopup = 0,
    kTopMost = 1,        // stays above other windows
    kToolWindow = 2,     // no taskbar button
    kAppWindow = 4,      // a taskbar button even with an owner
  };

  explicit CDialog(UINT templateId = 0, HWND parent = nullptr);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Before Create: the window class name (FindWindow finds it by this), the style.
  void SetClassName(const CString& className) { className_ = className; }
  void SetStyle(int style) { style_ = style; }

  // Modeless: creates the window hidden, then OnInitDialog. False when OnCreate
  // failed or the window exists.
  bool Create(UINT templateId = 0, HWND parent = nullptr);
  // Modal: IDOK/IDCANCEL or EndDialog's value; -1 when the window could not be made.
  int DoModal();
  void EndDialog(int result);
  bool IsModalRunning() const;
  bool DestroyWindow();
  // Runs `then` now, or, while modal dialogs run over this window, cancels them and
  // runs it once they have returned (not at all when the window is destroyed first).
  void AfterModalsOver(std::function<void()> then);
  // The one way a window closes and deletes itself: hidden at once, destroyed and
  // deleted once the modal dialogs over it have returned (at once when none runs).
  // Calling it again while it waits does nothing.
  void DestroyAndDelete();
  // The program's main window: its modal loop is the program's message loop, and it
  // blocks no other window of the program.
  void SetProgramWindow() { programWindow_ = true; }
  // Before Create: an owner that is a plain widget, not a skin window (the picture
  // viewer); the dialog is centred over it.
  void SetOwnerWidget(QWidget* owner);

  HWND GetSafeHwnd() const { return hwnd_; }
  HWND GetParentHwnd() const { return parent_; }
  static CDialog* FromHandle(HWND hwnd);

  bool ShowWindow(int cmd);
  bool IsWindowVisible() const;
  bool IsIconic() const;
  // Shown in the window that has the desktop's focus (itself, or the one hosting it).
  bool IsActiveWindow() const;
  bool IsZoomed() const;
  // Asks the desktop to draw attention to the window's task-bar entry (start), or
  // stops asking (the desktop stops when the window is activated). With a duration
  // the mark also goes after that many milliseconds.
  void FlashWindow(bool start, int milliseconds = 0);
  // False while a modal dialog runs over this window (Win32 disables the owner).
  bool IsWindowEnabled() const;
  void SetForegroundWindow();
  // Centres on the owner, or on the desktop without one (or with `onDesktop`).
  void CenterWindow(bool onDesktop = false);
  RECT GetWindowRect() const;
  void MoveWindow(int x, int y, int width, int height, bool activate = true);
  void MoveWindow(const RECT& rect) { MoveWindow(rect.left, rect.top, rect.Width(), rect.Height()); }
  void SetWindowText(const CString& text);
  CString GetWindowText() const;
  void SetTopMost(bool topMost);
  // The window's icon from a picture of the skin.
  void SetIconFromSkin(const CString& imageName);
  // Place, size, z-order and showing at once (SWP_* flags, HWND_TOP / HWND_TOPMOST /
  // HWND_NOTOPMOST); a placement by the program, never a WM_MOVING.
  bool SetWindowPos(HWND insertAfter, int x, int y, int width, int height, UINT flags);
  // The desktop's work area and the (primary) screen, in screen coordinates.
  static RECT GetWorkArea();
  static RECT GetScreenRect();

  [[nodiscard]] bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMilliseconds);
  bool KillTimer(UINT_PTR id);

  // Key routing (called by the kit's key filter).
  bool RouteKey(const MSG& keyDown, const MSG* character, bool multiLineFocus);

 protected:
  virtual int OnCreate() { return 0; }
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK();
  virtual void OnCancel();
  // Return typed outside a multi-line edit, not taken by PreTranslateMessage.
  virtual void OnEnterKey() { OnOK(); }
  virtual BOOL PreTranslateMessage(MSG* msg) { return FALSE; }
  // Every message of the window; WM_CLOSE by default cancels.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual void OnDestroy() {}

  QWidget* HostWidgetForKit() const;

 private:
  LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

  UINT templateId_;
  HWND parent_;
  HWND hwnd_ = nullptr;
  CString className_;
  int style_ = kPopup;
  std::function<QWidget*()> ownerWidget_;  // null once the widget is gone
  QWidget* host_ = nullptr;  // deleted later than the window: input may be on the stack
  std::unique_ptr<ModalLoop> loop_;
  int pendingResult_ = 0;
  bool modal_ = false;
  bool endedEarly_ = false;
  bool programWindow_ = false;
};

// A modal dialog of another kind (the file dialog) over `owner` while this lives: it
// counts for IsWindowEnabled, AfterModalsOver and DestroyWindow, which end it with
// `cancel`.
class ModalOverWindow {
 public:
  ModalOverWindow(HWND owner, std::function<void()> cancel);
  ~ModalOverWindow();
  ModalOverWindow(const ModalOverWindow&) = delete;
  ModalOverWindow& operator=(const ModalOverWindow&) = delete;

 private:
  struct Entry;
  Entry* entry_;
};

// Whether a modal dialog runs over the window (see AfterModalsOver).
bool IsUnderModalDialog(HWND hwnd);

// The window that opened a dialog (or a panel such as the emoticon picker) gets the
// keys back once the dialog has closed: the window manager would hand them to a window
// of its own choosing, passing over tool windows such as the picture viewer, or to
// none. Nothing for a window gone, hidden or minimised meanwhile.
void GiveKeysBack(QWidget* opener);

// The dialog object of a window's parent (owner), null when it is not a CDialog.
CDialog* GetParentWnd(HWND hwnd);
