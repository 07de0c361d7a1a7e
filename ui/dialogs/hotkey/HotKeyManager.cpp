/*
 * Turns hot-key texts into key grabs and grabbed presses into window messages. HotKeyManager holds
 * the name table and one entry per id; HotKeyGrabber, which it owns, holds the X grabs under the
 * same ids. A text goes through Convert to flags and a code, then through Register or Modify to
 * Take, whose 1 or 0 is kept in the entry for CountFailed. A press comes back through
 * nativeEventFilter, which finds the grab and posts its id. The free functions at the end check
 * stored texts and translate Qt keys to the same codes.
 */
#include "ui/dialogs/hotkey/HotKeyManager.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

#include "platform/base/MessageWindow.h"

namespace {

// The single manager, owned here: null before the first Instance() and again after
// DestroyInstance().
HotKeyManager* g_manager = nullptr;

// The X keysym of a virtual-key code of the name table (0 when none).
uint32_t KeysymOfVk(int vk) {
  if (vk >= 0x30 && vk <= 0x39) return static_cast<uint32_t>(vk);
  if (vk >= 0x41 && vk <= 0x5A) return static_cast<uint32_t>(vk + 0x20);  // the unshifted letter
  // Keypad digits and function keys are contiguous in both tables, so an offset is enough: 0x74
  // (F5) gives 0xffbe + 4 = 0xffc2.
  if (vk >= 0x60 && vk <= 0x69) return 0xffb0u + static_cast<uint32_t>(vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return 0xffbeu + static_cast<uint32_t>(vk - 0x70);
  switch (vk) {
    case 0x08: return 0xff08;  // BackSpace
    case 0x09: return 0xff09;  // Tab
    case 0x0C: return 0xff0b;  // Clear
    case 0x0D: return 0xff0d;  // Return
    case 0x14: return 0xffe5;  // Caps_Lock
    case 0x1B: return 0xff1b;  // Escape
    case 0x20: return 0x0020;  // space
    case 0x21: return 0xff55;  // Prior
    case 0x22: return 0xff56;  // Next
    case 0x23: return 0xff57;  // End
    case 0x24: return 0xff50;  // Home
    case 0x25: return 0xff51;  // Left
    case 0x26: return 0xff52;  // Up
    case 0x27: return 0xff53;  // Right
    case 0x28: return 0xff54;  // Down
    case 0x2D: return 0xff63;  // Insert
    case 0x2E: return 0xffff;  // Delete
    case 0x6A: return 0xffaa;  // KP_Multiply
    case 0x6B: return 0xffab;  // KP_Add
    case 0x6D: return 0xffad;  // KP_Subtract
    case 0x6E: return 0xffae;  // KP_Decimal
    case 0x6F: return 0xffaf;  // KP_Divide
    case 0x90: return 0xff7f;  // Num_Lock
    case 0x91: return 0xff14;  // Scroll_Lock
    case 0xBA: return 0x003b;  // semicolon
    case 0xBB: return 0x003d;  // equal (the "+" key)
    case 0xBC: return 0x002c;  // comma
    case 0xBD: return 0x002d;  // minus
    case 0xBE: return 0x002e;  // period
    case 0xBF: return 0x002f;  // slash
    case 0xC0: return 0x0060;  // grave
    case 0xDB: return 0x005b;  // bracketleft
    case 0xDC: return 0x005c;  // backslash
    case 0xDD: return 0x005d;  // bracketright
    case 0xDE: return 0x0027;  // apostrophe
    default: return 0;
  }
}

// MOD_* and X use different bits, so the flags cannot be passed on as they are: Ctrl+Shift is 2 +
// 4 = 6 here and 4 + 1 = 5 in X. Alt is taken to be Mod1.
uint16_t XModifiers(int modifiers) {
  uint16_t mask = 0;
  if (modifiers & MOD_SHIFT) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & MOD_CONTROL) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & MOD_ALT) mask |= XCB_MOD_MASK_1;
  return mask;
}

// Caps Lock and Num Lock must not stop a hot key: each grab is repeated with them.
constexpr uint16_t kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                   XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

}  // namespace

// The X side: grabs on the root window of Qt's connection, and the filter that turns
// the grabbed presses into WM_HOTKEY.
class HotKeyGrabber : public QAbstractNativeEventFilter {
 public:
  // One hot key the server has granted. The mask has no lock bits, since Ungrab and the event
  // filter deal with those, and codes lists every key that produces the symbol, as a keyboard may
  // have several.
  struct KeyGrab {
    HWND window;
    int id;
    uint16_t mask;
    std::vector<xcb_keycode_t> codes;
  };

