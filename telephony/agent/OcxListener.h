#pragma once
// What the control host tells the login module about the XMPP connection it was asked
// to make. UI thread.

#include "platform/base/CString.h"

class OcxListener_Connect {
 public:
  virtual ~OcxListener_Connect() = default;
  // The connection is up; the user's full JID.
  virtual void OnLoginSuccess(const CString& fullJid) = 0;
  // The connection ended or could not be made; the XMPP client's disconnect code.
  virtual void OnDisconnect(int code) = 0;
  // An event the host forwards with a text; nothing raises it here.
  virtual void OnConnectNotice(const CString&) {}
};
