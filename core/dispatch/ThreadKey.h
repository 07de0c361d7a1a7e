#pragma once
// Keys under which the dispatcher knows threads.

#include <cstdint>

enum ThreadKey : int32_t {
  NewThread = 1,         // not registered: every task posted to it gets a thread of its own
  UiThread = 2,          // the UI thread; registered by the dispatcher's Init
  BackgroundThread = 3,  // a message-loop thread started by the dispatcher's Init
  XmppThread = 4,        // the XMPP component's thread; registers itself
};
