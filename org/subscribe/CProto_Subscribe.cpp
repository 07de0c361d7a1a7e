/*
 * Turns presence calls into stanzas and the service's answers into PresenceResult records. Each
 * subscribe or getPresences method builds only its payload; Send files the callback under a new
 * request id, and the id travels with the IQ so that Answer can find the callback again. Own
 * presence goes straight to the client without an entry in the table. Pushed presences and version
 * announcements arrive through the two client signals connected in Init and leave as this object's
 * own signals.
 */
#include "org/subscribe/CProto_Subscribe.h"

#include <cassert>

#include <tinyxml.h>

#include "core/app/ProcessGlobals.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlWrite.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/records/JidParts.h"
#include "session/records/PresenceInfo.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

// The three caller texts are escaped, so a status such as "A & B" cannot break the stanza. Version
// "1.2" comes out as Win_1.2. For kShowUnavailable the version and the status are ignored.
CString OwnPresenceXml(const CString& show, const CString& version, const CString& status) {
  if (show == kShowUnavailable) return u"<presence type='unavailable'/>";
  return CString::Formatted(
      u"\t\t\t\t\t\t<presence>\t\t\t\t\t\t   <priority>0</priority>\t\t\t\t\t\t   "
      u"<show>%s</show>\t\t\t\t\t\t   <wyExtension xmlns='%s'>\t\t\t\t\t\t   "
      u"<zvType>windows</zvType>\t\t\t\t\t\t   <zvVersion>Win_%s</zvVersion>\t\t\t\t\t\t   "
      u"<zvStatus>%s</zvStatus>\t\t\t\t\t\t   </wyExtension>\t\t\t\t\t\t</presence>",
      XmlEscape(show), XmlEscape(CString(kNsClientInfo)), XmlEscape(version), XmlEscape(status));
}

void CProto_Subscribe::Init() {
  client_ = GetModule<IRuvClient>();
  session_ = GetModule<IData_UserSession>();
  // Without a client nothing is connected, and the object still works in a reduced way:
  // SendPresence does nothing and requests fail at once.
  if (client_) {
    client_->OnPresence.Connect(MakeDelegate(this, &CProto_Subscribe::OnClientPresence));
    client_->OnMsg.Connect(MakeDelegate(this, &CProto_Subscribe::OnStanza));
  }
}

void CProto_Subscribe::SendPresence(const CString& show, const CString& status) {
  if (client_) client_->SendPresence(OwnPresenceXml(show, ProgramVersionText(), status));
}

// The callback is filed before the IQ goes out, so an answer finds its entry however early it
// comes. The flag only selects the handler, and with it the element looked for in the answer; it
// must match the payload's outer element.
void CProto_Subscribe::Send(const CString& payload, bool subscribe, const ResultDelegate& callback,
                            AsyContext* context) {
  const int32_t id = NextRequestId();
  // When the table refuses the entry, the context still belongs to this method, which deletes it
  // and sends nothing.
  if (!requests_.Add(id, context, callback)) {
    delete context;
    return;
  }
  // Without a session the domain is empty and the request is still built.
  const CString domain = session_ ? session_->GetLoginInfo().Domain : CString();
  const CString xml = FormatIqRequest(kIqSet, kServiceSubscribe, domain, kNsSubscribe, payload);
  const ResultDelegate answer =
      subscribe ? ResultDelegate(this, &CProto_Subscribe::OnSubscribeResult)
                : ResultDelegate(this, &CProto_Subscribe::OnPresencesResult);
  // The client gets a context of its own that holds just the id; the caller's context stays in the
  // table. With no client, the test stops before that context is allocated.
  if (client_ && client_->SendIq(xml, answer, new AsyContext(id), timeoutMs_)) return;
  // An untouched PresenceResult has Code -1 and no items, so a failed send looks to the caller
  // like a time-out. The callback is fired from here, so callers must be ready for it before their
  // request call returns.
  PresenceResult failed;
  requests_.Fire(id, &failed);
}

namespace {

CString List(const char16_t* tag, const char16_t* attribute, const std::vector<CString>& values) {
  CString out;
  AppendAttrElements(tag, attribute, values, out);
  return out;
}

}  // namespace

void CProto_Subscribe::subscribeChatRooms(const std::vector<CString>& roomJids,
                                          const ResultDelegate& callback, AsyContext* context) {
  Send(CString::Formatted(u"<subscribe>%s</subscribe>", List(u"chatRoom", u"jid", roomJids)),
       true, callback, context);
}