  // Looks for the X connection just once. Without one conn_ stays null, no filter is installed,
  // and Take returns 0 from then on. The connection belongs to Qt, so the destructor does not
  // close it.
  HotKeyGrabber() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    conn_ = x11->connection();
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    symbols_ = xcb_key_symbols_alloc(conn_);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~HotKeyGrabber() override {
    if (!conn_) return;
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    xcb_key_symbols_free(symbols_);
  }

  // 1 when every key code of the pair is grabbed, 0 when X refused one (or there is
  // nothing to grab with).
  int Take(HWND window, int id, int modifiers, int vk) {
    // The id's old grab goes first, even if the new key then turns out to be unusable: a failed
    // Take leaves the id with no grab at all.
    Release(id);
    if (!conn_) return 0;
    const uint32_t keysym = KeysymOfVk(vk);
    if (keysym == 0) return vk == 0 ? 1 : 0;  // modifiers alone: nothing is ever pressed
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    if (!codes || codes[0] == XCB_NO_SYMBOL) {
      std::free(codes);
      return 0;  // no key of this keyboard makes it
    }
    KeyGrab grab{window, id, XModifiers(modifiers), {}};
    // The array ends with XCB_NO_SYMBOL and was allocated for the caller, hence the free once it
    // is copied.
    for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c) grab.codes.push_back(*c);
    std::free(codes);
    bool refused = false;
    for (xcb_keycode_t code : grab.codes) {
      for (uint16_t lock : kLockMasks) {
        // The checked request and xcb_request_check wait for the server's answer, so a refusal is
        // known before Take returns. A plain xcb_grab_key would report it later as an event.
        xcb_void_cookie_t cookie = xcb_grab_key_checked(conn_, 1, root_, grab.mask | lock, code,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(conn_, cookie)) {
          // Another client holds the plain combination: that is the conflict.
          if (lock == 0) refused = true;
          std::free(error);
        }
      }
    }
    if (refused) {
      // Some codes or lock variants may have been granted before or after the refused one; all are
      // given back so that a failed hot key holds nothing.
      Ungrab(grab);
      return 0;
    }
    grabs_.push_back(std::move(grab));
    return 1;
  }

  bool Connected() const { return conn_ != nullptr; }

  // Drops the grab with this id; an id without one is ignored, so callers need not check first.
  // Take adds at most one grab per id, which is why the search stops at the first.
  void Release(int id) {
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->id == id) {
        Ungrab(*it);
        grabs_.erase(it);
        return;
      }
    }
  }

  // Qt calls this for each native event before handling it itself. Returning true swallows the
  // event, so a hot-key press does not also reach Qt as ordinary input.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    // The grabs are on the root window, so their presses are reported there; key events of Qt's
    // own windows pass through.
    if (press->event != root_) return false;
    // Keeps just the three modifiers a hot key can have. With Num Lock on, Ctrl gives state 0x14,
    // which becomes 0x04 and equals the stored mask.
    const uint16_t state = press->state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    for (const KeyGrab& grab : grabs_) {
      if (grab.mask != state) continue;
      for (xcb_keycode_t code : grab.codes) {
        if (code == press->detail) {
          (void)PostMessage(grab.window, WM_HOTKEY, static_cast<WPARAM>(grab.id), 0);
          return true;
        }
      }
    }
    return false;
  }

 private:
  // Must cover the same code and lock combinations as Take, or some variants would stay grabbed.
  // Ungrab requests are only queued, so the flush sends them now.
  void Ungrab(const KeyGrab& grab) {
    for (xcb_keycode_t code : grab.codes) {
      for (uint16_t lock : kLockMasks) xcb_ungrab_key(conn_, code, root_, grab.mask | lock);
    }
    xcb_flush(conn_);
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
  std::vector<KeyGrab> grabs_;
};

// Creates the manager on first use. That must come after the Qt application exists, because the
// grabber looks for its connection only while being built.
HotKeyManager* HotKeyManager::Instance() {
  if (!g_manager) g_manager = new HotKeyManager;
  return g_manager;
}

HotKeyManager* HotKeyManager::Existing() { return g_manager; }

void HotKeyManager::DestroyInstance() {
  delete g_manager;
  g_manager = nullptr;
}

