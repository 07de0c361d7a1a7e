#pragma once
// System-wide hot keys of the main window: their text form ("Ctrl+Shift+F5") both ways,
// and their registration. On X11 a hot key is a key grab on the root window of Qt's own
// X connection; a grab the X server refuses (another client holds the key) leaves the
// entry unregistered (0), which the windows show as a conflict. Without an X connection
// (Wayland, offscreen) nothing can be grabbed and every non-empty key is unregistered.
// A grabbed key pressed anywhere posts WM_HOTKEY (wParam the id) to the entry's window.
// UI thread.

#include <map>
#include <memory>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

constexpr UINT WM_HOTKEY = 0x0312;
constexpr int MOD_ALT = 1;
constexpr int MOD_CONTROL = 2;
constexpr int MOD_SHIFT = 4;

// Ids of the main window's hot keys.
constexpr int kHotKeyGetMessage = 3001;
constexpr int kHotKeyScreenShot = 3002;

struct HotKeyEntry {
  HWND window = nullptr;
  int id = 0;
  int modifiers = 0;
  int virtualKey = 0;
  int registered = 0;
};

class HotKeyGrabber;

class HotKeyManager {
 public:
  static HotKeyManager* Instance();
  static HotKeyManager* Existing();
  static void DestroyInstance();

  // A non-empty text is parsed into the flags (added to those passed) and the code;
  // an empty text is built from them ("无" when nothing can be named).
  void Convert(CString& text, int& modifiers, int& virtualKey) const;
  CString KeyName(int virtualKey) const;
  int KeyCode(const CString& name) const;

  int Register(HWND window, int id, int modifiers, int virtualKey);
  int Modify(int id, int modifiers, int virtualKey);
  const HotKeyEntry* Find(int id) const;
  int CountFailed() const;
  void UnregisterAll();
  // False where keys cannot be grabbed at all (no X connection: Wayland, offscreen).
  bool Available() const;

  ~HotKeyManager();

 private:
  HotKeyManager();
  std::map<int, CString> keyNames_;
  std::map<CString, int> keyCodes_;
  std::vector<std::unique_ptr<HotKeyEntry>> keys_;
  std::unique_ptr<HotKeyGrabber> grabber_;
};

// 0 for an empty text or one that ends with "+" after modifiers only; 1 otherwise.
int IsCompleteHotKeyText(const CString& text);

// The profile's defaults for the two hot keys.
inline constexpr char16_t kDefaultGetMessageKey[] = u"Alt+Z";
inline constexpr char16_t kDefaultScreenShotKey[] = u"Alt+A";

// A stored hot-key text as the program uses it: "无", or a text that names a key as
// the program writes hot keys; anything else (a hand-edited or damaged profile) is
// `fallback`, the default.
CString UsableHotKeyText(const CString& text, const CString& fallback);

// The Windows virtual-key code of a Qt key (0 when the table has none), for the
// hot-key fields that read presses.
int VirtualKeyOfQtKey(int qtKey, bool keypad = false);