// An empty list is not caught here; the request is sent all the same.
void CProto_Subscribe::subscribeUsers(const std::vector<CString>& jids,
                                      const ResultDelegate& callback, AsyContext* context) {
  Send(CString::Formatted(u"<subscribe>%s</subscribe>", List(u"user", u"jid", jids)), true,
       callback, context);
}

void CProto_Subscribe::subscribeTopContacts(const ResultDelegate& callback, AsyContext* context) {
  Send(u"<subscribe><topContacts/></subscribe>", true, callback, context);
}

// The values go into a username attribute here, whereas the subscribe requests put them into jid.
void CProto_Subscribe::getChatRoomPresences(const std::vector<CString>& roomJids,
                                            const ResultDelegate& callback, AsyContext* context) {
  Send(CString::Formatted(u"<getPresences>%s</getPresences>",
                          List(u"chatRoom", u"username", roomJids)),
       false, callback, context);
}

void CProto_Subscribe::getUserPresences(const std::vector<CString>& jids,
                                        const ResultDelegate& callback, AsyContext* context) {
  Send(CString::Formatted(u"<getPresences>%s</getPresences>", List(u"user", u"username", jids)),
       false, callback, context);
}

void CProto_Subscribe::getTopContactPresences(const ResultDelegate& callback,
                                              AsyContext* context) {
  Send(u"<getPresences><topContacts/></getPresences>", false, callback, context);
}

// Shared by both kinds of request; path names the element expected in the answer. The id in the
// context leads back to the caller's entry in the table.
void CProto_Subscribe::Answer(AsyContext* context, const IqResult* answer, const char* path) {
  assert(context && answer);  // the client answers every request it sent with both
  PresenceResult result;
  // Starts as failure, so the result counts as good only if the selection sets another code.
  int code = -1;
  const TiXmlElement* list = SelectIqExtensionChild(*answer, path, code);
  result.Code = code;
  // Without a list the loop does not run, and the caller still gets an answer, with the code and
  // no items.
  for (const TiXmlElement* u = list ? list->FirstChildElement("user") : nullptr; u;
       u = u->NextSiblingElement("user")) {
    PresenceItem item;
    const char* jid = u->Attribute("jid");
    SplitFullJid(jid ? CString(jid) : CString(), item.Jid, item.Resource);
    const char* show = u->Attribute("show");
    // A missing and an empty show both mean available, so receivers need no case of their own for
    // them.
    item.Show = show && *show ? CString(show) : CString(kShowAvailable);
    result.Items.push_back(item);
  }
  requests_.Fire(context->value, &result);
}

void CProto_Subscribe::OnSubscribeResult(AsyContext* context, const IqResult* answer) {
  Answer(context, answer, "/subscribe");
}

void CProto_Subscribe::OnPresencesResult(AsyContext* context, const IqResult* answer) {
  Answer(context, answer, "/getPresences");
}

// Translates the client's numeric show into the text that the signal carries; the status text is
// dropped.
void CProto_Subscribe::OnClientPresence(const CString* jid, const CString* resource, uint8_t show,
                                        const CString*) {
  if (!jid || !resource) return;
  OnPresence.Fire(*jid, *resource, PresenceShowName(show));
}

void CProto_Subscribe::OnStanza(const StanzaHeader* header, const TiXmlElement* stanza,
                                const CString*) {
  // The tests run from general to specific, and stanzas of other kinds leave silently. Only an
  // announcement that fits in all but its sender is logged.
  if (!header || header->Namespace != kNsVersion) return;
  CString tag;
  const TiXmlElement* event = FindWyEventChild(stanza, tag);
  if (!event || tag != u"clientVersionUpdate") return;
  const char* type = event->Attribute("type");
  // The null test must come first, since a std::string cannot be built from a null pointer.
  if (!type || std::string(type) != "windows") return;
  const CString domain = session_ ? session_->GetLoginInfo().Domain : CString();
  // Only the version service of the login's own domain may trigger the signal; the same event from
  // another sender is ignored.
  if (!IsFromOwnService(header->From, domain, kServiceVersion, true)) {
    LogPrint(u"Ignored clientVersionUpdate push from %s", header->From);
    return;
  }
  OnClientVersionUpdate.Fire();
}
