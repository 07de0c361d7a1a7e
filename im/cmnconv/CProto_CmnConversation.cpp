/*
 * Translates the operations on top contacts into IQ requests and the service's XML back into lists
 * of JIDs. Send files the caller's delegate and context in requests_ under a new id and passes
 * that id along with the stanza; the answer handler decodes the reply and fires the stored
 * delegate. Pushes belong to no request: they come in through OnStanza and leave as the OnTopAdded
 * or OnTopDeleted signal.
 */
#include "im/cmnconv/CProto_CmnConversation.h"

#include <tinyxml.h>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlWrite.h"
#include "im/cmnconv/CmnConvRecords.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

// Add and delete payloads differ only in the tag. Contacts come before rooms, with a space between
// them even if one list is empty.
CString TopContactsPayload(const char16_t* tag, const std::vector<CString>& contacts,
                           const std::vector<CString>& chatRooms) {
  CString contactElements, roomElements;
  AppendAttrElements(u"topContact", u"jid", contacts, contactElements);
  AppendAttrElements(u"topChatRoom", u"jid", chatRooms, roomElements);
  return CString::Formatted(u"<%s>%s %s</%s>", tag, contactElements, roomElements, tag);
}

// Both lists are emptied first, so a null element gives two empty lists. Children with other names
// are skipped, and one without a jid still adds an empty string.
void ReadTopContacts(const TiXmlElement* element, std::vector<CString>& contacts,
                     std::vector<CString>& chatRooms) {
  contacts.clear();
  chatRooms.clear();
  if (!element) return;
  for (const TiXmlElement* child = element->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    // A std::string must not be built from a null pointer, hence the fallback.
    const std::string name = child->Value() ? child->Value() : "";
    const char* jid = child->Attribute("jid");
    if (name == "topContact") contacts.push_back(jid ? CString(jid) : CString());
    if (name == "topChatRoom") chatRooms.push_back(jid ? CString(jid) : CString());
  }
}

void CProto_CmnConversation::Init() {
  client_ = GetModule<IRuvClient>();
  session_ = GetModule<IData_UserSession>();
  if (client_) client_->OnMsg.Connect(MakeDelegate(this, &CProto_CmnConversation::OnStanza));
}

// Owns the context from the call on: the table takes it, or it is deleted here if the id cannot be
// added, in which case the delegate is not fired.
void CProto_CmnConversation::Send(const CString& payload, const ResultDelegate& answer,
                                  AsyContext* context,
                                  void (CProto_CmnConversation::*handler)(AsyContext*, void*),
                                  void* failed) {
  const int32_t id = NextRequestId();
  if (!requests_.Add(id, context, answer)) {
    delete context;
    return;
  }
  const CString domain = session_ ? session_->GetLoginInfo().Domain : CString();
  const CString xml =
      FormatIqRequest(kIqGet, kServicePrivateContact, domain, kNsTopContact, payload);
  // The client gets its own small context with the id; the caller's context stays in the table.
  if (client_ &&
      client_->SendIq(xml, ResultDelegate(this, handler), new AsyContext(id), timeoutMs_)) {
    return;
  }
  // Reached without a client or when sending fails. The delegate then runs before Send returns,
  // which is why the callers can pass the address of a local as the failure value.
  requests_.Fire(id, failed);
}

void CProto_CmnConversation::AddTopContacts(const std::vector<CString>& contacts,
                                            const std::vector<CString>& chatRooms,
                                            const ResultDelegate& answer, AsyContext* context) {
  int failed = -1;
  Send(TopContactsPayload(u"addTopContacts", contacts, chatRooms), answer, context,
       &CProto_CmnConversation::OnCodeAnswer, &failed);
}

void CProto_CmnConversation::DeleteTopContacts(const std::vector<CString>& contacts,
                                               const std::vector<CString>& chatRooms,
                                               const ResultDelegate& answer, AsyContext* context) {
  int failed = -1;
  Send(TopContactsPayload(u"deleteTopContacts", contacts, chatRooms), answer, context,
       &CProto_CmnConversation::OnCodeAnswer, &failed);
}

void CProto_CmnConversation::QueryTopContact(const ResultDelegate& answer, AsyContext* context) {
  // This result, with its default values, is what the caller receives if the query cannot be sent.
  TopContactsResult failed;
  Send(u"<queryTopContact/>", answer, context, &CProto_CmnConversation::OnQueryAnswer, &failed);
}

void CProto_CmnConversation::OnCodeAnswer(AsyContext* context, void* answer) {
  // Stays -1 unless the reply sets it, the same value a failed send reports, so the completion
  // cannot tell the two apart.
  int code = -1;
  SelectIqExtensionChild(*static_cast<IqResult*>(answer), "", code);
  requests_.Fire(context->value, &code);
}

void CProto_CmnConversation::OnQueryAnswer(AsyContext* context, void* answer) {
  TopContactsResult result;
  int code = -1;
  const TiXmlElement* list =
      SelectIqExtensionChild(*static_cast<IqResult*>(answer), "/queryTopContact", code);
  result.Code = code;
  // A reply without the list element gives a null pointer here and so two empty lists, next to
  // whatever code was read.
  ReadTopContacts(list, result.Contacts, result.ChatRooms);
  // The result is a local: the receiver has to copy what it needs before it returns.
  requests_.Fire(context->value, &result);
}

void CProto_CmnConversation::OnStanza(const StanzaHeader* header, const TiXmlElement* stanza,
                                      const CString*) {
  if (!header || header->Namespace != kNsTopContact) return;
  CString tag;
  const TiXmlElement* event = FindWyEventChild(stanza, tag);
  if (!event) return;
  // Selects the signal fired at the end. With deleteTopContacts it is false and OnTopDeleted
  // fires; any tag but these two is dropped on the next line.
  const bool added = tag == u"addTopContacts";
  if (!added && tag != u"deleteTopContacts") return;
  // Another user can send a message of this shape; only the service's own pushes
  // change the list.
  const CString domain = session_ ? session_->GetLoginInfo().Domain : CString();
  if (!IsFromOwnService(header->From, domain, kServicePrivateContact, true)) {
    LogPrint(u"Ignored %s push from %s", tag, header->From);
    return;
  }
  std::vector<CString> contacts, chatRooms;
  ReadTopContacts(event, contacts, chatRooms);
  (added ? OnTopAdded : OnTopDeleted).Fire(contacts, chatRooms);
}
