#pragma once
// The control host: a hidden window that plays the ring tone in a loop until stopped
// and one-shot sounds (the call tip), and carries the login module's older XMPP
// sequence: it logs the XMPP client in to a given server on request and raises the
// connection's events back to its connect listener, and sends that sequence's IQs,
// handing their answers (or a time-out on its window's timer) to the UC agent. The
// events are posted to its window (WM_USER+1, the event index in wParam), so a
// listener never runs inside the XMPP client's own signal. A missing or empty sound
// file plays nothing, but the loop still counts as running until StopLoop. UI thread.

#include <memory>
#include <set>
#include <string>

#include "core/util/HostPortList.h"
#include "platform/base/CString.h"
#include "platform/base/MessageWnd.h"

namespace zalvo_audio {
class Sound;
}
class IRuvClient;
class OcxListener_Connect;

class OcxImpl : public MessageWnd {
 public:
  static constexpr UINT kControlEvent = WM_USER + 1;
  enum EventIndex { kEventLoginSuccess = 0, kEventDisconnect = 1, kEventNotice = 2, kEventIqResult = 9 };

  // Creates the host and its hidden window on first use.
  static OcxImpl* Instance();
  static OcxImpl* Existing();
  static void DestroyInstance();
  ~OcxImpl() override;

  void PlayLoop(const CString& path);
  void StopLoop();
  void PlayOnce(const CString& path);
  bool IsLooping() const { return looping_; }
  const CString& LoopFile() const { return loopFile_; }
  int LoopStarts() const { return loopStarts_; }

  void SetConnectListener(OcxListener_Connect* listener) { connect_ = listener; }
  OcxListener_Connect* ConnectListener() const { return connect_; }
  // Logs the XMPP client in as user@host/uc to host:port. True when the attempt
  // started; its outcome comes back as OnLoginSuccess or OnDisconnect, and so does the
  // end of the connection it made.
  bool Login(const CString& user, const CString& password, const CString& host, int port);
  // Sends an IQ under the id; the answer goes to UCAgentImpl::OnIqResult, or
  // UCAgentImpl::OnIqTimeout when none came within timeoutMs.
  bool SendIq(const CString& xml, int id, UINT timeoutMs);
  int LoginRequests() const { return loginRequests_; }
  const HostPort& LastLogin() const { return lastLogin_; }

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  struct IqAnswer {
    std::string xml;
    int id = 0;
  };
  OcxImpl() = default;
  IRuvClient* Client();
  void OnClientConnect(CString fullJid);
  void OnClientDisconnect(int code);
  void OnClientIqResult(const std::string* xml, int id);

  bool looping_ = false;
  int loopStarts_ = 0;
  CString loopFile_;
  std::unique_ptr<zalvo_audio::Sound> loop_;
  std::unique_ptr<zalvo_audio::Sound> once_;

  OcxListener_Connect* connect_ = nullptr;
  IRuvClient* client_ = nullptr;  // subscribed to from the first login or IQ
  bool hostLogin_ = false;        // a connection asked for by Login is up or being made
  std::set<int> iqs_;             // ids of the IQs waiting for an answer
  int loginRequests_ = 0;
  HostPort lastLogin_;
};
