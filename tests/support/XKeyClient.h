#pragma once
// Another X client for hot-key tests: its own connection to the display, which can hold
// a key combination (a passive grab on the root window, as another program would),
// press keys and move and press the pointer through the XTEST extension as a user would.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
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

 private:
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
};

// Keysyms the tests press.
constexpr uint32_t kXkAltL = 0xffe9;
constexpr uint32_t kXkControlL = 0xffe3;
