/*
 * Sends the organisation directory's requests as IQs and hands each answer to the caller that
 * asked. A request method builds its payload and passes it to Send, which stores the callback and
 * context in requests_ under a new id; only that id travels with the IQ. The answer handler turns
 * the XML into a result record on its own stack and fires the id's entry, so a callback must copy
 * what it wants to keep. getVCard answers take a detour through a task thread in a heap-allocated
 * work item. Separately, OnMsg turns the service's tenant pushes into signals.
 */
#include "org/proto/CProto_Org.h"

#include <cassert>

#include <tinyxml.h>

#include "core/dispatch/ITrdDispatch.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlRead.h"
#include "core/xml/XmlWrite.h"
#include "org/proto/OrgAnswerParse.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/records/JidParts.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

// A getVCard answer on its way to a task thread and back.
struct CProto_Org::VCardWork {
  // The caller's key in requests_, copied here because the answer's context does not travel with
  // the work item.
  int32_t id = 0;
  // A copy of the answer's text, so the task builds its own tree and shares nothing with the
  // IqResult.
  std::string xml;
  OrgVCardsResult result;
};

namespace {

// Runs on a task thread: touches nothing but the work item.
void ParseVCardsTask(void*, void* argument) {
  // Also called directly on the UI thread when the work cannot be posted, so it must not depend on
  // which thread it runs on.
  auto* work = static_cast<CProto_Org::VCardWork*>(argument);
  TiXmlDocument doc;
  doc.Parse(work->xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  // Text that does not parse is handled like an answer without a getVCard element: both end at the
  // return below.
  const TiXmlElement* payload = doc.Error() ? nullptr : FindVCardPayload(doc.RootElement());
  if (!payload) return;  // Code stays -1
  work->result.Code = 0;
  ReadVCards(payload, work->result);
}

}  // namespace

CProto_Org::CProto_Org() = default;
CProto_Org::~CProto_Org() = default;

// Each module may be missing. Without the client every request fails at once, without the
// dispatcher vCards are parsed on the UI thread, and without the session the domain is empty and
// tenant pushes are ignored.
void CProto_Org::Init() {
  client_ = GetModule<IRuvClient>();
  dispatch_ = GetModule<ITrdDispatch>();
  session_ = GetModule<IData_UserSession>();
  if (client_) client_->OnMsg.Connect(MakeDelegate(this, &CProto_Org::OnMsg));
}

// Result is the record type the callback expects. It is used only for the failure case here, so it
// must match the type that handler fires, or the callback would read the wrong structure through
// its pointer.
template <typename Result>
void CProto_Org::Send(const char16_t* type, const char16_t* service, const char16_t* ns,
                      const CString& payload, const ResultDelegate& callback, AsyContext* context,
                      Handler handler) {
  const int32_t id = NextRequestId();
  // The entry is made before sending, so that it is there whenever the answer arrives. If the
  // table refuses it, the context is deleted here and the callback is not called.
  if (!requests_.Add(id, context, callback)) {
    delete context;
    return;
  }
  const CString domain = session_ ? session_->GetLoginInfo().Domain : CString();
  const CString xml = FormatIqRequest(type, service, domain, ns, payload);
  if (client_ &&
      client_->SendIq(xml, ResultDelegate(this, handler), new AsyContext(id), timeoutMs_)) {
    return;
  }
  // Nothing was sent, so no handler will run for this id. The default-built record tells the
  // caller of the failure, and the callback runs before Send returns: callers must be ready for
  // that.
  Result failed;
  requests_.Fire(id, &failed);
}

// Goes to the utils service, unlike the directory requests below. The name is user text, so it is
// escaped: a name such as R&D would otherwise break the payload.
void CProto_Org::CreateTenement(const CString& name, const ResultDelegate& callback,
                                AsyContext* context) {
  const CString payload =
      CString::Formatted(u"<createTenement><name>%s</name></createTenement>", XmlEscape(name));
  Send<OrgTenementResult>(kIqSet, kServiceUtils, kNsUtils, payload, callback, context,
                          &CProto_Org::OnCreateTenementAnswer);
}

void CProto_Org::GetTenement(int includeDeps, const ResultDelegate& callback, AsyContext* context) {
  // Only the value 1 asks for departments: 1 gives includeDeps='true', while 0, 2 or -1 give
  // 'false'.
  const CString payload = CString::Formatted(u"<getTenement includeDeps='%s' />",
                                             includeDeps == 1 ? u"true" : u"false");
  Send<OrgTenementResult>(kIqGet, kServiceOrganization, kNsOrganization, payload, callback, context,
                          &CProto_Org::OnTenementAnswer);
}

void CProto_Org::GetDepartments(const ResultDelegate& callback, AsyContext* context) {
  Send<OrgDepartmentsResult>(kIqGet, kServiceOrganization, kNsOrganization, u"<getDepartments />",
                             callback, context, &CProto_Org::OnDepartmentsAnswer);
}

void CProto_Org::DownloadOrgDigestCsv(const ResultDelegate& callback, AsyContext* context) {
  Send<OrgUrlResult>(kIqGet, kServiceOrganization, kNsOrganization,
                     u"<downloadOrgDigestCsv type='default' />", callback, context,
                     &CProto_Org::OnDigestUrlAnswer);
}

void CProto_Org::GetUsersByDepartment(const std::vector<CString>& departmentIds,
                                      const ResultDelegate& callback, AsyContext* context) {
  // The ids become sibling elements of one list, so a single request covers several departments.
  CString list;
  AppendAttrElements(u"department", u"id", departmentIds, list);
  Send<OrgDepartmentUsersResult>(
      kIqGet, kServiceOrganization, kNsOrganization,
      CString::Formatted(u"<getUsersByDepartment>%s</getUsersByDepartment>", list), callback,
      context, &CProto_Org::OnDepartmentUsersAnswer);
}

void CProto_Org::GetVCard(const std::vector<CString>& jids, const ResultDelegate& callback,
                          AsyContext* context) {
  CString list;
  AppendAttrElements(u"user", u"jid", jids, list);
  Send<OrgVCardsResult>(kIqGet, kServiceOrganization, kNsOrganization,
                        CString::Formatted(u"<getVCard>%s</getVCard>", list), callback, context,
                        &CProto_Org::OnVCardAnswer);
}

void CProto_Org::SetVCard(const OrgMember& member, const ResultDelegate& callback,
                          AsyContext* context) {
  CString card;
  // The member writes its own card XML, which is pasted in as it stands; escaping is therefore not
  // done here.
  member.WriteVCard(card);
  Send<OrgSetVCardResult>(kIqSet, kServiceOrganization, kNsOrganization,
                          CString::Formatted(u"<setVCard>%s</setVCard>", card), callback, context,
                          &CProto_Org::OnSetVCardAnswer);
}

void CProto_Org::GetHeadImg(const std::vector<CString>& jids, const ResultDelegate& callback,
                            AsyContext* context) {
  CString list;
  AppendAttrElements(u"user", u"jid", jids, list);
  Send<OrgHeadImgResult>(kIqGet, kServiceOrganization, kNsOrganization,
                         CString::Formatted(u"<getHeadImg>%s</getHeadImg>", list), callback,
                         context, &CProto_Org::OnHeadImgAnswer);
}

void CProto_Org::GetAvatarUploadURL(const ResultDelegate& callback, AsyContext* context) {
  Send<OrgUrlResult>(kIqGet, kServiceOrganization, kNsOrganization, u"<getAvatarUploadURL />",
                     callback, context, &CProto_Org::OnAvatarUrlAnswer);
}

void CProto_Org::IsChatAvailable(const std::vector<CString>& userJids,
                                 const std::vector<CString>& chatRoomJids,
                                 const ResultDelegate& callback, AsyContext* context) {
  // Users and rooms share one request but keep different element names, by which
  // ReadChatAvailability sorts the answer back into two lists.
  CString users, rooms;
  AppendAttrElements(u"withUser", u"jid", userJids, users);
  AppendAttrElements(u"withChatRoom", u"jid", chatRoomJids, rooms);
  Send<ChatAvailabilityResult>(
      kIqGet, kServicePrivacy, kNsPrivileges,
      CString::Formatted(u"<isChatAvailable>%s%s</isChatAvailable>", users, rooms), callback,
      context, &CProto_Org::OnChatAvailableAnswer);
}

void CProto_Org::ExternalLinkCMS(const CString& actionKey, const ResultDelegate& callback,
                                 AsyContext* context) {
  Send<OrgUrlResult>(
      kIqGet, kServiceUtils, kNsSimpleService,
      CString::Formatted(u"<externalLinkCMS><actionKey>%s</actionKey></externalLinkCMS>",
                         XmlEscape(actionKey)),
      callback, context, &CProto_Org::OnExternalLinkAnswer);
}

// Answers.

void CProto_Org::TenementAnswer(AsyContext* context, const IqResult* answer, const char* path) {
  assert(context && answer);  // the client answers every request it sent with both
  OrgTenementResult result;
  int code = -1;
  // A null payload leaves the result in its failed state. The local code is not copied to the
  // result, so callers see 0 or the default, not the service's error number.
  const TiXmlElement* payload = SelectIqExtensionChild(*answer, path, code);
  if (payload) {
    // Code 0 says only that the payload element was found. If it has no id child, ReadTenement
    // leaves the tenant's Valid unset, so callers need to look at both.
    result.Code = 0;
    ReadTenement(payload, result);
  }
  // The context here is the one Send made for the IQ and only carries the id; the caller's own
  // context is in the table.
  requests_.Fire(context->value, &result);
}

void CProto_Org::OnTenementAnswer(AsyContext* context, const IqResult* answer) {
  TenementAnswer(context, answer, "/getTenement");
}

void CProto_Org::OnCreateTenementAnswer(AsyContext* context, const IqResult* answer) {
  TenementAnswer(context, answer, "/createTenement");
}

void CProto_Org::OnDepartmentsAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  OrgDepartmentsResult result;
  int code = -1;
  const TiXmlElement* payload = SelectIqExtensionChild(*answer, "/getDepartments", code);
  if (payload) {
    result.Code = 0;
    ReadDepartmentChildren(payload, result.Departments);
  }
  requests_.Fire(context->value, &result);
}

