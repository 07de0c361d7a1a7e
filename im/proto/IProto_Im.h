#pragma once
// The XMPP side of the IM module: sends chat messages and keeps each pending until
// the server's delivery receipt, reads incoming chat stanzas, relays read markers,
// fetches archived messages and asks for offline messages. UI thread only; its
// signals fire on the UI thread.

#include <Poco/LocalDateTime.h>

#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "platform/base/CString.h"
#include "session/records/ImMsg.h"

// The answer to IProto_Im::SendMsg.
struct SendResult {
  int Code = -1;             // 0 the server's receipt arrived, -1 none in time
  Poco::LocalDateTime Time;  // the receipt's time stamp, or the local time of the time-out
  ImMsg Msg;                 // the message as sent
};

// One message of an archive answer.
struct ArchivedMessage {
  int IsProcessed = 1;  // 0 only when the server says "false": not yet read
  ImMsg Msg;
};

// What the callback of an archive query gets (as ArchiveResult*).
struct ArchiveResult {
  int Code = -1;  // 0 the server answered with its list; -1 an error or the time-out
  std::vector<ArchivedMessage> Messages;  // empty unless Code is 0
  int Entries = 0;  // archive elements in the answer, the unreadable ones too (for paging)
  // Each archive element's server time in order, the unreadable ones too (for paging);
  // MinLocalDateTime() where it has none.
  std::vector<Poco::LocalDateTime> EntryTimes;
};

struct ArchiveQuery {
  Poco::LocalDateTime StartTime;
  Poco::LocalDateTime EndTime;  // NoEnd() (or the current time at the call): no end
  CString With;                 // empty: every conversation
  int IsAsc = 0;
  int StartIndex = 0;
  int MaxNumber = 0;
  int Direction = 0;  // 1 inbound only, 2 outbound only, anything else both
  int OnlyUnprocessed = 0;
  ResultDelegate Callback;
  AsyContext* Context = nullptr;  // owned by the protocol layer once passed

  static Poco::LocalDateTime NoEnd();
};

struct HistoryQuery {
  Poco::LocalDateTime Start;
  Poco::LocalDateTime End;
  CString With;
};

class IProto_Im {
 public:
  enum Direction { kInbound = 1, kOutbound = 2, kBothDirections = 3 };

  virtual ~IProto_Im() = default;

  virtual void QueryHistory(const HistoryQuery& query) = 0;  // does nothing
  // The callbacks of both archive queries get an ArchiveResult*.
  virtual void QueryArchivesById(const std::vector<CString>& ids, const ResultDelegate& callback,
                                 AsyContext* context) = 0;
  virtual void QueryArchive(const ArchiveQuery& query) = 0;
  // 1 when handed to the XMPP client; 0 when a message with the same Id is pending
  // (nothing sent, callback not kept, the caller keeps the context). The callback
  // later gets a SendResult*.
  virtual int SendMsg(const ImMsg& msg, const ResultDelegate& callback, AsyContext* context) = 0;
  // A "processed" (read) marker to the message service.
  virtual void SendProcessed(const std::vector<CString>& msgIds,
                             const std::vector<CString>& withs) = 0;
  virtual void RequestOffline() = 0;

  // The user read messages elsewhere: (message ids, conversation JIDs, the one
  // conversation the ids lie in, or empty when they may lie in any: a peer speaks only
  // for its own conversation, the server for all).
  Signal<const std::vector<CString>&, const std::vector<CString>&, const CString&> Processed;
  Signal<const ImMsg&> MessageReceived;
  // Whether a message received now comes in a run of stanzas that came in together;
  // ReceivedDue then follows before anything else of the run is told, at its end at the
  // latest, so a listener may hold the run's messages and handle them at once.
  virtual bool InReceiveRun() const { return false; }
  Signal<> ReceivedDue;
};
