#pragma once
// Text forms of the service's IQs: the envelope of every module request and the
// two replies to IQ requests addressed to the client. Stateless; any thread.
//
// The raw formats paste their values as they are. Build texts with
// FormatIqRequest, BuildIqResult and BuildIqError, which escape every pasted value
// that is not markup (ids, JIDs, the domain, the namespace); only the payload or
// body, an XML fragment the caller built, goes in unchanged.

#include "platform/base/CString.h"
#include "session/proto/StanzaHeader.h"

// Values: IQ type, service name, domain, namespace (full), payload. No id: the
// XMPP client hands the request id to the component separately.
inline constexpr char16_t IQ_REQUEST_FORMAT[] =
    u"<iq type='%s' to='%s.%s'>\t\t\t\t\t\t<wyExtension xmlns='%s'>\t\t\t\t\t\t\t%s"
    u"\t\t\t\t\t\t</wyExtension>\t\t\t\t\t   </iq>";

// Values: to, from, id, namespace, body.
inline constexpr char16_t IQ_RESULT_FORMAT[] =
    u"<iq to='%s'  from='%s'  type='result' id='%s'>\t\t\t<wyExtension xmlns='%s'>%s"
    u"</wyExtension></iq>";

// Values: to, from, id, error element.
inline constexpr char16_t IQ_ERROR_FORMAT[] =
    u"<iq to='%s'  from='%s'  type='error' id='%s'>%s</iq>";

// The error element of the automatic refusal of unclaimed IQ requests.
inline constexpr char16_t SERVICE_UNAVAILABLE_ERROR[] =
    u"<error type='cancel'>\t\t\t<service-unavailable "
    u"xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>\t\t\t</error>";

// Why a request is refused: each a stanza error condition, sent with the error type
// that goes with it. A server drops an error reply without its condition, and the
// asker would wait out its own time limit.
enum class IqRefusal {
  kBadRequest,             // modify: the request lacks what it must carry
  kConflict,               // cancel: what it names is already in use here
  kFeatureNotImplemented,  // cancel
  kForbidden,              // auth: the asker may not ask this
  kNotAcceptable,          // modify: what it asks for is not done for anyone
  kRemoteServerTimeout,    // wait: what it asked to reach did not answer
  kResourceConstraint,     // wait: too many already; it may ask again later
  kServiceUnavailable,     // cancel: nobody here serves it
};

// The <error/> element of a refusal (kServiceUnavailable: SERVICE_UNAVAILABLE_ERROR).
CString IqErrorElement(IqRefusal why);

inline constexpr char16_t kIqGet[] = u"get";
inline constexpr char16_t kIqSet[] = u"set";

// IQ_REQUEST_FORMAT filled with the escaped type, service, domain and namespace
// and the payload as it is. The request goes to service + "." + domain.
CString FormatIqRequest(const CString& type, const CString& service, const CString& domain,
                        const CString& ns, const CString& payload);

// The replies to an IQ request: to = the request's From, from = the bare JID of
// its To + "/uc", id = its Id, all escaped. A result carries the namespace and
// the body inside wyExtension; an error carries the refusal's error element.
void BuildIqResult(const StanzaHeader& request, const CString& ns, const CString& body,
                   CString& out);
void BuildIqError(const StanzaHeader& request, IqRefusal why, CString& out);
