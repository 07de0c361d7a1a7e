#pragma once
// Text forms of the service's IQs: the envelope of every module request and the
// two replies to IQ requests addressed to the client. Stateless; any thread.
//
// The raw formats paste their values as they are. Build texts with
// FormatIqRequest and BuildIqReply, which escape every pasted value that is not
// markup (ids, JIDs, the domain, the namespace); only the payload or body, an
// XML fragment the caller built, goes in unchanged.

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

inline constexpr char16_t kIqGet[] = u"get";
inline constexpr char16_t kIqSet[] = u"set";

// IQ_REQUEST_FORMAT filled with the escaped type, service, domain and namespace
// and the payload as it is. The request goes to service + "." + domain.
CString FormatIqRequest(const CString& type, const CString& service, const CString& domain,
                        const CString& ns, const CString& payload);

// The reply to an IQ request: to = the request's From, from = the bare JID of
// its To + "/uc", id = its Id, all escaped. A result carries the namespace and
// the body inside wyExtension; an error carries the body (the error element)
// and ignores the namespace.
void BuildIqReply(const StanzaHeader& request, bool isResult, const CString& ns,
                  const CString& body, CString& out);
