/*
 * Builds the texts of IQ requests, results and errors by filling the raw formats. Values that are
 * not markup are escaped here, while a payload or body goes in as it is, so whoever builds one
 * must escape the values inside it. Both replies take their addresses from ReplyAddresses, and an
 * error reply adds the element that IqErrorElement makes for the refusal.
 */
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

namespace {

// Both members point at string literals, so a Condition can be returned by value without any
// ownership.
struct Condition {
  const char16_t* type;
  const char16_t* name;
};

Condition ConditionOf(IqRefusal why) {
  switch (why) {
    case IqRefusal::kBadRequest:
      return {u"modify", u"bad-request"};
    case IqRefusal::kConflict:
      return {u"cancel", u"conflict"};
    case IqRefusal::kFeatureNotImplemented:
      return {u"cancel", u"feature-not-implemented"};
    case IqRefusal::kForbidden:
      return {u"auth", u"forbidden"};
    case IqRefusal::kNotAcceptable:
      return {u"modify", u"not-acceptable"};
    case IqRefusal::kRemoteServerTimeout:
      return {u"wait", u"remote-server-timeout"};
    case IqRefusal::kResourceConstraint:
      return {u"wait", u"resource-constraint"};
    case IqRefusal::kServiceUnavailable:
      // Leaves for the return after the switch, which also answers for a value outside the
      // enumeration.
      break;
  }
  return {u"cancel", u"service-unavailable"};
}

// The request's sender, and the own bare JID with the program's resource.
void ReplyAddresses(const StanzaHeader& request, CString& to, CString& from, CString& id) {
  CString bare, resource;
  SplitFullJid(request.To, bare, resource);
  // All three outputs leave here already escaped; the callers paste them directly, as a second
  // pass would escape the ampersands of the first.
  to = XmlEscape(request.From);
  // The resource is this client's own, whatever the request was addressed to: a request to u@d/x
  // is answered from u@d/uc.
  from = XmlEscape(bare + u"/" + kResourcePc);
  id = XmlEscape(request.Id);
}

}  // namespace

CString IqErrorElement(IqRefusal why) {
  if (why == IqRefusal::kServiceUnavailable) return SERVICE_UNAVAILABLE_ERROR;
  const Condition c = ConditionOf(why);
  return CString::Formatted(
      u"<error type='%s'>\t\t\t<%s xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>\t\t\t</error>",
      c.type, c.name);
}

void BuildIqResult(const StanzaHeader& request, const CString& ns, const CString& body,
                   CString& out) {
  CString to, from, id;
  ReplyAddresses(request, to, from, id);
  out.Format(IQ_RESULT_FORMAT, to, from, id, XmlEscape(ns), body);
}

void BuildIqError(const StanzaHeader& request, IqRefusal why, CString& out) {
  CString to, from, id;
  ReplyAddresses(request, to, from, id);
  out.Format(IQ_ERROR_FORMAT, to, from, id, IqErrorElement(why));
}
