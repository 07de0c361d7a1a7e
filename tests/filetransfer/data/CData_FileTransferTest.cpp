// Transfer records in memory and the transfer store, on a real SQLite file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/sqlite/CppSQLite3DB.h"
#include "core/text/LocalDateTimes.h"
#include "filetransfer/data/CData_FileTransfer.h"
#include "filetransfer/store/CStorage_FileTransfer.h"
#include "platform/base/TextConv.h"

namespace {

// Exercises transfer records held in memory together with the SQLite file that keeps some of them
// between runs. Most tests use a fixture that opens a fresh database in a temporary folder,
// attaches it to the record holder and sets the user's own address, from which a record's
// direction is worked out. Changes go in through the record holder and are read back both from
// memory and straight from the store. The last test drives the store alone, including a table that
// lacks a direction column. The temporary folder is made on construction and deleted with its
// contents on destruction.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zalvo-ftdb-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The apostrophe in the name is deliberate: a name pasted unescaped into an SQL statement would
// end the text early. Size, state and XMPP id keep their defaults, which later tests rely on.
TransferItem Record(const CString& id, int type) {
  TransferItem item;
  item.Id = id;
  item.Name = u"a'b.txt";
  item.Type = type;
  item.Receiver = u"bob@zalvo";
  return item;
}

// Members are destroyed in reverse order, so the records go first, then the store, and the folder
// is deleted last, after the database in it is no longer in use.
class CData_FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store_.OpenFile(CString(dir_.File("FileTransfer.db")), u"me@zalvo"), 1);
    data_.UseStore(&store_);
    data_.SetOwnBareJidForTests(u"me@zalvo");
  }
  TempDir dir_;
  CStorage_FileTransfer store_;
  CData_FileTransfer data_;
};

// Set returns 1 when it adds a record and 0 when the id is already there. An update carries over
// state, result and download count, while name and size stay as first set.
TEST_F(CData_FileTransferTest, Set_ExistingIdChangesOnlyStateFields) {
  TransferIter it;
  ASSERT_EQ(data_.Set(Record(u"x", kTypeOffline), it, 0), 1);
  TransferItem change = Record(u"x", kTypeOffline);
  change.Name = u"other";
  change.Size = 99;
  change.State = 4;
  change.Result = 1;
  change.Direction = 2;
  change.DownloadCount = 3;
  change.FilePath = u"/new/";
  EXPECT_EQ(data_.Set(change, it, 0), 0);
  EXPECT_EQ(it->second.Name, CString(u"a'b.txt"));
  EXPECT_EQ(it->second.Size, 0);
  EXPECT_EQ(it->second.State, 4);
  EXPECT_EQ(it->second.Result, 1);
  EXPECT_EQ(it->second.DownloadCount, 3);
  EXPECT_TRUE(it->second.FilePath.IsEmpty());
  // The last argument decides about the path: with 0 the new FilePath was ignored above, with 1 it
  // is taken over.
  EXPECT_EQ(data_.Set(change, it, 1), 0);
  EXPECT_EQ(it->second.FilePath, CString(u"/new/"));
  TransferItem stored;
  ASSERT_EQ(store_.Get(u"x", stored), 1);
  EXPECT_EQ(stored.State, 4);
  EXPECT_EQ(stored.Name, CString(u"a'b.txt"));
}

// Each type number is used as its own id, so a row found in the store shows directly which type
// was written: 1, 3 and 5 are, while 0, 2, 4 and 6 stay in memory.
TEST_F(CData_FileTransferTest, Set_OnlyStoredKindsReachTheStore) {
  for (int type = 0; type <= 6; ++type) {
    TransferIter it;
    const CString id = CString(std::to_string(type));
    data_.Set(Record(id, type), it, 0);
    TransferItem stored;
    EXPECT_EQ(store_.Get(id, stored), (type == 1 || type == 3 || type == 5) ? 1 : 0) << type;
  }
  std::vector<TransferItem> many = {Record(u"m0", kTypeDownload), Record(u"", kTypeOnline)};
  data_.SetMany(many);
  // SetMany writes the generated id back into the caller's vector, so the caller can find its
  // record afterwards.
  EXPECT_EQ(many[1].Id.GetLength(), 36);
  std::vector<TransferItem> rows;
  ASSERT_EQ(store_.GetAll(rows), 1);
  EXPECT_EQ(rows.size(), 5u);  // 1, 3, 5 and both of SetMany
}

// The 36 characters are a GUID's 32 hex digits and 4 hyphens, in upper case. The key is copied
// before MakeUpper because a map's keys cannot be changed in place.
TEST_F(CData_FileTransferTest, Set_EmptyIdGetsGuid) {
  TransferIter it;
  data_.Set(Record(u"", kTypeTemp), it, 0);
  EXPECT_EQ(it->first.GetLength(), 36);
  EXPECT_EQ(it->first, CString(it->first).MakeUpper());
}

