/*
 * Changes the user's password on the server and hands IQ answers to the callbacks waiting for
 * them. ChangePswd sends its request through the XMPP client with its own answer handler, while
 * OnIqResult serves IQs sent through OcxImpl and finds their callback in pending_ by id.
 */
#include "telephony/agent/UCAgentImpl.h"

#include <tinyxml.h>

#include "core/containers/PendingIqTexts.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlWrite.h"
#include "platform/base/TextConv.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"
#include "telephony/agent/ProfileStore.h"
#include "telephony/agent/SessionGlobals.h"

namespace {
UCAgentImpl* g_agent = nullptr;
}

UCAgentImpl* UCAgentImpl::Instance() {
  if (!g_agent) g_agent = new UCAgentImpl;
  return g_agent;
}

void UCAgentImpl::DestroyInstance() {
  delete g_agent;
  g_agent = nullptr;
}

// True means only that the request was sent; the outcome arrives later through OnPasswordResult.
// The texts are XML-escaped because a password holding "<" or "&" would otherwise break the
// stanza.
bool UCAgentImpl::ChangePswd(const CString& oldPassword, const CString& newPassword) {
  IData_UserSession* session = GetModule<IData_UserSession>();
  IRuvClient* client = GetModule<IRuvClient>();
  if (!session || !client) return false;
  const LoginInfo& login = session->GetLoginInfo();
  CString xml;
  xml.Format(
      u"<iq from='%s' to='%s.%s' type='set'><wyExtension xmlns='%s'><modifyPwd><oldPwd>%s</oldPwd>"
      u"<newPwd>%s</newPwd></modifyPwd></wyExtension></iq>",
      XmlEscape(login.FullJid), kServicePrivacy, XmlEscape(login.Domain), kNsPrivacy,
      XmlEscape(oldPassword), XmlEscape(newPassword));
  auto* context = new ChangePswdContext;
  context->oldPassword = oldPassword;
  context->newPassword = newPassword;
  return client->SendIq(xml, MakeDelegate(this, &UCAgentImpl::OnChangePswdAnswer), context,
                        kIqTimeoutMs) != 0;
}

void UCAgentImpl::OnChangePswdAnswer(AsyContext* context, void* result) {
  const auto* answer = static_cast<const IqResult*>(result);
  const auto* change = static_cast<const ChangePswdContext*>(context);
  const bool ok = answer && answer->Type == u"result";
  CString error;
  // The message is the text of the first element inside <error>, or that element's name when it
  // has no text: <not-authorized/> gives "not-authorized". Without such an element it stays empty.
  if (answer && answer->Type == u"error" && answer->Root) {
    if (const TiXmlElement* e = answer->Root->FirstChildElement("error")) {
      if (const TiXmlElement* first = e->FirstChildElement()) {
        const char* text = first->GetText();
        error = Utf8ToCString(text ? text : first->Value());
      }
    }
  }
  if (ok) {
    // The session's password is replaced only once the server has accepted the new one, and before
    // the profile is saved.
    GetSessionGlobals().Password = change->newPassword;
    if (profile_) profile_->SaveUserProfile();
  }
  OnPasswordResult.Fire(ok ? 1 : 0, error);
}

void UCAgentImpl::LoadUserProfile(const CString& userFolder) {
  if (profile_) profile_->OpenUserProfile(userFolder);
}

void UCAgentImpl::OnIqResult(int iqId, const CString& xml) {
  CString request;
  // Runs before the lookup, so the request text is taken even for an id that has no callback.
  TakePendingIqText(iqId, request);
  auto found = pending_.find(iqId);
  if (found == pending_.end()) return;
  // Stays in scope until the callback has returned, since result may refer to its nodes.
  TiXmlDocument doc;
  IqResult result;
  ParseIqResult(CStringToUtf8(xml), doc, result);
  // An error is logged but still passed on, so callbacks must check the type themselves.
  if (result.Type != u"result") LogText(u"Iq Error: " + xml + u" " + request);
  // The callback is moved out and its entry erased before the call, so it may change pending_, for
  // example by sending another IQ.
  IqCallback callback = std::move(found->second);
  pending_.erase(found);
  if (callback) callback(result);
}
