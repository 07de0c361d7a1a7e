/*
 * Maps integer handles to XamvoListener objects and forwards the calls of the C interface to them.
 * Xamvo_InitListener has to come first for a handle; until then, and again after
 * Xamvo_ReleaseListener, the functions that take a handle find no listener and return their
 * failure value. g_lock guards only the map and is never held while a listener's own methods run.
 * The keep-alive and TLS option setters take no handle and act on process-wide settings.
 */
#include "platform/xmpp/Xamvo.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/xmpp/XamvoListener.h"
#include "platform/xmpp/XamvoTlsOptions.h"

namespace {

std::mutex g_lock;
std::map<int, std::shared_ptr<XamvoListener>>& Listeners() {
  // Never deleted, so the map stays usable while static objects are destroyed at exit.
  static auto* listeners = new std::map<int, std::shared_ptr<XamvoListener>>;
  return *listeners;
}

// Returns a shared pointer, so the listener stays alive for the caller even when another thread
// releases the handle right after the lock is dropped.
std::shared_ptr<XamvoListener> Find(int handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = Listeners().find(handle);
  return it == Listeners().end() ? nullptr : it->second;
}

// Building a std::string from a null pointer is undefined, so null becomes empty text here.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

int Xamvo_InitListener(int handle) {
  auto listener = std::make_shared<XamvoListener>(handle);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // For a handle in use emplace changes nothing, and the new listener is dropped without being
    // started.
    if (!Listeners().emplace(handle, listener).second) return 0;
  }
  // Runs after the lock is released, since g_lock is not recursive and Find takes it too.
  listener->Start();
  return 1;
}

int Xamvo_RegFriendListListener(int handle, XamvoPresenceCallback a, XamvoPresenceCallback b) {
  auto listener = Find(handle);
  if (!listener) return 0;
  // Both callbacks go over together; one cannot be set alone here.
  listener->SetPresenceCallbacks(a, b);
  return 1;
}

int Xamvo_RegIqRequestListener(int handle, XamvoIqAnswerCallback answer, XamvoIqRequestCallback a,
                               XamvoIqRequestCallback b) {
  auto listener = Find(handle);
  if (!listener) return 0;
  listener->SetIqCallbacks(answer, a, b);
  return 1;
}

int Xamvo_RegLoginListener(int handle, XamvoConnectedCallback connected,
                           XamvoDisconnectedCallback disconnected, XamvoProgressCallback progress,
                           XamvoThreadCallback threadStart, XamvoThreadCallback threadEnd) {
  auto listener = Find(handle);
  if (!listener) return 0;
  listener->SetLoginCallbacks(connected, disconnected, progress, threadStart, threadEnd);
  return 1;
}

int Xamvo_RegSessionListener(int handle, XamvoMessageCallback message) {
  auto listener = Find(handle);
  if (!listener) return 0;
  listener->SetMessageCallback(message);
  return 1;
}

int Xamvo_RegIqRequest(int handle, const char* xmlns) {
  auto listener = Find(handle);
  // A null or empty namespace is refused the same way as an unknown handle.
  if (!listener || !xmlns || !*xmlns) return 0;
  listener->AddRequestNamespace(xmlns);
  return 1;
}

int Xamvo_ReleaseListener(int handle) {
  std::shared_ptr<XamvoListener> listener;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Listeners().find(handle);
    if (it == Listeners().end()) return 0;
    // Taking the listener out under the lock lets only one of two simultaneous releases succeed;
    // the other gets 0.
    listener = std::move(it->second);
    Listeners().erase(it);
  }
  // Stop waits for the listener's thread, so holding g_lock here would deadlock with a callback on
  // that thread that calls Find. With the entry already erased, such a call gets no listener for
  // this handle.
  listener->Stop();
  return 1;
}

int Xamvo_Login(int handle, const char* jid, const char* server, const char* password, int port) {
  auto listener = Find(handle);
  // A result of 0 can mean an unknown handle as well as a login the listener did not start.
  return listener ? listener->Login(Text(jid), Text(server), Text(password), port) : 0;
}

int Xamvo_Logout(int handle) {
  auto listener = Find(handle);
  return listener ? listener->Logout() : 0;
}

int Xamvo_SendPresence(int handle, const char* xml) {
  auto listener = Find(handle);
  return listener ? listener->SendPresence(Text(xml)) : 0;
}

int Xamvo_SendMessageSession(int handle, const char* to, const char* thread, const char* type,
                             const char* subject, const char* body) {
  auto listener = Find(handle);
  return listener ? listener->SendMessageSession(Text(to), Text(thread), Text(type), Text(subject),
                                                 Text(body))
                  : 0;
}

int Xamvo_CloseMessageSession(int handle, const char* to) {
  auto listener = Find(handle);
  return listener ? listener->CloseMessageSession(Text(to)) : 0;
}

int Xamvo_CloseAllMessageSession(int handle) {
  auto listener = Find(handle);
  return listener ? listener->CloseAllMessageSessions() : 0;
}

int Xamvo_SendIq(int handle, const char* xml, int id) {
  auto listener = Find(handle);
  return listener ? listener->SendIq(Text(xml), id) : 0;
}

int Xamvo_SendXml(int handle, const char* xml) {
  auto listener = Find(handle);
  return listener ? listener->SendXml(Text(xml)) : 0;
}

int Xamvo_GetStreamError(int handle) {
  auto listener = Find(handle);
  // An unknown handle gives the same value as a listener without a stream error, so the two cannot
  // be told apart.
  return listener ? listener->StreamError() : gloox::StreamErrorUndefined;
}

int Xamvo_SetKeepAlive(int intervalMs) {
  // A negative interval counts as 0, which turns the keep-alive off: -5 is passed on as 0.
  SetXamvoKeepAliveMs(intervalMs < 0 ? 0 : intervalMs);
  return 1;
}

int Xamvo_SetTlsOptions(int policy, const char* caFile, const char* sha256Pin) {
  // The three settings are handed over as one set, a null file or pin as empty text.
  XamvoTlsOptions options;
  options.policy = policy;
  options.caFile = Text(caFile);
  options.sha256Pin = Text(sha256Pin);
  SetXamvoTlsOptions(options);
  return 1;
}

int Xamvo_SetLoginTlsPolicy(int handle, int policy) {
  // Accepts -1, 0, 1 and 2; a policy of 3 returns 0 before the handle is looked up.
  if (policy < -1 || policy > XAMVO_TLS_REQUIRED) return 0;
  auto listener = Find(handle);
  if (!listener) return 0;
  listener->SetTlsPolicy(policy);
  return 1;
}

int Xamvo_IsEncrypted(int handle) {
  auto listener = Find(handle);
  return listener && listener->IsEncrypted() ? 1 : 0;
}
