#pragma once
// Another X client for window tests: its own connection to the display, which can hold
// a key combination (a passive grab on the root window, as another program would), press
// keys, move, press and click the pointer through the XTEST extension as a user would,
// tell where a window is on the screen, and ask the window manager to minimise a window.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class XKeyClient {
 public:
  XKeyClient() {
    conn_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    symbols_ = xcb_key_symbols_alloc(conn_);
  }
  ~XKeyClient() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(conn_);
  }
  bool Ok() const { return conn_ && !xcb_connection_has_error(conn_); }

  xcb_keycode_t Code(uint32_t keysym) const {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
  }

  // Holds the combination (modifier mask, keysym) as its own; false when refused.
  bool Hold(uint16_t mask, uint32_t keysym) {
    auto cookie = xcb_grab_key_checked(conn_, 1, root_, mask, Code(keysym), XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
    std::free(error);
    return error == nullptr;
  }
  void Release(uint16_t mask, uint32_t keysym) {
    xcb_ungrab_key(conn_, Code(keysym), root_, mask);
    xcb_aux_sync();  // done at the server before another client asks for the key
  }

  // The pointer to a screen point, and the left button pressed or let go there.
  void MoveTo(int x, int y) {
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    xcb_aux_sync();
  }
  void LeftButton(bool down) {
    xcb_test_fake_input(conn_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_aux_sync();
  }

  // Presses the keys in order and releases them in reverse.
  void Press(const std::vector<uint32_t>& keysyms) {
    for (uint32_t k : keysyms) xcb_test_fake_input(conn_, XCB_KEY_PRESS, Code(k), XCB_CURRENT_TIME, root_, 0, 0, 0);
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
      xcb_test_fake_input(conn_, XCB_KEY_RELEASE, Code(*it), XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_aux_sync();
  }

  // Presses the key and leaves it down (the server repeats it as for a key held down),
  // or lets it go.
  void KeyDown(uint32_t keysym) {
    xcb_test_fake_input(conn_, XCB_KEY_PRESS, Code(keysym), XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_aux_sync();
  }
  // Turns the server's key repeat on or off (the test servers start with it off).
  void AutoRepeat(bool on) {
    const uint32_t mode = on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF;
    xcb_change_keyboard_control(conn_, XCB_KB_AUTO_REPEAT_MODE, &mode);
    xcb_aux_sync();
  }
  void KeyUp(uint32_t keysym) {
    xcb_test_fake_input(conn_, XCB_KEY_RELEASE, Code(keysym), XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_aux_sync();
  }

  // Moves the pointer to the screen point and clicks the left button `times` times there.
  void Click(int x, int y, int times = 1) {
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    for (int i = 0; i < times; ++i) {
      xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
      xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    }
    xcb_aux_sync();
  }

  // Moves the pointer to the screen point and clicks the right button there.
  void RightClick(int x, int y) {
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, 3, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, 3, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_aux_sync();
  }

  // Where the window's origin is on the screen as the X server has it now; false while
  // the window is not mapped (a window manager maps a top-level once it has placed it).
  bool ScreenOrigin(xcb_window_t window, int& x, int& y) {
    auto* attributes =
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable) return false;
    auto* at = xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, window, root_, 0, 0), nullptr);
    if (!at) return false;
    x = at->dst_x;
    y = at->dst_y;
    std::free(at);
    return true;
  }

  // The names of the atoms in a window's _NET_WM_STATE.
  std::vector<std::string> WindowStates(xcb_window_t window) {
    std::vector<std::string> names;
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
    if (!reply) return names;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count; ++i) {
      auto* name = xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, atoms[i]), nullptr);
      if (!name) continue;
      names.emplace_back(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
      std::free(name);
    }
    std::free(reply);
    return names;
  }
  // The window's name as a window manager shows it (_NET_WM_NAME, else WM_NAME).
  std::string WindowName(xcb_window_t window) {
    for (xcb_atom_t property : {Atom("_NET_WM_NAME"), static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
      auto* reply = xcb_get_property_reply(
          conn_, xcb_get_property(conn_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
          nullptr);
      std::string name;
      if (reply)
        name.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    xcb_get_property_value_length(reply));
      std::free(reply);
      if (!name.empty()) return name;
    }
    return std::string();
  }

  // Whether the window names a window it is transient for.
  bool HasTransientFor(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool has = reply && xcb_get_property_value_length(reply) > 0;
    std::free(reply);
    return has;
  }

  // Asks the window manager to activate (raise and focus) the top-level window, as a
  // user does from a task bar (EWMH _NET_ACTIVE_WINDOW, source 2).
  void Activate(xcb_window_t window) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(conn_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_aux_sync();
  }

  // Asks the window manager to minimise the top-level window (ICCCM WM_CHANGE_STATE).
  void Iconify(xcb_window_t window) {
    const char name[] = "WM_CHANGE_STATE";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, sizeof name - 1, name), nullptr);
    if (!atom) return;
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom->atom;
    event.data.data32[0] = 3;  // IconicState
    std::free(atom);
    xcb_send_event(conn_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_aux_sync();
  }

 private:
  xcb_atom_t Atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  }

 public:
  // Takes the keyboard focus from every window (the keys typed then reach no window), as
  // a window manager does for a moment between two windows.
  void FocusNone() {
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
    xcb_aux_sync();
  }

  // The window that has the X server's keyboard focus.
  xcb_window_t InputFocus() {
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    const xcb_window_t focus = reply ? reply->focus : static_cast<xcb_window_t>(XCB_NONE);
    std::free(reply);
    return focus;
  }

 private:
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
};

// Keysyms the tests press.
constexpr uint32_t kXkAltL = 0xffe9;
constexpr uint32_t kXkControlL = 0xffe3;
constexpr uint32_t kXkShiftL = 0xffe1;
constexpr uint32_t kXkReturn = 0xff0d;
constexpr uint32_t kXkKPEnter = 0xff8d;
constexpr uint32_t kXkEscape = 0xff1b;
constexpr uint32_t kXkF4 = 0xffc1;
