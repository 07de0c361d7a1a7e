#pragma once
// Drives the client without windows: logs in with the given account and reports
// each step of the session on standard output; with the messaging options it sends
// messages to another user once the login's data is prepared and prints what it
// receives. UI thread.

#include <Poco/LocalDateTime.h>

#include <QCommandLineParser>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "core/timer/ITimer.h"
#include "platform/base/CString.h"
#include "org/group/ChatRoomRecords.h"
#include "session/records/ImMsg.h"
#include "session/records/PublicAccountInfo.h"
#include "ui/shell/HeadlessConference.h"
#include "ui/shell/HeadlessSchedules.h"
#include "ui/shell/HeadlessFiles.h"

class QTimer;

struct HeadlessOptions {
  CString user;
  CString password;
  CString servers;             // "host[:port];..." written to serverConfig.ini when given
  CString unencryptedServers;  // of those, the ones logged in to without TLS (lab servers)
  bool exitWhenReady = false;  // once the login's data is prepared and every send settled

  // Messaging.
  CString sendTo;              // user name or bare JID
  std::vector<CString> texts;  // sent in this order, count times
  int count = 1;
  int sendEveryMs = 0;         // one message each interval instead of all at once
  bool printMessages = false;
  bool printClock = false;    // received lines carry the monotonic clock in nanoseconds
  bool markRead = false;      // each received conversation is marked read at once
  bool echo = false;          // each received message is answered with "re: " + its text
  int exitAfterMessages = 0;  // exit once this many messages were received (0: never)
  int receiptLimitMs = 0;     // shortened receipt time-out (0: the product's)
  int fileRequestLimitMs = 0;  // shortened time-out of file requests and offers (0: the product's)

  // Chat rooms and presence.
  CString createRoom;                 // subject of a room to create once ready
  int createRoomWaitMs = 45000;       // for the room service's answer and the room's push
  std::vector<CString> invite;        // user names or JIDs invited into it
  CString room;                       // a room JID to post to once ready
  std::vector<CString> roomTexts;     // posted to the created room (or to `room`)
  CString roomReply;                  // posted once into each room a message arrives from
  bool printRooms = false;            // room pushes
  bool printPresence = false;         // presence changes
  std::vector<CString> watch;         // users whose presence is asked for once ready
  bool printPublic = false;           // public accounts and their pushes
  std::vector<CString> search;        // keys looked up as the main window's search box does
  int reconnectMs = 30000;    // wait before reconnecting after a lost connection
  int keepAliveMs = 0;        // shortened keep-alive interval (0: the product's)

  HeadlessConferenceOptions conference;  // --conference, --join-conferences
  HeadlessScheduleOptions schedules;     // --print-schedules, --schedule-*
  HeadlessFileOptions files;  // file transfers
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
  void ConnectRoomsAndPresence();
  void OnRoomCreated(CString op, const GroupInfo* room);
  void OnCreateRoomAnswer(int code, CString condition);
  void RoomNotMade(const CString& error);
  void OnRoomUpdated(ChatRoomUpdateEvent* event);
  void OnRoomRemoved(CString op, CString roomJid);
  void OnRoomDissolved(const ChatRoomEvent* event);
  void OnPresence(CString jid, CString resource, CString show);
  void OnPublicCreated(PublicAccountInfo account);
  void OnPublicDeleted(CString jid);
  void StartRoomsAndPresence();
  void PrintRoom(const char16_t* what, const CString& jid, const CString& by);
  void OnStoreSetAside(const CString& file, const CString& aside);
  void OnStoreNotOpen(const CString& file, const CString& error);
  void OnStoreFailed(int code);
  void OnReconnectTimer(AsyContext* context, const TimerInfo* info);
  void ShowStoredFailures();
  void SendAll();
  void Send(const CString& sessionId, const CString& text);
  // Waits for the message's receipt (or its failure) before an exit.
  void Track(const ImMsg& msg);
  void CheckDelivered();
  void ExitWhenDone();
  bool HasIm() const;
  CString PeerJid(const CString& user) const;
  void Print(const CString& line);

  HeadlessOptions options_;
  bool ready_ = false;
  bool failuresShown_ = false;
  uint32_t reconnectTimer_ = 0;
  int received_ = 0;
  std::vector<Outstanding> outstanding_;
  std::deque<CString> toSend_;  // paced texts not sent yet
  std::unique_ptr<QTimer> pacer_;
  std::unique_ptr<QTimer> deliveryPoll_;
  std::vector<CString> repliedRooms_;
  bool roomPending_ = false;  // the room asked for is neither made nor refused yet
  std::unique_ptr<QTimer> roomWait_;
  std::unique_ptr<HeadlessConference> conference_;
  std::unique_ptr<HeadlessSchedules> schedules_;
  std::unique_ptr<HeadlessFiles> files_;
};