// Shared by the three requests that answer with an address: path names the payload element and
// child the element inside it that holds the text.
void CProto_Org::UrlAnswer(AsyContext* context, const IqResult* answer, const char* path,
                           const char* child) {
  assert(context && answer);  // the client answers every request it sent with both
  OrgUrlResult result;
  int code = -1;
  const TiXmlElement* payload = SelectIqExtensionChild(*answer, path, code);
  if (payload) {
    // Set before the child is looked for, so Code 0 alone does not prove that the answer held an
    // address.
    result.Code = 0;
    GetChildText(payload, child, result.Url);
  }
  requests_.Fire(context->value, &result);
}

void CProto_Org::OnDigestUrlAnswer(AsyContext* context, const IqResult* answer) {
  UrlAnswer(context, answer, "/downloadOrgDigestCsv", "downloadURL");
}

void CProto_Org::OnAvatarUrlAnswer(AsyContext* context, const IqResult* answer) {
  UrlAnswer(context, answer, "/getAvatarUploadURL", "url");
}

void CProto_Org::OnExternalLinkAnswer(AsyContext* context, const IqResult* answer) {
  UrlAnswer(context, answer, "/externalLinkCMS", "url");
}

void CProto_Org::OnDepartmentUsersAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  OrgDepartmentUsersResult result;
  int code = -1;
  const TiXmlElement* payload = SelectIqExtensionChild(*answer, "/getUsersByDepartment", code);
  if (payload) {
    result.Code = 0;
    ReadDepartmentUsers(payload, result);
  }
  requests_.Fire(context->value, &result);
}