// Both rows are put into the store behind the record holder's back. Loading then adds the id that
// memory lacks and leaves the one it has, so a live transfer is not overwritten by its older row.
TEST_F(CData_FileTransferTest, LoadStored_KeepsRecordAlreadyInMemory) {
  TransferItem row = Record(u"same", kTypeOffline);
  row.Name = u"stored";
  ASSERT_EQ(store_.Set(row), 1);
  ASSERT_EQ(store_.Set(Record(u"only-stored", kTypeOffline)), 1);
  TransferItem memory = Record(u"same", kTypeDownload);
  memory.Name = u"memory";
  TransferIter it;
  data_.Set(memory, it, 0);
  data_.LoadStored();
  EXPECT_EQ(data_.GetAll().at(u"same").Name, CString(u"memory"));
  EXPECT_EQ(data_.GetAll().count(u"only-stored"), 1u);
}

TEST_F(CData_FileTransferTest, Forget_NextUsersStoreNeverReceivesPreviousRecords) {
  TransferIter it;
  data_.Set(Record(u"first-user", kTypeOffline), it, 0);
  data_.Forget();  // logout
  CStorage_FileTransfer next;
  ASSERT_EQ(next.OpenFile(CString(dir_.File("Next.db")), u"next@zalvo"), 1);
  data_.UseStore(&next);
  TransferItem change = Record(u"first-user", kTypeOffline);
  change.Result = 1;
  // The return value shows that Forget emptied the memory: had the first user's record remained,
  // the same id would have given 0.
  EXPECT_EQ(data_.Set(change, it, 0), 1);  // a new record, not an update of the old one
  std::vector<TransferItem> rows;
  next.GetAll(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Result, 1);
  EXPECT_EQ(data_.GetAll().size(), 1u);
}

// A record without an XMPP id holds empty text there, so a plain comparison would match it to an
// empty search. The lookup has to turn empty text away first.
TEST_F(CData_FileTransferTest, FindByXmppId_EmptyTextFindsNothing) {
  TransferIter it;
  data_.Set(Record(u"no-xmpp", kTypeDownload), it, 0);
  EXPECT_EQ(data_.FindByXmppId(u"", it), 0);
  TransferItem withId = Record(u"with", kTypeDownload);
  withId.XmppId = u"srv-1";
  data_.Set(withId, it, 0);
  ASSERT_EQ(data_.FindByXmppId(u"srv-1", it), 1);
  EXPECT_EQ(it->first, CString(u"with"));
}

struct OfflineCase {
  const char16_t* receiver;
  const char16_t* op;
  int direction;
};

// Direction 1 is incoming and 2 outgoing. A file addressed to the own account is incoming; one
// sent to bob is outgoing when the operator is the own account with resource "uc" or with none,
// but incoming when it is "me@zalvo/phone".
TEST_F(CData_FileTransferTest, FromOfflineFile_DirectionByReceiverAndOperator) {
  const OfflineCase cases[] = {
      {u"me@zalvo/uc", u"bob@zalvo/pc", 1},
      {u"bob@zalvo", u"me@zalvo/phone", 1},
      {u"bob@zalvo", u"me@zalvo/uc", 2},
      {u"bob@zalvo", u"me@zalvo", 2},
  };
  for (const OfflineCase& c : cases) {
    OfflineFileInfo file;
    file.Id = u"f";
    file.Receiver = c.receiver;
    file.Operator = c.op;
    file.Status = 8;
    TransferItem record;
    data_.FromOfflineFile(record, file);
    EXPECT_EQ(record.Direction, c.direction) << CString(c.receiver).str().size();
    EXPECT_EQ(record.Type, kTypeOffline);
    EXPECT_EQ(record.State, 8);
    EXPECT_EQ(record.XmppId, CString(u"f"));
  }
}

// The room goes into GroupId, while Receiver becomes the own address, so a room file counts as
// incoming whether it is processed or not.
TEST_F(CData_FileTransferTest, FromChatRoomFile_ProcessedGivesState16) {
  for (int processed : {0, 1}) {
    ChatRoomFileInfo file;
    file.Id = u"c";
    file.IsProcessed = processed;
    file.ChatRoom = u"room@riduzezezozo.zalvo";
    TransferItem record;
    data_.FromChatRoomFile(record, file);
    EXPECT_EQ(record.State, processed ? 16 : 1);
    EXPECT_EQ(record.GroupId, CString(u"room@riduzezezozo.zalvo"));
    EXPECT_EQ(record.Receiver, CString(u"me@zalvo"));
    EXPECT_EQ(record.Direction, 1);
  }
}

