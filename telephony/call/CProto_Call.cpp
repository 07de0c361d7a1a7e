/*
 * Fetches the user's outside-call allowance with one IQ round trip. Each request is kept in
 * requests_ under a fresh id, and that id travels with the IQ so the answer finds its way back to
 * the right callback. Init must run before the first request, since it sets the client that sends.
 */
#include "telephony/call/CProto_Call.h"

#include <tinyxml.h>

#include <cstdlib>

#include "core/module/ModuleRegistry.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

void CProto_Call::Init() { client_ = GetModule<IRuvClient>(); }

void CProto_Call::GetPrivacyConfig(const ResultDelegate& callback, AsyContext* context) {
  const int32_t id = NextRequestId();
  // If the table refuses the entry, the context is still this method's to free, and no IQ is sent.
  if (!requests_.Add(id, context, callback)) {
    delete context;
    return;
  }
  IData_UserSession* session = GetModule<IData_UserSession>();
  const CString domain = session ? session->GetLoginInfo().Domain : CString();
  const CString xml = FormatIqRequest(kIqGet, kServiceCti, domain, kNsCti, u"<getPrivacyConfig />");
  client_->SendIq(xml, MakeDelegate(this, &CProto_Call::OnAnswer), new AsyContext(id),
                  kIqTimeoutMs);
}

void CProto_Call::ParsePrivacyConfig(const IqResult& result, PrivacyConfig& out) {
  out = PrivacyConfig{};
  int code = -1;
  const TiXmlElement* e = SelectIqExtensionChild(result, "/getPrivacyConfig", code);
  // Without the element, out keeps the defaults just assigned; code becomes 0 only once it is
  // found.
  if (!e) return;
  out.code = 0;
  const TiXmlElement* limit = e->FirstChildElement("isExtCallLimitEnabled");
  const char* limitText = limit ? limit->GetText() : nullptr;
  // Only the exact text "true" enables the limit; "1", "TRUE" or a missing element gives false.
  out.isExtCallLimitEnabled = limitText && std::string(limitText) == "true";
  const TiXmlElement* minutes = e->FirstChildElement("availableMinute");
  const char* minutesText = minutes ? minutes->GetText() : nullptr;
  out.availableMinute = minutesText ? std::atoi(minutesText) : 0;
}

void CProto_Call::OnAnswer(AsyContext* context, void* result) {
  PrivacyConfig out;
  ParsePrivacyConfig(*static_cast<IqResult*>(result), out);
  requests_.Fire(context->value, &out);
}
