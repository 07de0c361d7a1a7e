#pragma once
// What every chat message stanza shares: the envelope around the body, the
// plain <body>, the decoding of the envelope and the session id rule.
// Stateless; the protocol layer calls these on the UI thread.

#include <tinyxml.h>

#include "platform/base/CString.h"
#include "session/proto/StanzaHeader.h"
#include "session/records/ImMsg.h"

// Head "<message type='chat' id=.. from=.. to=..>" and tail (receipt request and
// consult event) of an outgoing message. Every value is escaped. A message
// without an Id gets a fresh GUID on the wire only.
void BuildMessageEnvelope(const ImMsg& msg, CString& head, CString& tail);

// "<body>" + the escaped Text of every content item + "</body>".
CString BuildPlainBody(const ImMsg& msg);

// head + plain body + element + tail + "</message>".
CString AssembleStanza(const ImMsg& msg, const CString& element);

// Decodes the envelope of a received stanza into a freshly built message. 0 and
// the message untouched when the stanza is not of type "chat". A chat-room
// sender becomes member + "@" + ownDomain; the session id is judged against
// ownBareJid. The first form reads both from the signed-in user's LoginInfo.
int DecodeMessageEnvelope(ImMsg& msg, const StanzaHeader& header, const TiXmlElement* message);
int DecodeMessageEnvelope(ImMsg& msg, const StanzaHeader& header, const TiXmlElement* message,
                          const CString& ownDomain, const CString& ownBareJid);

// Names the conversation: the chat room, public account + "~" + user, or the peer.
void AssignSessionId(ImMsg& msg);
void AssignSessionId(ImMsg& msg, const CString& ownBareJid);