// The split falls after the last slash, which stays with the folder: FilePath and Name joined
// without a separator give the path back.
TEST_F(CData_FileTransferTest, CreateDownloadRecord_SplitsPathAndIsIncoming) {
  TransferIter it = data_.CreateDownloadRecord(u"/tmp/x/file.bin", u"http://h/f", u"u");
  EXPECT_EQ(it->second.FilePath, CString(u"/tmp/x/"));
  EXPECT_EQ(it->second.Name, CString(u"file.bin"));
  EXPECT_EQ(it->second.Direction, 1);
  EXPECT_EQ(it->second.Receiver, CString(u"me@zalvo"));
  EXPECT_EQ(it->second.Type, kTypeDownload);
}

// The record's name is the file's own: a name without a dot, one ending in a dot and
// one with several dots come back as they are (a name without a dot was given a dot of
// its own, and the upload then looked for a file of that name).
TEST_F(CData_FileTransferTest, RecordsFromAPath_KeepTheFilesOwnName) {
  for (const char16_t* name : {u"file.bin", u"Makefile", u"ends.", u"a.b.c", u".hidden", u"a b=c"}) {
    const CString path = CString(u"/tmp/x/") + name;
    const std::string shown = CStringToUtf8(path.view());
    const TransferItem& sent = data_.CreateSendRecord(path, u"bob@zalvo", kTypeOffline)->second;
    EXPECT_EQ(sent.Name, CString(name)) << shown;
    EXPECT_EQ(sent.FilePath + sent.Name, path) << shown;
    const TransferItem& uploaded = data_.CreateUploadRecordFromPath(path, u"", kTypeOffline, u"")->second;
    EXPECT_EQ(uploaded.Name, CString(name)) << shown;
    EXPECT_EQ(data_.CreateDownloadRecord(path, u"http://h/f", u"u")->second.Name, CString(name)) << shown;
  }
}

// The store is used while closed, then on an older table, then with odd values. While it is
// closed, calls return 0 rather than fail harder.
TEST(CStorage_FileTransferTest, Store_ClosedOldAndOddRows) {
  TempDir dir;
  CStorage_FileTransfer store;
  TransferItem item = Record(u"it's", kTypeOffline);
  EXPECT_EQ(store.Set(item), 0);  // closed
  {
    // The inner block ends this handle's life before the store opens the same file.
    CppSQLite3DB old;
    old.open(CString(dir.File("old.db")).GetString());
    old.execDML(
        u"CREATE TABLE FileTransfer(Id TEXT PRIMARY KEY, Name TEXT, Sender TEXT, Receiver TEXT, "
        u"Url TEXT, FilePath TEXT, GroupId TEXT, XmppId TEXT, Type INT, State INT, Stage INT, "
        u"Result INT, UIState INT, CompleteSize INT, DownloadCount INT, Size INT, CreateDate INT)");
    old.execDML(
        u"INSERT INTO FileTransfer(Id, Receiver, CreateDate) VALUES('in', 'me@zalvo/uc', -5)");
    old.execDML(
        u"INSERT INTO FileTransfer(Id, Receiver, CreateDate) VALUES('out', 'bob@zalvo', 0)");
  }
  ASSERT_EQ(store.OpenFile(CString(dir.File("old.db")), u"me@zalvo"), 1);
  TransferItem in, out;
  ASSERT_EQ(store.Get(u"in", in), 1);
  ASSERT_EQ(store.Get(u"out", out), 1);
  // The old table has no Direction column, so opening it has to supply one from Receiver:
  // "me@zalvo/uc" gives 1 and "bob@zalvo" gives 2. The negative date reads back as 0.
  EXPECT_EQ(in.Direction, 1);
  EXPECT_EQ(out.Direction, 2);
  EXPECT_EQ(LocalDateTimeToTimestamp(in.CreateDate), 0);
  // Both sizes need 64 bits. Cut to 32 bits, 5 GiB would come back as 1 GiB, and 4 GiB + 1 as 1.
  item.Size = int64_t{5} << 30;
  item.CompleteSize = (int64_t{4} << 30) + 1;
  ASSERT_EQ(store.Set(item), 1);
  // Unlike Set on the records in memory, the store's Set replaces the whole row, name included,
  // and adds no second one.
  item.Name = u"second";
  ASSERT_EQ(store.Set(item), 1);
  TransferItem back;
  ASSERT_EQ(store.Get(u"it's", back), 1);
  EXPECT_EQ(back.Name, CString(u"second"));
  EXPECT_EQ(back.Size, int64_t{5} << 30);
  EXPECT_EQ(back.CompleteSize, (int64_t{4} << 30) + 1);
  std::vector<TransferItem> rows;
  store.GetAll(rows);
  EXPECT_EQ(rows.size(), 3u);
  store.Close();
  EXPECT_EQ(store.Get(u"it's", back), 0);
}

}  // namespace
