/*
 * Converts between an ImMsg and the envelope of a chat stanza, in both directions. For sending,
 * AssembleStanza puts the head and tail from BuildMessageEnvelope around the plain body and the
 * format's own element. For receiving, DecodeMessageEnvelope splits the addresses, resolves
 * chat-room and public-account senders, reads the flags and ends with AssignSessionId. FromAs and
 * ToAs hold the room or account a person speaks through, while From and To name the person.
 */
#include "im/msgformat/MessageEnvelope.h"

#include "core/text/Guid.h"
#include "core/text/LocalDateTimes.h"
#include "core/xml/XmlWrite.h"
#include "im/msgformat/StanzaRead.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/JidParts.h"
#include "session/records/SessionRecords.h"

namespace {

constexpr char16_t kNsReceipts[] = u"urn:xmpp:receipts";

CString JoinWithResource(const CString& bare, const CString& resource) {
  return resource.IsEmpty() ? bare : bare + u"/" + resource;
}

// Whether the JID is on the service of that name of the own server (the server's
// part, which a sender cannot choose, unlike its resource).
bool IsOnOwnService(const CString& jid, const char16_t* service, const CString& ownDomain) {
  CString node, domain, resource;
  ParseJid(jid, node, domain, resource);
  // The whole domain must match, so with own domain example.org a sender at the service's name
  // under example.net fails. An empty own domain matches nothing, which leaves rooms and accounts
  // unrecognised until the domain is known.
  return !ownDomain.IsEmpty() && domain.CompareNoCase(CString(service) + u"." + ownDomain) == 0;
}

// The consult question or answer of the first public-account event that names
// an asker. 1 when one was applied. Only a public account asks on a visitor's
// behalf, and an answer is one only when it is addressed to a public account: from
// anyone else the event would put words in the named user's mouth.
int ApplyConsultEvent(ImMsg& msg, const StanzaHeader& header, const TiXmlElement* event,
                      const CString& ownDomain) {
  CString asker;
  const bool fromAccount = IsOnOwnService(header.From, kPublicAccountMark, ownDomain);
  const bool toAccount = IsOnOwnService(header.To, kPublicAccountMark, ownDomain);
  for (const TiXmlElement* c = fromAccount ? event->FirstChildElement("consult") : nullptr; c;
       c = c->NextSiblingElement("consult")) {
    asker = AttrText(c, "askerJID");
    if (!asker.IsEmpty()) {
      // The asker takes the sender's place and the account moves to ToAs, the reverse of what
      // BuildMessageEnvelope does with ToAs when sending.
      SplitFullJid(asker, msg.From, msg.FromRs);
      SplitFullJid(header.To, msg.To, msg.ToRs);
      msg.ToAs = header.From;
      return 1;
    }
  }
  for (const TiXmlElement* c = toAccount ? event->FirstChildElement("consultResp") : nullptr; c;
       c = c->NextSiblingElement("consultResp")) {
    asker = AttrText(c, "askerJID");
    if (!asker.IsEmpty()) {
      SplitFullJid(header.From, msg.From, msg.FromRs);
      msg.FromAs = header.To;
      SplitFullJid(asker, msg.To, msg.ToRs);
      return 1;
    }
  }
  return 0;
}

}  // namespace

void BuildMessageEnvelope(const ImMsg& msg, CString& head, CString& tail) {
  head.Empty();
  tail.Empty();
  CString fromText = JoinWithResource(msg.From, msg.FromRs);
  CString toText = JoinWithResource(msg.To, msg.ToRs);
  CString event;
  // With ToAs set, the wire's from is the account, and the real sender survives only as askerJID.
  // This must run before the head is formatted, since it replaces fromText.
  if (!msg.ToAs.IsEmpty()) {
    event.Format(u"<wyEvent xmlns='%s'><consult askerJID='%s' /></wyEvent>", XmlEscape(kNsPublic),
                 XmlEscape(fromText));
    fromText = msg.ToAs;
  }
  if (!msg.FromAs.IsEmpty()) {
    event.Format(u"<wyEvent xmlns='%s'><consultResp askerJID='%s' /></wyEvent>",
                 XmlEscape(kNsPublic), XmlEscape(toText));
    toText = msg.FromAs;
  }
  CString id = msg.Id.IsEmpty() ? NewGuidString() : msg.Id;
  head.Format(u"<message type='chat' id='%s' from='%s' to='%s'>", XmlEscape(id),
              XmlEscape(fromText), XmlEscape(toText));
  if (msg.NeedAck != 0) tail = u"<request xmlns='urn:xmpp:receipts'/>";
  tail += event;
}

