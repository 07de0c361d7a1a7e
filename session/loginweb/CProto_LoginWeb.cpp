/*
 * Asks the utility service for web links by IQ and passes the parsed answer to the caller's
 * delegate. Both public requests go through Request, which keeps the caller's context and delegate
 * in requests_ under a new id and sends the IQ with a context holding just that id. OnAnswer uses
 * the id to find the entry again. Init has to run before the first request, since client_ is null
 * until then.
 */
#include "session/loginweb/CProto_LoginWeb.h"

#include <tinyxml.h>

#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlRead.h"
#include "core/xml/XmlWrite.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

void CProto_LoginWeb::Init() { client_ = GetModule<IRuvClient>(); }

void CProto_LoginWeb::GetLoginUrl(const ResultDelegate& answer, AsyContext* context) {
  Request(u"<externalLinkCMS><actionKey>login</actionKey></externalLinkCMS>", answer, context);
}

CString CProto_LoginWeb::NewsPagePayload(const CString& publicAccountId) {
  // The account id is escaped here because FormatIqRequest pastes the payload unchanged.
  return CString::Formatted(
      u"<externalLinkCMS>\t\t\t\t<actionKey>publicAccountPushNewsPage</actionKey>\t\t\t\t"
      u"<publicAccountId>%s</publicAccountId>\t\t\t\t</externalLinkCMS>",
      XmlEscape(publicAccountId));
}

void CProto_LoginWeb::GetNewsPageUrl(const CString& publicAccountId, const ResultDelegate& answer,
                                     AsyContext* context) {
  Request(NewsPagePayload(publicAccountId), answer, context);
}

void CProto_LoginWeb::Request(const CString& payload, const ResultDelegate& answer,
                              AsyContext* context) {
  const int32_t id = NextRequestId();
  if (!requests_.Add(id, context, answer)) {
    delete context;
    return;
  }
  const CString domain = GetModule<IData_UserSession>()->GetLoginInfo().Domain;
  const CString xml = FormatIqRequest(kIqGet, kServiceUtils, domain, kNsSimpleService, payload);
  client_->SendIq(xml, MakeDelegate(this, &CProto_LoginWeb::OnAnswer), new AsyContext(id),
                  kIqTimeoutMs);
}

void CProto_LoginWeb::ParseLink(const IqResult& result, LinkResult& out) {
  // Reset first, so an answer without the element leaves Code at -1 and Url empty, whatever out
  // held before.
  out = LinkResult{};
  int code = -1;
  const TiXmlElement* e = SelectIqExtensionChild(result, "/externalLinkCMS", code);
  if (!e) return;
  out.Code = 0;
  GetChildText(e, "url", out.Url);
}

void CProto_LoginWeb::OnAnswer(AsyContext* context, void* result) {
  LinkResult out;
  ParseLink(*static_cast<IqResult*>(result), out);
  // The result lives in this stack frame, so a delegate that needs the link later has to copy it.
  requests_.Fire(context->value, &out);
}
