/*
 * Turns conference calls into IQ requests for the service and turns its answers and pushes into
 * typed results and events. Each request method builds an XML payload and hands it to Send, which
 * files the caller's callback in requests_ and names the handler for the answer. That handler
 * reads the XML into a result and fires the callback by the id it finds in its context. Pushes
 * take a separate path through OnStanza, which checks the sender and fires an event. Init has to
 * run before either path can work.
 */
#include "telephony/conf/CProto_Conf.h"

#include <cassert>

#include <tinyxml.h>

#include "core/containers/KeyValueMap.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/LocalDateTimes.h"
#include "core/xml/XmlRead.h"
#include "core/xml/XmlWrite.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/records/JidParts.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"
#include "telephony/conf/ConfXml.h"

// Both modules may be missing: without the client no push is connected and each request made
// through Send fails at once, and without the session the domain is empty.
void CProto_Conf::Init() {
  client_ = GetModule<IRuvClient>();
  session_ = GetModule<IData_UserSession>();
  if (client_) client_->OnMsg.Connect(MakeDelegate(this, &CProto_Conf::OnStanza));
}

CString CProto_Conf::Domain() const {
  return session_ ? session_->GetLoginInfo().Domain : CString();
}

// Result must be the same type that the handler fires, because the callback gets a plain pointer
// and the compiler does not compare the two: Send<ConfListResult> belongs with OnListAnswer. The
// template is defined in this source file, so it can be used only from here.
template <typename Result>
void CProto_Conf::Send(const CString& type, const CString& payload, const ResultDelegate& callback,
                       AsyContext* context, Handler handler) {
  // Two contexts are in play. The caller's own is filed in requests_ under this id, while the
  // client gets a new AsyContext that carries just the id, which leads the handler back to the
  // entry.
  const int32_t id = NextRequestId();
  // When the entry is refused nothing is sent, and the caller's context is freed here because no
  // table entry holds it.
  if (!requests_.Add(id, context, callback)) {
    delete context;
    return;
  }
  const CString xml = FormatIqRequest(type, kServiceCti, Domain(), kNsCti, payload);
  // The entry has to be in requests_ before this call, so that an answer finds it however early it
  // comes. The timeout is read at each send.
  if (client_ &&
      client_->SendIq(xml, ResultDelegate(this, handler), new AsyContext(id), timeoutMs_)) {
    return;
  }
  // Not sent: the caller still hears once.
  Result failed;
  // A default-constructed Result stands for the failure, so its initial values are what the caller
  // sees.
  requests_.Fire(id, &failed);
}

// The one request sent as an IQ "set"; the others go as "get", including those that change a
// conference.
void CProto_Conf::CreateConference(const ConfInfo& info, const ResultDelegate& callback,
                                   AsyContext* context) {
  Send<ConfCreateResult>(kIqSet, CreateConferencePayload(info), callback, context,
                         &CProto_Conf::OnCreateAnswer);
}

// The spelling "Attibutes" is part of the protocol text: OnAttributesAnswer looks for the same
// element name in the answer, so correcting it on one side would lose the result.
void CProto_Conf::QueryConferenceAttibutes(int32_t serialNumber, const ResultDelegate& callback,
                                           AsyContext* context) {
  Send<ConfAttributesResult>(
      kIqGet,
      CString::Formatted(u"<queryConferenceAttibutes>\t\t\t\t\t  <serialNumber>%d</serialNumber>"
                         u"\t\t\t\t\t  </queryConferenceAttibutes>",
                         serialNumber),
      callback, context, &CProto_Conf::OnAttributesAnswer);
}

void CProto_Conf::QueryConf(int32_t startIndex, int32_t number, const ResultDelegate& callback,
                            AsyContext* context) {
  Send<ConfListResult>(
      kIqGet,
      CString::Formatted(u"<queryConf>\t\t\t\t\t  <startIndex>%d</startIndex>"
                         u"\t\t\t\t\t  <number>%d</number>\t\t\t\t\t  </queryConf>",
                         startIndex, number),
      callback, context, &CProto_Conf::OnListAnswer);
}