// Unlike the other handlers, this one does not fire the result itself: each path hands the work
// item to OnVCardsParsed, which answers the caller and frees it.
void CProto_Org::OnVCardAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  const IqResult& iq = *answer;
  auto* work = new VCardWork;
  work->id = context->value;
  // A failed answer has nothing to parse. The untouched item goes straight to the last step, and
  // its Code of -1 reaches the caller.
  if (iq.Code != 0 || !iq.Root) {
    OnVCardsParsed(work);
    return;
  }
  work->xml = iq.Xml;
  // Many cards with their photos: read them off the UI thread.
  if (dispatch_ && dispatch_->Post(TaskDelegate(nullptr, &ParseVCardsTask), NewThread, work,
                                   MakeDelegate(this, &CProto_Org::OnVCardsParsed), UiThread)) {
    // The posted item now belongs to the task and then to OnVCardsParsed, so it must not be
    // touched here any more.
    return;
  }
  // With no dispatcher, or when it refuses the work, the same two steps run here in turn, so the
  // caller still gets its answer.
  ParseVCardsTask(nullptr, work);
  OnVCardsParsed(work);
}

void CProto_Org::OnVCardsParsed(void* argument) {
  // Takes ownership, so the item and its result are freed when this method ends, after the
  // callback has run.
  std::unique_ptr<VCardWork> work(static_cast<VCardWork*>(argument));
  if (work->result.Code != 0) work->result.Members.clear();
  // Counted before firing, so a callback that reads the counter finds its own answer included;
  // failed answers count too.
  ++vcardAnswers_;
  requests_.Fire(work->id, &work->result);
}

