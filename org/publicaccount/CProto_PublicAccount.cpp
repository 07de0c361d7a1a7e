/*
 * Sends the public-account service's requests and turns its answers and pushes into records and
 * signals. A request passes through Send, which files the caller's callback and context in
 * requests_ under a new id and gives the client a context holding just that id. The answer handler
 * parses the payload into a result on its stack and fires the table entry for the id. Pushes take
 * a separate path: OnStanza filters each incoming stanza by namespace, tag and sender before it
 * fires a signal.
 */
#include "org/publicaccount/CProto_PublicAccount.h"

#include <cassert>

#include <tinyxml.h>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlWrite.h"
#include "org/publicaccount/PublicAccountXml.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

void CProto_PublicAccount::Init() {
  client_ = GetModule<IRuvClient>();
  session_ = GetModule<IData_UserSession>();
  if (client_) client_->OnMsg.Connect(MakeDelegate(this, &CProto_PublicAccount::OnStanza));
}

// Result is the record type the caller's callback expects and has to be the one that handler
// fills, since the compiler can't check the match. Its default Code of -1 is what makes an
// untouched Result a failure.
template <typename Result>
void CProto_PublicAccount::Send(const CString& payload, const ResultDelegate& callback,
                                AsyContext* context,
                                void (CProto_PublicAccount::*handler)(AsyContext*,
                                                                      const IqResult*)) {
  const int32_t id = NextRequestId();
  // Filed before sending, so the entry is already there if the answer comes back during SendIq.
  // When the table doesn't take the request, the context is still owned here and must be deleted.
  if (!requests_.Add(id, context, callback)) {
    delete context;
    return;
  }
  const CString domain = session_ ? session_->GetLoginInfo().Domain : CString();
  const CString xml = FormatIqRequest(kIqGet, kServicePublic, domain, kNsPublic, payload);
  // The second context carries only the id; the caller's own stays in the table. It is created
  // only when client_ is set, because the condition stops at the first false part.
  if (client_ &&
      client_->SendIq(xml, ResultDelegate(this, handler), new AsyContext(id), timeoutMs_)) {
    return;
  }
  // Nothing was sent, so the callback gets its failure at once, before the request method returns.
  // Callers must be ready for an answer from inside their own call.
  Result failed;
  requests_.Fire(id, &failed);
}

void CProto_PublicAccount::getPublicAccounts(const CString& returnType,
                                             const ResultDelegate& callback, AsyContext* context) {
  Send<PublicAccountsResult>(
      CString::Formatted(u"<getPublicAccounts returnType='%s' />", XmlEscape(returnType)),
      callback, context, &CProto_PublicAccount::OnAccountsAnswer);
}

void CProto_PublicAccount::getPublicAccount(const std::vector<CString>& jids,
                                            const ResultDelegate& callback, AsyContext* context) {
  CString list;
  // All JIDs go into one request, one element each.
  for (const CString& jid : jids) list += MakeXmlElement(u"Jid", jid);
  Send<PublicAccountsResult>(CString::Formatted(u"<getPublicAccount>%s</getPublicAccount>", list),
                             callback, context, &CProto_PublicAccount::OnAccountsAnswer);
}

void CProto_PublicAccount::searchSubscribers(const std::vector<CString>& jids, const CString& key,
                                             int maxNumber, const ResultDelegate& callback,
                                             AsyContext* context) {
  // Only the first JID is sent; any further ones are ignored.
  const CString account = jids.empty() ? CString() : jids.front();
  const CString inner =
      CString::Formatted(u"<publicAccount jid=\"%s\"/>", XmlEscape(account)) +
      CString::Formatted(u"<key>%s</key> <startIndex>0</startIndex>", XmlEscape(key)) +
      CString::Formatted(u"<maxNumber>%d</maxNumber>", maxNumber);
  Send<SubscribersResult>(CString::Formatted(u"<searchSubscribers>%s</searchSubscribers>", inner),
                          callback, context, &CProto_PublicAccount::OnSubscribersAnswer);
}

void CProto_PublicAccount::OnAccountsAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  PublicAccountsResult result;
  int code = -1;
  // list is null when there is no such payload; the result then goes out with the code set here
  // and no accounts.
  const TiXmlElement* list = SelectIqExtensionChild(*answer, "/getPublicAccounts", code);
  result.Code = code;
  if (list) {
    // A missing or empty returnType counts as full. With any other value only the JID and
    // modification date of each account are read.
    const char* type = list->Attribute("returnType");
    // An answer to getPublicAccount carries every field whatever it says.
    const bool full = !type || std::string(type) == "full" || std::string(type).empty();
    ReadPublicAccounts(list, full, result.Accounts);
  }
  requests_.Fire(context->value, &result);
}

void CProto_PublicAccount::OnSubscribersAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  SubscribersResult result;
  int code = -1;
  const TiXmlElement* list =
      SelectIqExtensionChild(*answer, "/searchSubscribers/subscribers", code);
  result.Code = code;
  // A null list skips the loop, so a failed answer still reaches the callback, with an empty map.
  for (const TiXmlElement* s = list ? list->FirstChildElement("subscriber") : nullptr; s;
       s = s->NextSiblingElement("subscriber")) {
    const char* jid = s->Attribute("jid");
    const char* modification = s->Attribute("modification");
    // Assignment by key means that a JID listed twice keeps its last modification text. A
    // subscriber without a jid attribute is stored under the empty text.
    result.Subscribers[jid ? CString(jid) : CString()] =
        modification ? CString(modification) : CString();
  }
  requests_.Fire(context->value, &result);
}

void CProto_PublicAccount::OnStanza(const StanzaHeader* header, const TiXmlElement* stanza,
                                    const CString*) {
  // Every message of the client comes through here, so the cheap namespace test goes first.
  if (!header || header->Namespace != kNsPublic) return;
  CString tag;
  const TiXmlElement* event = FindWyEventChild(stanza, tag);
  if (!event) return;
  // Two tags carry a whole account record; the five below carry only its JID and share one path,
  // with jidSignal holding the signal to fire.
  const bool record = tag == u"createPublicAccount" || tag == u"updatePublicAccount";
  Signal<CString>* jidSignal = nullptr;
  if (tag == u"asAdmin") jidSignal = &OnGetAdmin;
  if (tag == u"loseAdmin") jidSignal = &OnLoseAdmin;
  if (tag == u"asSupportAssociate") jidSignal = &OnGetSupportAssociate;
  if (tag == u"loseSupportAssociate") jidSignal = &OnLoseSupportAssociate;
  if (tag == u"delPublicAccount") jidSignal = &OnDelete;
  // Other events of this namespace are dropped quietly, before the sender check can log them.
  if (!record && !jidSignal) return;
  const TiXmlElement* account = event->FirstChildElement("publicAccount");
  if (!account && !record) return;
  // A user can send a message of this shape too; only the service's own pushes
  // change the list.
  const CString domain = session_ ? session_->GetLoginInfo().Domain : CString();
  // This must stay ahead of both firing branches below, since the signals change the account list.
  if (!IsFromOwnService(header->From, domain, kServicePublic, true)) {
    LogPrint(u"Ignored %s push from %s", tag, header->From);
    return;
  }
  if (record) {
    PublicAccountInfo info;
    ReadPublicAccount(account, true, info);
    (tag == u"createPublicAccount" ? OnCreate : OnModify).Fire(info);
    return;
  }
  const char* jid = account->Attribute("jid");
  // An account element without a jid attribute fires the empty text.
  jidSignal->Fire(jid ? CString(jid) : CString());
}