void CProto_Conf::QueryConfCount(const Poco::LocalDateTime& start, const Poco::LocalDateTime& end,
                                 const ResultDelegate& callback, AsyContext* context) {
  // The minimum date serves as "no limit", and such a bound is left out rather than sent empty.
  // With only a start given, the payload holds a startTime element and no endTime; with neither,
  // queryConfCount is empty.
  const Poco::LocalDateTime unset = MinLocalDateTime();
  CString startPart, endPart;
  if (start != unset)
    startPart = CString::Formatted(u"<startTime>%s</startTime>", LocalDateTimeToIsoText(start));
  if (end != unset)
    endPart = CString::Formatted(u"<endTime>%s</endTime>", LocalDateTimeToIsoText(end));
  Send<ConfCountResult>(
      kIqGet, CString::Formatted(u"<queryConfCount>%s%s</queryConfCount>", startPart, endPart),
      callback, context, &CProto_Conf::OnCountAnswer);
}

// The account is free text and goes through XmlEscape, as the other text values in these payloads
// do; numbers are formatted with %d and need no escaping.
void CProto_Conf::QueryConferenceBySipAccount(const CString& conferenceSipAccount,
                                              const ResultDelegate& callback, AsyContext* context) {
  Send<ConfQueryResult>(kIqGet,
                        CString::Formatted(u"<queryConference>\t\t\t\t\t\t<conferenceSipAccount>%s"
                                           u"</conferenceSipAccount>\t\t\t\t\t  </queryConference>",
                                           XmlEscape(conferenceSipAccount)),
                        callback, context, &CProto_Conf::OnQueryAnswer);
}

// Shares its element name and its handler with the query by account, so both give the caller a
// ConfQueryResult. The account element is still sent, but empty.
void CProto_Conf::QueryConferenceBySerial(int32_t serialNumber, const ResultDelegate& callback,
                                          AsyContext* context) {
  Send<ConfQueryResult>(
      kIqGet,
      CString::Formatted(u"<queryConference>\t\t\t\t\t\t<serialNumber>%d</serialNumber>"
                         u"\t\t\t\t\t\t<conferenceSipAccount/>\t\t\t\t\t</queryConference>",
                         serialNumber),
      callback, context, &CProto_Conf::OnQueryAnswer);
}

void CProto_Conf::QueryControlAttributes(int32_t serialNumber, const ResultDelegate& callback,
                                         AsyContext* context) {
  Send<ConfControlResult>(
      kIqGet,
      CString::Formatted(u"<queryControlAttributes>\t\t\t\t\t  <serialNumber>%d</serialNumber>"
                         u"\t\t\t\t\t  </queryControlAttributes>",
                         serialNumber),
      callback, context, &CProto_Conf::OnControlAnswer);
}

void CProto_Conf::ControlConference(int32_t serialNumber,
                                    const std::vector<std::pair<CString, CString>>& values,
                                    const ResultDelegate& callback, AsyContext* context) {
  // The pairs are packed into one string by KeyValueMap and escaped as a whole, so the service
  // receives them as the text of a single element and not as child elements.
  KeyValueMap map;
  for (const auto& [key, value] : values) map.Insert(key, value);
  // The end tag is written without a blank before ">": the XMPP component's parser
  // refuses "</controlConference >" and the request would never leave.
  Send<ConfCodeResult>(
      kIqGet,
      CString::Formatted(u"<controlConference>\t\t\t<serialNumber>%d</serialNumber>\t\t\t"
                         u"<attibutes>%s</attibutes>\t\t</controlConference>",
                         serialNumber, XmlEscape(map.ToString())),
      callback, context, &CProto_Conf::OnCodeAnswer);
}

void CProto_Conf::DelConference(int32_t serialNumber, const ResultDelegate& callback,
                                AsyContext* context) {
  Send<ConfCodeResult>(
      kIqGet,
      CString::Formatted(u"<delConference><serialNumber>%d</serialNumber></delConference>",
                         serialNumber),
      callback, context, &CProto_Conf::OnCodeAnswer);
}

void CProto_Conf::AddParticipator(int32_t serialNumber, const ConfMember& member,
                                  const ResultDelegate& callback, AsyContext* context) {
  Send<ConfCodeResult>(
      kIqGet,
      CString::Formatted(u"<addParticipator>\t\t\t<serialNumber>%d</serialNumber>\t\t\t"
                         u"<participator sipAccount='%s' callNumber='%s' name='%s' email='%s'/>"
                         u"\t\t</addParticipator>",
                         serialNumber, XmlEscape(member.SipAccount), XmlEscape(member.CallNumber),
                         XmlEscape(member.Name), XmlEscape(member.Email)),
      callback, context, &CProto_Conf::OnCodeAnswer);
}