void CProto_Org::OnSetVCardAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  OrgSetVCardResult result;
  int code = -1;
  const TiXmlElement* payload = SelectIqExtensionChild(*answer, "/setVCard", code);
  if (payload) {
    result.Code = 0;
    // The date is optional: without the attribute the request still counts as successful and
    // ModificationDate keeps its default.
    const char* date = payload->Attribute("modificationDate");
    if (date) result.ModificationDate = CString(date);
  }
  requests_.Fire(context->value, &result);
}

void CProto_Org::OnHeadImgAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  OrgHeadImgResult result;
  int code = -1;
  const TiXmlElement* payload = SelectIqExtensionChild(*answer, "/getHeadImg", code);
  if (payload) {
    result.Code = 0;
    ReadHeadImg(payload, result);
  }
  requests_.Fire(context->value, &result);
}

void CProto_Org::OnChatAvailableAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  ChatAvailabilityResult result;
  int code = -1;
  const TiXmlElement* payload = SelectIqExtensionChild(*answer, "/isChatAvailable", code);
  if (payload) {
    result.Code = 0;
    ReadChatAvailability(payload, result);
  }
  requests_.Fire(context->value, &result);
}

// Pushes.

bool CProto_Org::FromOrganizationService(const CString& from) const {
  return session_ &&
         IsFromOwnService(from, session_->GetLoginInfo().Domain, kServiceOrganization, false);
}

void CProto_Org::OnMsg(const StanzaHeader* header, const TiXmlElement* stanza, const CString*) {
  // The cheap tests come first: messages of other namespaces, without an event or with another tag
  // leave silently, and only a tenant push from a wrong sender is logged.
  if (!header || header->Namespace != kNsOrganization) return;
  CString tag;
  const TiXmlElement* event = FindWyEventChild(stanza, tag);
  if (!event) return;
  const bool invite = tag == u"inviteUser";
  const bool remove = tag == u"removeUser";
  const bool role = tag == u"userRoleChanged";
  if (!invite && !remove && !role) return;
  // These pushes rewrite the tenant, clear the stores or end the connection: any
  // user could send the same message, so only the service's own are believed.
  if (!FromOrganizationService(header->From)) {
    LogPrint(u"Ignored %s push from %s", tag, header->From);
    return;
  }
  // A role change carries other children than the two tenant pushes, so it is read and fired on
  // its own.
  if (role) {
    CString oldRole, newRole;
    GetChildText(event, "oldRole", oldRole);
    GetChildText(event, "newRole", newRole);
    OnUserRoleChanged.Fire(oldRole, newRole);
    return;
  }
  // inviteUser and removeUser have the same three children; only the signal differs.
  CString id, name, admin;
  GetChildText(event, "tenementId", id);
  GetChildText(event, "tenementName", name);
  GetChildText(event, "adminName", admin);
  if (invite) {
    OnInviteUser.Fire(id, name, admin);
  } else {
    OnRemoveUser.Fire(id, name, admin);
  }
}
