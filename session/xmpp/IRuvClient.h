#pragma once
// The program's only door to the XMPP server. Signals fire on the UI thread; every
// operation is called on the UI thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "platform/base/CString.h"

struct StanzaHeader;
class TiXmlElement;

// The usual time-out of a module request, in milliseconds.
constexpr int kIqTimeoutMs = 40000;

// Stream errors GetStreamError tells apart (gloox's StreamError values).
constexpr int kStreamErrorConflict = 2;  // the account logged in elsewhere
constexpr int kStreamErrorNotAuthorized = 12;
constexpr int kStreamErrorPolicyViolation = 13;

class IRuvClient {
 public:
  virtual ~IRuvClient() = default;

  // JID = user@server/uc. Non-zero: the login has started; the outcome arrives as
  // OnConnect or OnDisConnect. Without TLS (no STARTTLS offered, a failed handshake or
  // certificate) the login ends before authenticating, with code 14 or 13, unless
  // allowUnencrypted (a lab server the user named), which logs in without.
  virtual int Login(const CString& user, const CString& password, const CString& server, int port,
                    bool allowUnencrypted) = 0;
  virtual int Logout() = 0;
  virtual int SendPresence(const CString& xml) = 0;
  virtual void SendMessageSession(const CString& a, const CString& b, const CString& c,
                                  const CString& d, const CString& e) = 0;
  virtual void CloseMessageSession(const CString& text) = 0;
  virtual int CloseAllMessageSession() = 0;
  // The answer (an IqResult*) or a time-out with code -1 comes back to the delegate on
  // the UI thread; the context is deleted after it.
  virtual int SendIq(const CString& xml, const ResultDelegate& answer, AsyContext* context,
                     int timeoutMs) = 0;
  // The same for an answer that is a list of any length: of the elements named
  // itemName at nesting level itemLevel (the iq element is level 1) the answer keeps
  // the first keep, leaving the rest out before anything is parsed (IqResult's
  // DroppedItems counts them), and it is parsed on a thread of its own, so neither
  // the XMPP thread nor the UI thread waits for it.
  struct ListCap {
    int itemLevel = 0;
    const char* itemName = "";
    size_t keep = 0;
  };
  // Every client keeps to the cap: a list request that forgot it would be no bound.
  virtual int SendListIq(const CString& xml, const ListCap& cap, const ResultDelegate& answer,
                         AsyContext* context, int timeoutMs) = 0;
  // No time-out and no pending entry: the answer reaches only OnIqResult.
  virtual int SendIqRaw(const CString& xml, int id) = 0;
  virtual int SendXml(const CString& xml) = 0;
  virtual int GetStreamError() = 0;
  virtual int IsConnected() = 0;
  // Connected, over TLS.
  virtual int IsEncrypted() = 0;
  // Whether the signals now firing belong to a run of records handed over together
  // (then OnRunEnd follows once the run is through).
  virtual bool InDeliveryRun() const { return false; }

  Signal<CString> OnConnect;          // full JID
  Signal<int> OnDisConnect;           // the component's disconnect code
  Signal<int> OnReserved;             // declared by the interface, never raised
  Signal<const std::string*, int> OnIqResult;  // answer XML (UTF-8), IQ id
  Signal<const StanzaHeader*, const TiXmlElement*, const CString*> OnMsg;
  Signal<const CString*, const CString*, uint8_t, const CString*> OnPresence;
  Signal<const StanzaHeader*, const std::string*, int*> OnIqRequest;  // set *handled
  // A run of records that came in together has been delivered: what a listener held
  // back to handle them at once is due now.
  Signal<> OnRunEnd;
};