void CProto_Conf::RemoveParticipator(int32_t serialNumber, int32_t participatorId,
                                     const ResultDelegate& callback, AsyContext* context) {
  Send<ConfCodeResult>(
      kIqGet,
      CString::Formatted(u"<removeParticipator>\t\t\t<serialNumber>%d</serialNumber>\t\t\t"
                         u"<participator id='%d'/>\t\t</removeParticipator>",
                         serialNumber, participatorId),
      callback, context, &CProto_Conf::OnCodeAnswer);
}

// Here member.SipAccount is sent as the old call number and member.CallNumber as the new one; the
// account itself comes in the separate sipAccount parameter. A caller has to fill the member
// accordingly.
void CProto_Conf::UpdateParticipator(int32_t serialNumber, const CString& sipAccount,
                                     const ConfMember& member, const ResultDelegate& callback,
                                     AsyContext* context) {
  Send<ConfCodeResult>(
      kIqGet,
      CString::Formatted(u"<updateParticipator>\t\t\t<serialNumber>%d</serialNumber>\t\t\t"
                         u"<participator sipAccount='%s' oldCallNumber='%s' newCallNumber='%s' "
                         u"name='%s' email='%s'/>\t\t\t</updateParticipator>",
                         serialNumber, XmlEscape(sipAccount), XmlEscape(member.SipAccount),
                         XmlEscape(member.CallNumber), XmlEscape(member.Name),
                         XmlEscape(member.Email)),
      callback, context, &CProto_Conf::OnCodeAnswer);
}

// The values are escaped one by one while the list is built, and the finished list goes in as it
// is: escaping it again would turn its tags into text. An empty vector still sends a request, with
// an empty participators element.
void CProto_Conf::DelParticipator(int32_t serialNumber,
                                  const std::vector<ConfParticipatorRef>& participators,
                                  const ResultDelegate& callback, AsyContext* context) {
  CString list;
  for (const ConfParticipatorRef& p : participators)
    list += CString::Formatted(u"<participator sipAccount='%s' callNumber='%s'/>",
                               XmlEscape(p.SipAccount), XmlEscape(p.CallNumber));
  Send<ConfCodeResult>(
      kIqGet,
      CString::Formatted(u"<delParticipator>\t\t\t<serialNumber>%d</serialNumber>\t\t\t"
                         u"<participators>\t\t\t\t%s\t\t\t</participators>\t\t</delParticipator>",
                         serialNumber, list),
      callback, context, &CProto_Conf::OnCodeAnswer);
}

// Addresses the participant by the service's numeric id, as RemoveParticipator does, whereas
// DelParticipator goes by account and call number.
void CProto_Conf::ModifyParticipator(int32_t serialNumber, int32_t participatorId, int role,
                                     const CString& name, const ResultDelegate& callback,
                                     AsyContext* context) {
  Send<ConfCodeResult>(
      kIqGet,
      CString::Formatted(u"<modifyParticipator>\t\t\t<serialNumber>%d</serialNumber>\t\t\t"
                         u"<participator id='%d' role='%d' name='%s' />\t\t</modifyParticipator>",
                         serialNumber, participatorId, role, XmlEscape(name)),
      callback, context, &CProto_Conf::OnCodeAnswer);
}

// Goes out as a plain message and not through Send: there is no entry in requests_, no timeout and
// no callback. Without client or session it does nothing, and the caller is not told.
void CProto_Conf::CheckConfSync(const CString& syncId) {
  if (!client_ || !session_) return;
  const LoginInfo& login = session_->GetLoginInfo();
  client_->SendXml(CString::Formatted(
      u"\t\t\t\t\t  <message from='%s' to='%s' type='normal'>\t\t\t\t\t  <wyEvent xmlns='%s'>"
      u"\t\t\t\t\t  <checkConfSync>\t\t\t\t\t  <id>%s</id>\t\t\t\t\t  </checkConfSync>"
      u"\t\t\t\t\t  </wyEvent>\t\t\t\t\t  </message>",
      XmlEscape(login.FullJid), XmlEscape(CString(kServiceCti) + u"." + login.Domain),
      XmlEscape(kNsCti), XmlEscape(syncId)));
}

// Here "callback" has two meanings: the phone call asked of the service, and the delegate that
// hears whether the request was accepted.
void CProto_Conf::Callback(int32_t serialNumber, const CString& phone, const CString& displayName,
                           const CString& email, const ResultDelegate& callback,
                           AsyContext* context) {
  Send<ConfCodeResult>(
      kIqGet,
      CString::Formatted(u"<callback>\t\t\t\t\t  <serialNumber>%d</serialNumber>\t\t\t\t\t  "
                         u"<callbackPhone>%s</callbackPhone>\t\t\t\t\t  <displayName>%s"
                         u"</displayName>\t\t\t\t\t  <email>%s</email>\t\t\t\t\t  </callback>",
                         serialNumber, XmlEscape(phone), XmlEscape(displayName), XmlEscape(email)),
      callback, context, &CProto_Conf::OnCodeAnswer);
}

