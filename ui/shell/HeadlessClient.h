#pragma once
// Drives the client without windows: logs in with the given account and reports
// each step of the session on standard output; with the messaging options it sends
// messages to another user once the login's data is prepared and prints what it
// receives. UI thread.

#include <Poco/LocalDateTime.h>

#include <QCommandLineParser>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/ImMsg.h"

class QTimer;

struct HeadlessOptions {
  CString user;
  CString password;
  CString servers;             // "host[:port];..." written to serverConfig.ini when given
  bool exitWhenReady = false;  // once the login's data is prepared and every send settled

  // Messaging.
  CString sendTo;              // user name or bare JID
  std::vector<CString> texts;  // sent in this order, count times
  int count = 1;
  bool printMessages = false;
  bool printClock = false;    // received lines carry the monotonic clock in nanoseconds
  bool markRead = false;      // each received conversation is marked read at once
  bool echo = false;          // each received message is answered with "re: " + its text
  int exitAfterMessages = 0;  // exit once this many messages were received (0: never)
  int receiptLimitMs = 0;     // shortened receipt time-out (0: the product's)
};

void AddHeadlessOptions(QCommandLineParser& parser);
HeadlessOptions ReadHeadlessOptions(const QCommandLineParser& parser);

class HeadlessClient {
 public:
  explicit HeadlessClient(HeadlessOptions options);
  ~HeadlessClient();
  void Start();

 private:
  struct Outstanding {
    CString sessionId;
    CString id;
    Poco::LocalDateTime sentAt;
  };

  void OnLogin();
  void OnLoginFail(int code);
  void OnLogout(int reason);
  void OnConnect();
  void OnDisConnect(int reason);
  void OnDataPrepared(int graph, int value);
  void OnMessageReceived(const ImMsg& msg);
  void OnSendFailed(const ImMsg& msg);
  void OnMessagesProcessed(const std::vector<std::pair<CString, int>>& list);
  void SendAll();
  void Send(const CString& sessionId, const CString& text);
  void CheckDelivered();
  void ExitWhenDone();
  bool HasIm() const;
  CString PeerJid(const CString& user) const;
  void Print(const CString& line);

  HeadlessOptions options_;
  bool ready_ = false;
  int received_ = 0;
  std::vector<Outstanding> outstanding_;
  std::unique_ptr<QTimer> deliveryPoll_;
};