CString BuildPlainBody(const ImMsg& msg) {
  CString body = u"<body>";
  for (const ImMsgItem& item : msg.CItems) body += XmlEscape(GetItemValue(kAttrText, item));
  body += u"</body>";
  return body;
}

CString AssembleStanza(const ImMsg& msg, const CString& element) {
  CString head, tail;
  BuildMessageEnvelope(msg, head, tail);
  return head + BuildPlainBody(msg) + element + tail + u"</message>";
}

int DecodeMessageEnvelope(ImMsg& msg, const StanzaHeader& header, const TiXmlElement* message) {
  const LoginInfo& login = CurrentLoginInfo();
  return DecodeMessageEnvelope(msg, header, message, login.Domain, login.BareJid);
}

int DecodeMessageEnvelope(ImMsg& msg, const StanzaHeader& header, const TiXmlElement* message,
                          const CString& ownDomain, const CString& ownBareJid) {
  if (header.Type != u"chat") return 0;
  msg.Id = header.Id;
  msg.MsgType = 0;
  CString stamp;
  if (message) {
    for (const TiXmlElement* d = message->FirstChildElement("delay"); d;
         d = d->NextSiblingElement("delay")) {
      stamp = AttrText(d, "stamp");
      if (!stamp.IsEmpty()) break;
    }
  }
  // A live message without a server stamp is usual: no time yet, and nothing to log.
  msg.DateTime = stamp.IsEmpty() ? MinLocalDateTime() : IsoTextToLocalDateTime(stamp);

  SplitFullJid(header.From, msg.From, msg.FromRs);
  SplitFullJid(header.To, msg.To, msg.ToRs);

  if (IsOnOwnService(header.From, kChatRoomMark, ownDomain)) {
    CString room, member;
    SplitFullJid(header.From, room, member);
    if (!member.IsEmpty()) {
      msg.From = member + u"@" + ownDomain;
      msg.FromAs = room;
      msg.FromRs.Empty();
    } else {
      msg.From = room;
    }
  }

  if (message) {
    // Runs after the plain split because an applied consult event overwrites From and To. An event
    // that names no asker is passed over and the search goes on.
    for (const TiXmlElement* e = message->FirstChildElement("wyEvent"); e;
         e = e->NextSiblingElement("wyEvent")) {
      if (AttrText(e, "xmlns") == kNsPublic && ApplyConsultEvent(msg, header, e, ownDomain)) break;
    }
    // The first request that states a namespace decides: if it is not the receipts one, a later
    // receipts request is not looked at.
    for (const TiXmlElement* r = message->FirstChildElement("request"); r;
         r = r->NextSiblingElement("request")) {
      CString ns = AttrText(r, "xmlns");
      if (ns.IsEmpty()) continue;
      if (ns == kNsReceipts) msg.NeedAck = 1;
      break;
    }
    for (const TiXmlElement* e = message->FirstChildElement("wyEvent"); e;
         e = e->NextSiblingElement("wyEvent")) {
      if (AttrText(e, "xmlns") == kNsMessageState && e->FirstChildElement("request")) {
        msg.SetRead = 1;
        break;
      }
    }
  }
  // Comes last because the id is built from From, To, FromAs and ToAs, which the steps above may
  // still change.
  AssignSessionId(msg, ownBareJid);
  return 1;
}

void AssignSessionId(ImMsg& msg) { AssignSessionId(msg, CurrentLoginInfo().BareJid); }

void AssignSessionId(ImMsg& msg, const CString& ownBareJid) {
  // Rooms are tested before accounts, and the peer's address is the fallback. A consult question
  // has the account in ToAs and the asker in From, its answer the account in FromAs and the asker
  // in To, so both give account~asker and land in one conversation.
  if (msg.FromAs.Find(kChatRoomMark) >= 0) {
    msg.SessionId = msg.FromAs;
  } else if (msg.ToAs.Find(kChatRoomMark) >= 0) {
    msg.SessionId = msg.ToAs;
  } else if (msg.FromAs.Find(kPublicAccountMark) >= 0) {
    msg.SessionId = msg.FromAs + u"~" + msg.To;
  } else if (msg.ToAs.Find(kPublicAccountMark) >= 0) {
    msg.SessionId = msg.ToAs + u"~" + msg.From;
  } else {
    msg.SessionId = msg.GetPeerJid(ownBareJid);
  }
}