// Serves the requests whose answer has no content to read. Success needs both a zero code and the
// type "result"; anything else becomes -1, so a zero code with type "error" gives -1, and the
// service's own error code is not passed on.
void CProto_Conf::OnCodeAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  ConfCodeResult result;
  const IqResult& iq = *answer;
  result.Code = iq.Code == 0 && iq.Type == u"result" ? 0 : -1;
  requests_.Fire(context->value, &result);
}

// The pattern of the handlers below: find the answer's element, read it if it is there, and fire
// in either case, so the caller hears of a failure too. Without the element the remaining fields
// keep their defaults. The result is a local variable and the callback gets its address, so what
// is to be kept must be copied.
void CProto_Conf::OnCreateAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  ConfCreateResult result;
  const TiXmlElement* element = SelectIqExtensionChild(*answer, "/createConference", result.Code);
  if (element) ReadCreateAnswer(element, result);
  requests_.Fire(context->value, &result);
}

void CProto_Conf::OnAttributesAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  ConfAttributesResult result;
  // The path goes one level deeper than in the other handlers, to the attributes element inside
  // the answer.
  const TiXmlElement* element =
      SelectIqExtensionChild(*answer, "/queryConferenceAttibutes/attibutes", result.Code);
  if (element) ReadAttributesAnswer(element, result.Info);
  requests_.Fire(context->value, &result);
}

void CProto_Conf::OnListAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  ConfListResult result;
  const TiXmlElement* element = SelectIqExtensionChild(*answer, "/queryConf", result.Code);
  if (element) ReadListAnswer(element, result.List);
  requests_.Fire(context->value, &result);
}

void CProto_Conf::OnCountAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  ConfCountResult result;
  const TiXmlElement* element = SelectIqExtensionChild(*answer, "/queryConfCount", result.Code);
  // Count is a single child element and is read right here, without a reader function.
  if (element) result.Count = ChildInt(element, "count");
  requests_.Fire(context->value, &result);
}

void CProto_Conf::OnQueryAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  ConfQueryResult result;
  const TiXmlElement* element = SelectIqExtensionChild(*answer, "/queryConference", result.Code);
  if (element) ReadQueryAnswer(element, result);
  requests_.Fire(context->value, &result);
}

void CProto_Conf::OnControlAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  ConfControlResult result;
  const TiXmlElement* element =
      SelectIqExtensionChild(*answer, "/queryControlAttributes", result.Code);
  if (element) ReadControlAnswer(element, result);
  requests_.Fire(context->value, &result);
}

// Receives every stanza the client reports, so the cheap tests come first: namespace, then the
// event element, then the three known tags. The sender is checked only after that, which keeps the
// log line to conference pushes and leaves out other traffic.
void CProto_Conf::OnStanza(const StanzaHeader* header, const TiXmlElement* stanza, const CString*) {
  if (!header || header->Namespace != kNsCti) return;
  CString tag;
  const TiXmlElement* event = FindWyEventChild(stanza, tag);
  if (!event) return;
  if (tag != u"conferenceState" && tag != u"conferenceMemberState" && tag != u"checkConfSync")
    return;
  // Anyone can send a message of this shape; only the conference service's pushes
  // change conferences (and, through them, which calls are answered).
  if (!IsFromOwnService(header->From, Domain(), kServiceCti, false)) {
    LogPrint(u"Ignored %s push from %s", tag, header->From);
    return;
  }
  // The event structs live only in their branch; a listener that needs the data after Fire has to
  // copy it.
  if (tag == u"conferenceState") {
    ConfStateEvent state;
    ReadConferenceState(event, state);
    OnConferenceState.Fire(state);
  } else if (tag == u"conferenceMemberState") {
    ConfMemberStateEvent state;
    ReadConferenceMemberState(event, state);
    OnConferenceMemberState.Fire(state);
  } else {
    // Listeners get the sender's address without its resource, along with the id from the push.
    CString id, bare, resource;
    GetChildText(event, "id", id);
    SplitFullJid(header->From, bare, resource);
    OnCheckConfSync.Fire(id, bare);
  }
}