// Fills both directions from one list, so each name must be unique. The names are also the stored
// text form: renaming one makes saved texts with the old name unusable, and UsableHotKeyText then
// replaces them with the default.
HotKeyManager::HotKeyManager() : grabber_(std::make_unique<HotKeyGrabber>()) {
  auto add = [this](int code, const CString& name) {
    keyNames_[code] = name;
    keyCodes_[name] = code;
  };
  add(0x08, u"Back");
  add(0x09, u"Tab");
  add(0x0C, u"Clear");
  add(0x0D, u"Enter");
  add(0x14, u"Caps Lock");
  add(0x1B, u"Esc");
  add(0x20, u"Space");
  add(0x21, u"Page Up");
  add(0x22, u"Page Down");
  add(0x23, u"End");
  add(0x24, u"Home");
  add(0x25, u"Left");
  add(0x26, u"Up");
  add(0x27, u"Right");
  add(0x28, u"Down");
  add(0x2D, u"Insert");
  add(0x2E, u"Del");
  for (int c = 0x30; c <= 0x39; ++c) add(c, CString::Formatted(u"%c", c));
  for (int c = 0x41; c <= 0x5A; ++c) add(c, CString::Formatted(u"%c", c));
  for (int c = 0x60; c <= 0x69; ++c) add(c, CString::Formatted(u"Num %d", c - 0x60));
  add(0x6A, u"Num *");
  add(0x6B, u"Num +");
  add(0x6D, u"Num -");
  add(0x6E, u"Num Del");
  add(0x6F, u"Num /");
  // 0x70 - 0x6F = 1 gives "F1", and 0x87 gives "F24".
  for (int c = 0x70; c <= 0x87; ++c) add(c, CString::Formatted(u"F%d", c - 0x6F));
  add(0x90, u"Num Lock");
  add(0x91, u"Scroll Lock");
  add(0xBA, u";");
  add(0xBB, u"+");
  add(0xBC, u",");
  add(0xBD, u"-");
  add(0xBE, u".");
  add(0xBF, u"/");
  add(0xC0, u"`");
  add(0xDB, u"[");
  add(0xDC, u"\\");
  add(0xDD, u"]");
  add(0xDE, u"'");
}

// Runs before the members are destroyed, so grabber_ is still there to release the keys.
HotKeyManager::~HotKeyManager() { UnregisterAll(); }

// The direction depends on whether text is empty on entry, so a caller that wants a text built
// must pass an empty one. Parsing leaves text as it is. "Ctrl+Shift+F5" gives flags 6 and code
// 0x74, and those build the same text again.
void HotKeyManager::Convert(CString& text, int& modifiers, int& virtualKey) const {
  if (!text.IsEmpty()) {
    if (text.Find(u"Ctrl") >= 0) modifiers |= MOD_CONTROL;
    if (text.Find(u"Shift") >= 0) modifiers |= MOD_SHIFT;
    if (text.Find(u"Alt") >= 0) modifiers |= MOD_ALT;
    CString name = text;
    // Prefixes are stripped until a pass finds none, so their order does not matter. Only whole
    // prefixes go: "Ctrl++" leaves "+", which is code 0xBB, while "Ctrl+" leaves an empty name and
    // code 0.
    for (bool stripped = true; stripped;) {
      stripped = false;
      for (const char16_t* word : {u"Ctrl+", u"Shift+", u"Alt+"}) {
        const CString w(word);
        if (name.GetLength() >= w.GetLength() && name.Left(w.GetLength()) == w) {
          name = name.Mid(w.GetLength());
          stripped = true;
        }
      }
    }
    virtualKey = KeyCode(name);
    return;
  }
  // The order is fixed as Ctrl, Shift, Alt; UsableHotKeyText relies on it when it compares texts.
  if (modifiers & MOD_CONTROL) text += u"Ctrl+";
  if (modifiers & MOD_SHIFT) text += u"Shift+";
  if (modifiers & MOD_ALT) text += u"Alt+";
  text += KeyName(virtualKey);
  if (text.IsEmpty()) text = u"无";
}

CString HotKeyManager::KeyName(int virtualKey) const {
  auto it = keyNames_.find(virtualKey);
  return it == keyNames_.end() ? CString() : it->second;
}

int HotKeyManager::KeyCode(const CString& name) const {
  auto it = keyCodes_.find(name);
  return it == keyCodes_.end() ? 0 : it->second;
}

// An id already present goes to Modify and keeps the window it was first registered with. A
// refused key still gets an entry, so CountFailed sees it and a later Modify can try another key.
int HotKeyManager::Register(HWND window, int id, int modifiers, int virtualKey) {
  if (Find(id)) return Modify(id, modifiers, virtualKey);
  auto entry = std::make_unique<HotKeyEntry>();
  entry->window = window;
  entry->id = id;
  entry->modifiers = modifiers;
  entry->virtualKey = virtualKey;
  // No modifiers and no key means the hot key is switched off; it counts as registered so that it
  // is not reported as a conflict.
  entry->registered =
      (modifiers || virtualKey) ? grabber_->Take(window, id, modifiers, virtualKey) : 1;
  const int result = entry->registered;
  keys_.push_back(std::move(entry));
  return result;
}

