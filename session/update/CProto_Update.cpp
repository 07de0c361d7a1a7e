/*
 * Asks the version service for the current Windows client and turns the reply into a VersionInfo.
 * QueryVersion files the caller's delegate and context under a new request id, and OnAnswer uses
 * that id to hand the parsed result back.
 */
#include "session/update/CProto_Update.h"

#include <tinyxml.h>

#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlRead.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"
#include "platform/base/TextConv.h"

void CProto_Update::Init() { client_ = GetModule<IRuvClient>(); }

void CProto_Update::QueryVersion(const ResultDelegate& answer, AsyContext* context) {
  const int32_t id = NextRequestId();
  // When the table refuses the request, the context is freed here and no query is sent.
  if (!requests_.Add(id, context, answer)) {
    delete context;
    return;
  }
  const CString domain = GetModule<IData_UserSession>()->GetLoginInfo().Domain;
  const CString xml = FormatIqRequest(kIqGet, kServiceVersion, domain, kNsVersion,
                                      u"<queryVersion type='windows'/>");
  // This second context carries only the id, which OnAnswer reads back as context->value.
  client_->SendIq(xml, MakeDelegate(this, &CProto_Update::OnAnswer), new AsyContext(id),
                  kIqTimeoutMs);
}

void CProto_Update::ParseVersion(const IqResult& result, VersionInfo& out) {
  out = VersionInfo{};
  int code = -1;
  const TiXmlElement* e = SelectIqExtensionChild(result, "/queryVersion", code);
  // Code stays -1 here, which tells the receiver that the query failed.
  if (!e) return;
  out.Code = 0;
  GetChildText(e, "version", out.Version);
  GetChildText(e, "downloadURL", out.DownloadUrl);
  GetChildText(e, "extControl", out.ExtControl);
  GetChildText(e, "sha256", out.Sha256);
  if (const TiXmlElement* log = e->FirstChildElement("versionLog")) {
    for (const TiXmlElement* item = log->FirstChildElement("item"); item;
         item = item->NextSiblingElement("item")) {
      const char* text = item->GetText();
      // An item without text still adds an empty line to the log.
      out.VersionLog.push_back(Utf8ToCString(text ? text : ""));
    }
  }
}

void CProto_Update::OnAnswer(AsyContext* context, void* result) {
  VersionInfo out;
  ParseVersion(*static_cast<IqResult*>(result), out);
  // The result is a local, so receivers must copy what they keep.
  requests_.Fire(context->value, &out);
}
