#pragma once
// The chat history: one table per conversation (named by its session id) in the
// user's "ImMsg.db", and the local facts of message items. May be called from the
// UI thread and from worker threads. Every operation does nothing, or returns 0 or
// an empty list, while the store is closed or when the session id is not one a
// conversation can have. Out lists are emptied first. Paged reads take a negative
// offset as 0 and read nothing for a count of 0 or less.

#include <Poco/LocalDateTime.h>

#include <set>
#include <utility>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/ImMsg.h"

class IStorage_Im {
 public:
  virtual ~IStorage_Im() = default;

  // Messages of one conversation whose text contains `text`, newest first.
  virtual void SearchTextPage(const CString& text, std::vector<ImMsg>& out,
                              const CString& sessionId, int offset, int count) = 0;
  // Messages of all conversations whose text contains `text`, at most count.
  virtual void SearchText(const CString& text, std::vector<ImMsg>& out, int count) = 0;
  // As GetPage, only messages holding an item of the type ("File" also finds
  // "MsgFile").
  virtual void GetPageByType(const CString& sessionId, const Poco::LocalDateTime& time,
                             std::vector<ImMsg>& out, const CString& itemType, int offset,
                             int count, int before) = 0;
  // before != 0: messages at or before the time, newest first; else at or after
  // it, oldest first; `offset` rows skipped, at most `count` returned. Messages of one
  // time come in the order they were stored, newest first backwards.
  virtual void GetPage(const CString& sessionId, const Poco::LocalDateTime& time,
                       std::vector<ImMsg>& out, int offset, int count, int before) = 0;
  // Stores a batch in one transaction; messages already stored are rewritten only
  // when updateExisting is set. 1 when the batch is stored (or had nothing to store),
  // 0 when it is not (closed store, or an SQLite error such as a full disk).
  virtual int SaveList(const std::vector<ImMsg>& msgs, int updateExisting) = 0;
  // For updateExisting: a stored message is rewritten only by a copy of itself (the
  // same sender, text and kinds of item), as a received copy may be; another message
  // that reuses its id (another sender's, or another text) leaves it as it is.
  static constexpr int kRewriteSameMessage = 2;
  // As SaveList, in the same transaction noting in `fresh` the (session id, id) of each
  // message the store did not hold before (also of those no conversation can hold),
  // and in `others` (when given) that of each one left out under kRewriteSameMessage
  // because another message holds its id.
  virtual int SaveListNoting(const std::vector<ImMsg>& msgs, int updateExisting,
                             std::set<std::pair<CString, CString>>& fresh,
                             std::set<std::pair<CString, CString>>* others = nullptr) = 0;
  // The SQLite result code of the last operation that failed (SQLITE_FULL for a full
  // disk); 0 when none has, or when it failed because the store is not open.
  virtual int LastErrorCode() = 0;
  // Ids of messages that have a LocalInfo row of the key with an empty item id.
  virtual void GetLocalInfoMsgIds(const CString& key, std::vector<CString>& out) = 0;
  // The message of that id in whichever conversation holds it; 1 when found.
  virtual int FindById(const CString& msgId, ImMsg& out) = 0;
  // Stores one message, replacing the stored one of the same id.
  virtual void Set(const ImMsg& msg) = 0;
  // Replaces the stored message of the same id; one no longer stored (deleted, or its
  // conversation emptied, while something about it was on its way) stays away.
  virtual void Rewrite(const ImMsg& msg) = 0;
  // 1 when found and read.
  virtual int Get(const CString& sessionId, const CString& msgId, ImMsg& out) = 0;
  virtual void Delete(const CString& sessionId, const CString& msgId) = 0;
  virtual void DropSession(const CString& sessionId) = 0;
  virtual void SetLocalInfo(const CString& msgId, const CString& itemId, const CString& key,
                            const CString& value) = 0;
  // 1 when present.
  virtual int GetLocalInfo(const CString& msgId, const CString& itemId, const CString& key,
                           CString& value) = 0;
  virtual void DeleteLocalInfoOfMsg(const CString& msgId) = 0;
  virtual void DeleteLocalInfo(const CString& msgId, const CString& itemId, const CString& key) = 0;
  // Set and the message's own LocalInfo rows (empty item id) set and removed, in one
  // commit: the message is never stored without the notes that go with it.
  virtual void SetWithLocalInfo(const ImMsg& msg,
                                const std::vector<std::pair<CString, CString>>& setKeys,
                                const std::vector<CString>& removeKeys) {
    for (const auto& [key, value] : setKeys) SetLocalInfo(msg.Id, CString(), key, value);
    Set(msg);
    for (const CString& key : removeKeys) DeleteLocalInfo(msg.Id, CString(), key);
  }
  // The same for a burst of such writes (a receipt's): on the UI thread the commit may
  // wait for the end of the thread's present turn, shared with the writes that follow,
  // and comes before any other call on the store answers. Reads of the calling thread
  // see the write at once.
  virtual void SetWithLocalInfoSoon(const ImMsg& msg,
                                    const std::vector<std::pair<CString, CString>>& setKeys,
                                    const std::vector<CString>& removeKeys) {
    SetWithLocalInfo(msg, setKeys, removeKeys);
  }
  // The same for a write that nothing waits for (a receipt's), of a message that is
  // stored: one deleted meanwhile is not written back, nor are its notes. On the UI
  // thread it may wait a moment, to share one commit with the writes that come
  // meanwhile (at the latest the commit that ends a turn). It is made before the store
  // closes and before any other call of the UI thread is answered, except writes of
  // other messages (Set..., SaveList...). Writes of the turn that still wait to be
  // committed (SetWithLocalInfoSoon) are committed first.
  virtual void SetWithLocalInfoLater(const ImMsg& msg,
                                     const std::vector<std::pair<CString, CString>>& setKeys,
                                     const std::vector<CString>& removeKeys) {
    SetWithLocalInfoSoon(msg, setKeys, removeKeys);
  }
  // Drops every conversation and empties LocalInfo.
  // Rows with that id: 0 or 1.
  virtual int Exists(const CString& sessionId, const CString& msgId) = 0;
  // Every message of the conversation holding an item of the type, newest first.
  virtual void GetFiles(const CString& sessionId, const CString& itemType,
                        std::vector<ImMsg>& out) = 0;
};