// Returns 0 both for a refused key and for an unknown id.
int HotKeyManager::Modify(int id, int modifiers, int virtualKey) {
  for (auto& entry : keys_) {
    if (entry->id != id) continue;
    entry->modifiers = modifiers;
    entry->virtualKey = virtualKey;
    // Needed for the empty key, where Take, which would release the old grab itself, is not
    // called.
    grabber_->Release(id);
    entry->registered =
        (modifiers || virtualKey) ? grabber_->Take(entry->window, id, modifiers, virtualKey) : 1;
    return entry->registered;
  }
  return 0;
}

// The manager keeps ownership. The pointer survives further Register calls, as entries are held by
// unique_ptr, but not UnregisterAll.
const HotKeyEntry* HotKeyManager::Find(int id) const {
  for (const auto& entry : keys_) {
    if (entry->id == id) return entry.get();
  }
  return nullptr;
}

int HotKeyManager::CountFailed() const {
  int failed = 0;
  for (const auto& entry : keys_) failed += entry->registered == 0 ? 1 : 0;
  return failed;
}

void HotKeyManager::UnregisterAll() {
  for (const auto& entry : keys_) grabber_->Release(entry->id);
  keys_.clear();
}

bool HotKeyManager::Available() const { return grabber_->Connected(); }

int IsCompleteHotKeyText(const CString& text) {
  if (text.IsEmpty()) return 0;
  // A trailing "+" may be the key itself: "Ctrl++" and "Ctrl+Num +" are complete, "Ctrl+" is not.
  if (text.Find(u"Num +") >= 0 || text.Find(u"++") >= 0 || text == u"+") return 1;
  return text.Right(1) == u"+" ? 0 : 1;
}

int VirtualKeyOfQtKey(int key, bool keypad) {
  // Keypad keys with codes of their own are handled first. Others, such as Enter or Home, fall
  // through to the common table.
  if (keypad) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return 0x60 + (key - Qt::Key_0);
    switch (key) {
      case Qt::Key_Asterisk: return 0x6A;
      case Qt::Key_Plus: return 0x6B;
      case Qt::Key_Minus: return 0x6D;
      case Qt::Key_Period: case Qt::Key_Delete: return 0x6E;
      case Qt::Key_Slash: return 0x6F;
      default: break;
    }
  }
  // Qt's values for digits and letters equal the virtual-key codes, so they pass unchanged.
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return key;
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Clear: return 0x0C;
    case Qt::Key_Return: case Qt::Key_Enter: return 0x0D;
    case Qt::Key_CapsLock: return 0x14;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Asterisk: return 0x6A;
    case Qt::Key_NumLock: return 0x90;
    case Qt::Key_ScrollLock: return 0x91;
    // Qt reports the shifted symbol when Shift is held, so both symbols of a key lead to one code.
    case Qt::Key_Semicolon: case Qt::Key_Colon: return 0xBA;
    case Qt::Key_Equal: case Qt::Key_Plus: return 0xBB;
    case Qt::Key_Comma: case Qt::Key_Less: return 0xBC;
    case Qt::Key_Minus: case Qt::Key_Underscore: return 0xBD;
    case Qt::Key_Period: case Qt::Key_Greater: return 0xBE;
    case Qt::Key_Slash: case Qt::Key_Question: return 0xBF;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return 0xC0;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return 0xDB;
    case Qt::Key_Backslash: case Qt::Key_Bar: return 0xDC;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return 0xDD;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return 0xDE;
    default: return 0;
  }
}

// Parses the text and builds it again; only an exact match is accepted. "Shift+Ctrl+A" names a
// real key but is rebuilt as "Ctrl+Shift+A", so the fallback is returned.
CString UsableHotKeyText(const CString& text, const CString& fallback) {
  if (text == u"无") return text;
  HotKeyManager* manager = HotKeyManager::Instance();
  if (!manager || !IsCompleteHotKeyText(text)) return fallback;
  CString parsed = text;
  int modifiers = 0, key = 0;
  manager->Convert(parsed, modifiers, key);
  if (key == 0) return fallback;
  CString built;
  manager->Convert(built, modifiers, key);
  return built == text ? text : fallback;
}
