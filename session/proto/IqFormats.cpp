#include "session/proto/IqFormats.h"

#include "core/xml/XmlWrite.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/JidParts.h"

CString FormatIqRequest(const CString& type, const CString& service, const CString& domain,
                        const CString& ns, const CString& payload) {
  CString out;
  out.Format(IQ_REQUEST_FORMAT, XmlEscape(type), XmlEscape(service), XmlEscape(domain),
             XmlEscape(ns), payload);
  return out;
}

void BuildIqReply(const StanzaHeader& request, bool isResult, const CString& ns,
                  const CString& body, CString& out) {
  CString bare, resource;
  SplitFullJid(request.To, bare, resource);
  const CString to = XmlEscape(request.From);
  const CString from = XmlEscape(bare + u"/" + kResourcePc);
  const CString id = XmlEscape(request.Id);
  if (isResult) {
    out.Format(IQ_RESULT_FORMAT, to, from, id, XmlEscape(ns), body);
  } else {
    out.Format(IQ_ERROR_FORMAT, to, from, id, body);
  }
}
