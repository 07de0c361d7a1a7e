#pragma once
// Server lists, the server in use, SIP and CTI settings and the server time
// offset. Plain value; the session data module owns the live copy (UI thread).

#include <Poco/Timespan.h>

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"

struct ServerEntry {
  CString Host;
  int32_t Port = 0;
  bool Unencrypted = false;  // logged in to without TLS when it offers none
};

struct ServerInfo {
  static constexpr int32_t kDefaultXmppPort = 5222;

  // SIP side, written and read by the call module.
  std::vector<ServerEntry> SipServers;
  CString SipType;
  CString SipUserName;
  CString SipPassword;
  CString SipServer;
  CString SbcServer1;
  CString SbcServer2;
  CString SpeechCodec;
  CString CallPrefix;
  int32_t SipState = 0;
  int32_t UseDtmfInnerFlag = 1;

  // CTI login data, read by the CTI agent.
  CString CtiUser;
  CString CtiPassword;
  CString CtiHost;
  int32_t CtiPort = 0;

  std::vector<ServerEntry> XmppServers;
  // The server in use: host of every HTTP URL of the server as well.
  CString CurrentServerAddr;
  int32_t CurrentServerPort = 0;
  bool CurrentServerUnencrypted = false;
  // Server time minus local time.
  Poco::Timespan ServerTimeOffset;

  // "host[:port];host[:port]..." ("XmppServer.XmppServerAddr"). Replaces the
  // XMPP list; a piece without ":" gets port 5222; an empty host ends the list.
  // The first entry also becomes the current server.
  void ParseXmppServers(const CString& text);
  // Marks the XMPP servers named in the list (the same form, hosts compared without
  // case) as allowed without TLS; every other one needs it.
  void MarkUnencryptedXmppServers(const CString& text);
  // Whether such a list names the server.
  static bool ListNamesServer(const CString& list, const CString& host, int32_t port);
  // Pairs the ";"-separated hosts with the ";"-separated ports into the SIP list,
  // as far as both go.
  void SetServers(const CString& hosts, const CString& ports);
};

// C atoi on UTF-16 text: leading blanks, a sign, digits; 0 when none.
int32_t TextToInt(const CString& text);
