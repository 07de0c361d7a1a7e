/*
 * Plays sounds and carries a login connection through one hidden window. Signals of the XMPP
 * client are filtered by hostLogin_ or iqs_ and posted to the window; WindowProc later takes the
 * data back and calls the connect listener or UCAgentImpl. An IQ id stays in iqs_ from SendIq
 * until its answer or its timer is handled, and whichever is handled first removes it, so the
 * agent is told of one outcome and not both.
 */
#include "telephony/agent/OcxImpl.h"

#include <QFileInfo>

#include "core/config/IConfig.h"
#include "core/module/ModuleRegistry.h"
#include "platform/audio/AudioBackend.h"
#include "platform/base/TextConv.h"
#include "session/records/ServerInfo.h"
#include "session/xmpp/IRuvClient.h"
#include "telephony/agent/OcxListener.h"
#include "telephony/agent/UCAgentImpl.h"

namespace {
OcxImpl* g_host = nullptr;

QString ToQString(const CString& text) {
  return QString::fromUtf16(text.GetString(), text.GetLength());
}

// The index decides whether lParam is a pointer at all: a disconnect carries its plain code there,
// which must not be deleted. A new event with a CString payload has to be added here.
void FreeEvent(UINT, WPARAM index, LPARAM lParam) {
  if (index == OcxImpl::kEventLoginSuccess || index == OcxImpl::kEventNotice)
    delete reinterpret_cast<CString*>(lParam);
}
}  // namespace

OcxImpl* OcxImpl::Instance() {
  if (!g_host) {
    g_host = new OcxImpl;
    g_host->Create(u"OcxImpl");
  }
  return g_host;
}

OcxImpl* OcxImpl::Existing() { return g_host; }

void OcxImpl::DestroyInstance() {
  delete g_host;
  g_host = nullptr;
}

OcxImpl::~OcxImpl() {
  // client_ is set only together with the three subscriptions, so a non-null pointer means they
  // exist. They hold this object's address and must go before it does.
  if (client_) {
    client_->OnConnect.Disconnect(MakeDelegate(this, &OcxImpl::OnClientConnect));
    client_->OnDisConnect.Disconnect(MakeDelegate(this, &OcxImpl::OnClientDisconnect));
    client_->OnIqResult.Disconnect(MakeDelegate(this, &OcxImpl::OnClientIqResult));
  }
  DestroyWindow();
}

void OcxImpl::PlayLoop(const CString& path) {
  // StopLoop clears looping_, so it has to run before the flag is set.
  StopLoop();
  looping_ = true;
  ++loopStarts_;
  loopFile_ = path;
  const QString file = ToQString(path);
  if (file.isEmpty() || !QFileInfo::exists(file)) return;
  zalvo_audio::Backend* sound = zalvo_audio::LoadedBackend();
  if (!sound) return;
  loop_ = sound->NewMedia(file, true);
  loop_->Play();
}

void OcxImpl::StopLoop() {
  looping_ = false;
  if (loop_) loop_->Stop();
  loop_.reset();
}

void OcxImpl::PlayOnce(const CString& path) {
  const QString file = ToQString(path);
  // The checks come before the old sound is stopped, so a missing file leaves a one-shot sound
  // that is still playing alone.
  if (file.isEmpty() || !QFileInfo::exists(file)) return;
  zalvo_audio::Backend* sound = zalvo_audio::LoadedBackend();
  if (!sound) return;
  if (once_) once_->Stop();
  once_ = sound->NewMedia(file, false);
  once_->Play();
}

// ---- the XMPP connection of the older login sequence ---------------------------

IRuvClient* OcxImpl::Client() {
  // Returning the stored pointer keeps the handlers from being connected twice. While the module
  // is missing, client_ stays null and the next call looks again.
  if (client_) return client_;
  client_ = GetModule<IRuvClient>();
  if (client_) {
    client_->OnConnect.Connect(MakeDelegate(this, &OcxImpl::OnClientConnect));
    client_->OnDisConnect.Connect(MakeDelegate(this, &OcxImpl::OnClientDisconnect));
    client_->OnIqResult.Connect(MakeDelegate(this, &OcxImpl::OnClientIqResult));
  }
  return client_;
}

