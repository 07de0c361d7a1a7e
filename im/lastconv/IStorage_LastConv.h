#pragma once
// The recent conversations: one row per conversation with its latest message in
// short form, and the pinned conversations. UI thread only; OnChanged fires there
// after every successful write of rows.

#include <vector>

#include "core/module/Signal.h"
#include "im/lastconv/NormalRecord.h"
#include "platform/base/CString.h"
#include "session/records/ImMsg.h"

class IStorage_LastConv {
 public:
  static constexpr int kMaxRecent = 50;

  virtual ~IStorage_LastConv() = default;

  // Empties the list, then at most kMaxRecent rows: pinned first, newest first.
  virtual void LoadRecent(std::vector<NormalRecord>& out) = 0;
  // One row per message, in one transaction (the turn's shared one when it is open, else
  // committed before it returns); 1 on success.
  virtual int SetRecords(const std::vector<ImMsg>& msgs) = 0;
  virtual int SetMsgRecord(const ImMsg& msg) = 0;
  // The same for rows nothing waits for (receipts'), of conversations that have a row:
  // a removed one does not come back. They may wait a moment to share one commit with
  // the ones after them. They are written before any other call of the store
  // and before it closes or empties.
  virtual void SetRecordsLater(const std::vector<ImMsg>& msgs) { SetRecords(msgs); }
  // An older row never replaces a newer one of the same conversation.
  virtual int SetRecord(const NormalRecord& row) = 0;
  // The row goes; a pin stays.
  virtual void Delete(const CString& sessionId) = 0;
  virtual int SetTop(const CString& sessionId) = 0;
  virtual void UnsetTop(const CString& sessionId) = 0;
  // From the in-memory list of pins, also while the store is closed.
  virtual int IsTop(const CString& sessionId) = 0;

  Signal<> OnChanged;
};