bool OcxImpl::Login(const CString& user, const CString& password, const CString& host, int port) {
  IRuvClient* client = Client();
  if (!client) return false;
  ++loginRequests_;
  lastLogin_ = HostPort{host, port};
  // Set before client->Login, because the connect and disconnect handlers ignore events while it
  // is false and would drop one raised during the call. It is taken back if the attempt does not
  // start.
  hostLogin_ = true;
  // The same rule as the session's login: without TLS only where the user allowed it.
  bool unencrypted = false;
  // Without a config module the flag stays false, so an unencrypted connection is not allowed.
  if (IConfig* config = GetModule<IConfig>())
    unencrypted = ServerInfo::ListNamesServer(
        GetUnencryptedXmppServerAddr(*config->GetServerConfig()), host, port);
  if (client->Login(user, password, host, port, unencrypted)) return true;
  hostLogin_ = false;
  return false;
}

bool OcxImpl::SendIq(const CString& xml, int id, UINT timeoutMs) {
  IRuvClient* client = Client();
  if (!client || !client->SendIqRaw(xml, id)) return false;
  // The IQ id doubles as the timer id, which is how WindowProc knows which IQ ran out. Any other
  // timer on this window would be taken for an IQ.
  iqs_.insert(id);
  SetTimer(static_cast<UINT_PTR>(id), timeoutMs);
  return true;
}

// Only the connection this host asked for is reported: the session module's own
// logins stay the session's.
void OcxImpl::OnClientConnect(CString fullJid) {
  if (!hostLogin_) return;
  // The message is handled after this signal has returned, so the text travels as a heap copy.
  // WindowProc takes ownership of it; if posting fails, it is deleted here.
  auto* text = new CString(fullJid);
  if (!PostMessage(kControlEvent, kEventLoginSuccess, reinterpret_cast<LPARAM>(text), FreeEvent))
    delete text;
}

void OcxImpl::OnClientDisconnect(int code) {
  if (!hostLogin_) return;
  // Cleared at once, so a later disconnect that belongs to the session's own login is not reported
  // as this host's.
  hostLogin_ = false;
  (void)PostMessage(kControlEvent, kEventDisconnect, static_cast<LPARAM>(code));
}

void OcxImpl::OnClientIqResult(const std::string* xml, int id) {
  // The id is only looked up here and stays in iqs_ until WindowProc handles the posted answer, so
  // the time-out can still win in between.
  if (!xml || !iqs_.count(id)) return;
  auto* answer = new IqAnswer{*xml, id};
  if (!PostMessage(kControlEvent, kEventIqResult, reinterpret_cast<LPARAM>(answer),
                   [](UINT, WPARAM, LPARAM p) { delete reinterpret_cast<IqAnswer*>(p); }))
    delete answer;
}

LRESULT OcxImpl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER) {
    const int id = static_cast<int>(wParam);
    // Window timers repeat, so it is stopped on its first tick. If the answer was handled before,
    // erase finds nothing and no time-out is reported.
    KillTimer(wParam);
    if (iqs_.erase(id)) UCAgentImpl::Instance()->OnIqTimeout(id);
    return 0;
  }
  if (msg != kControlEvent) return 0;
  switch (wParam) {
    case kEventLoginSuccess: {
      // Owning the payload before the listener check frees it even when no listener is set.
      std::unique_ptr<CString> jid(reinterpret_cast<CString*>(lParam));
      if (connect_) connect_->OnLoginSuccess(*jid);
      break;
    }
    case kEventDisconnect:
      if (connect_) connect_->OnDisconnect(static_cast<int>(lParam));
      break;
    case kEventNotice: {
      std::unique_ptr<CString> text(reinterpret_cast<CString*>(lParam));
      if (connect_) connect_->OnConnectNotice(*text);
      break;
    }
    case kEventIqResult: {
      std::unique_ptr<IqAnswer> answer(reinterpret_cast<IqAnswer*>(lParam));
      // An answer after the time-out was already reported as an error.
      if (!iqs_.erase(answer->id)) break;
      KillTimer(static_cast<UINT_PTR>(answer->id));
      UCAgentImpl::Instance()->OnIqResult(answer->id, Utf8ToCString(answer->xml));
      break;
    }
    default:
      break;
  }
  return 0;
}
