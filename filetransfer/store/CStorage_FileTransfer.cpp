/*
 * Stores transfer records in a single SQLite table, one row per Id. OpenFile, directly or through
 * Open, has to succeed first: it opens the file, creates or widens the table and sets open_,
 * without which reads and writes give up at once. Writes delete the old row and insert a new one
 * within a transaction, and reads turn each row back into an item. SQL errors are logged here and
 * reach the caller at most as a 0.
 */
#include "filetransfer/store/CStorage_FileTransfer.h"

#include "core/log/LogSqlError.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/CppSQLite3Exception.h"
#include "core/sqlite/CppSQLite3Query.h"
#include "core/sqlite/CppSQLite3Statement.h"
#include "core/sqlite/IDbManager.h"
#include "core/sqlite/StoreFileCheck.h"
#include "core/text/LocalDateTimes.h"
#include "session/usersession/IData_UserSession.h"

namespace {

// Insert names no columns, so the order here must match its 19 values. Direction and UserData have
// to stay last: ALTER TABLE appends columns, and an upgraded table must end up in the same order
// as a new one.
constexpr const char16_t* kCreate =
    u"CREATE TABLE FileTransfer(Id TEXT PRIMARY KEY, Name TEXT, Sender TEXT, Receiver TEXT, "
    u"Url TEXT, FilePath TEXT, GroupId TEXT, XmppId TEXT, Type INT, State INT, Stage INT, "
    u"Result INT, UIState INT, CompleteSize INT, DownloadCount INT, Size INT, CreateDate INT, "
    u"Direction INT, UserData TEXT)";

// Rolls back unless committed.
class Transaction {
 public:
  // If BEGIN throws, the object was never built, so its destructor does not run and nothing is
  // rolled back.
  explicit Transaction(CppSQLite3DB& db) : db_(db) { db_.execDML(u"BEGIN"); }
  ~Transaction() {
    if (done_) return;
    // The destructor may run while another exception is unwinding; one escaping from here would
    // end the program.
    try {
      db_.execDML(u"ROLLBACK");
    } catch (const CppSQLite3Exception& error) {
      LogSqlError(error);
    }
  }
  void Commit() {
    db_.execDML(u"COMMIT");
    // Set only after COMMIT succeeded, so a failed commit is still rolled back.
    done_ = true;
  }

 private:
  CppSQLite3DB& db_;
  bool done_ = false;
};

}  // namespace

CStorage_FileTransfer::~CStorage_FileTransfer() { Close(); }

void CStorage_FileTransfer::Init() {
  if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(static_cast<IDb*>(this));
}

int CStorage_FileTransfer::Open() {
  IData_UserSession* session = GetModule<IData_UserSession>();
  if (!session) return 0;
  const LoginInfo& login = session->GetLoginInfo();
  // The name is appended without a separator, so UserDir must already end in one.
  return OpenFile(login.UserDir + u"FileTransfer.db", login.BareJid);
}

// Closes any store already open, so it can be called again for another user. The JID is kept for
// ReadRow, which needs it to work out a direction. A 1 means the file was opened; errors in
// CreateAndUpgrade are only logged.
int CStorage_FileTransfer::OpenFile(const CString& path, const CString& ownBareJid) {
  Close();
  ownBareJid_ = ownBareJid;
  try {
    db_.openStore(path.GetString());
    open_ = true;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    ReportStoreNotOpen(path, error.errorMessage());
    return 0;
  }
  CreateAndUpgrade();
  return 1;
}

// Brings older tables up to 19 columns: one with 17 gets both additions, one with 18 only
// UserData, and a new one is left alone. The count is read once, before the first ALTER, which is
// why the second test has to accept 17 as well.
void CStorage_FileTransfer::CreateAndUpgrade() {
  try {
    if (!db_.tableExists(u"FileTransfer")) db_.execDML(kCreate);
    int columns = 0;
    {
      // Only the column count matters here, and it is known even when no row matches. The inner
      // scope ends the query before the table is altered.
      CppSQLite3Query query = db_.execQuery(u"SELECT * FROM FileTransfer WHERE Id=' '");
      columns = query.numFields();
    }
    if (columns == 17) db_.execDML(u"ALTER TABLE FileTransfer ADD Direction INT");
    if (columns == 17 || columns == 18) db_.execDML(u"ALTER TABLE FileTransfer ADD UserData TEXT");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

void CStorage_FileTransfer::Close() {
  try {
    db_.close();
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
  // Cleared even when close() throws, so nothing uses the store afterwards.
  open_ = false;
}

void CStorage_FileTransfer::Clear() {
  if (!open_) return;
  try {
    db_.execDML(u"DELETE FROM FileTransfer");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

// Throws on failure, leaving it to the caller to catch and roll back. Positions follow the table:
// texts 1 to 8, numbers 9 to 13, then CompleteSize 14, DownloadCount 15, Size 16, CreateDate 17,
// Direction 18 and UserData 19.
void CStorage_FileTransfer::Insert(const TransferItem& item) {
  CppSQLite3Statement insert = db_.compileStatement(
      u"INSERT INTO FileTransfer VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  int i = 1;
  for (const CString* text : {&item.Id, &item.Name, &item.Sender, &item.Receiver, &item.Url,
                              &item.FilePath, &item.GroupId, &item.XmppId}) {
    insert.bind(i++, text->GetString());
  }
  for (int value : {item.Type, item.State, item.Stage, item.Result, item.UIState}) {
    insert.bind(i++, value);
  }
  insert.bind(i++, static_cast<long long>(item.CompleteSize));
  insert.bind(i++, item.DownloadCount);
  insert.bind(i++, static_cast<long long>(item.Size));
  insert.bind(i++, static_cast<long long>(LocalDateTimeToTimestamp(item.CreateDate)));
  insert.bind(i++, item.Direction);
  insert.bind(i++, item.UserData.GetString());
  insert.execDML();
}

int CStorage_FileTransfer::Set(const TransferItem& item) {
  if (!open_) return 0;
  try {
    // Delete and insert together, so a failure never leaves the row missing.
    Transaction transaction(db_);
    // Declared after the transaction, so on an exception the statement is destroyed before the
    // rollback runs.
    CppSQLite3Statement remove = db_.compileStatement(u"DELETE FROM FileTransfer WHERE Id=?");
    remove.bind(1, item.Id.GetString());
    remove.execDML();
    Insert(item);
    transaction.Commit();
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return 0;
  }
}

// All or nothing: one failing row undoes the whole batch. All deletes come before the first
// insert, so the Ids within a batch must differ; a repeated one would break the primary key.
void CStorage_FileTransfer::SetMany(const std::vector<TransferItem>& items) {
  if (!open_) return;
  try {
    Transaction transaction(db_);
    CppSQLite3Statement remove = db_.compileStatement(u"DELETE FROM FileTransfer WHERE Id=?");
    for (const TransferItem& item : items) {
      if (item.Id.IsEmpty()) continue;
      remove.bind(1, item.Id.GetString());
      remove.execDML();
      // SQLite takes new bindings only on a statement that has been reset.
      remove.reset();
    }
    for (const TransferItem& item : items) Insert(item);
    transaction.Commit();
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

// Fields are fetched by name, so reading does not depend on the column order as Insert does.
void CStorage_FileTransfer::ReadRow(const CppSQLite3Query& row, TransferItem& item) const {
  item.Id = row.getStringField(u"Id");
  item.Name = row.getStringField(u"Name");
  item.Sender = row.getStringField(u"Sender");
  item.Receiver = row.getStringField(u"Receiver");
  item.Url = row.getStringField(u"Url");
  item.FilePath = row.getStringField(u"FilePath");
  item.GroupId = row.getStringField(u"GroupId");
  item.XmppId = row.getStringField(u"XmppId");
  item.Type = row.getIntField(u"Type");
  item.State = row.getIntField(u"State");
  item.Stage = row.getIntField(u"Stage");
  item.Result = row.getIntField(u"Result");
  item.UIState = row.getIntField(u"UIState");
  item.CompleteSize = row.getInt64Field(u"CompleteSize");
  item.DownloadCount = row.getIntField(u"DownloadCount");
  item.Size = row.getInt64Field(u"Size");
  const int64_t stamp = row.getInt64Field(u"CreateDate");
  // A negative stamp is read as 0, so -1 becomes the start of the epoch.
  item.CreateDate = TimestampToLocalDateTime(stamp < 0 ? 0 : stamp);
  // Rows written before the column was added hold no direction, so the receiver and the user's own
  // JID are passed along with the stored number.
  item.Direction =
      TransferItem::DirectionFromStored(row.getIntField(u"Direction"), item.Receiver, ownBareJid_);
  item.UserData = row.getStringField(u"UserData");
}

// A missing Id gives 0 and leaves out untouched.
int CStorage_FileTransfer::Get(const CString& id, TransferItem& out) {
  if (!open_) return 0;
  try {
    CppSQLite3Statement select = db_.compileStatement(u"SELECT * FROM FileTransfer WHERE Id=?");
    select.bind(1, id.GetString());
    CppSQLite3Query row = select.execQuery();
    if (row.eof()) return 0;
    ReadRow(row, out);
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return 0;
  }
}

// The list is emptied even when the store is closed. After an error midway it keeps the rows read
// so far, so check for 1 before taking it as complete.
int CStorage_FileTransfer::GetAll(std::vector<TransferItem>& out) {
  out.clear();
  if (!open_) return 0;
  try {
    CppSQLite3Query row = db_.execQuery(u"SELECT * FROM FileTransfer");
    for (; !row.eof(); row.nextRow()) {
      TransferItem item;
      ReadRow(row, item);
      out.push_back(item);
    }
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return 0;
  }
}

// A single statement is atomic by itself and needs no Transaction; an unknown Id deletes nothing.
void CStorage_FileTransfer::Delete(const CString& id) {
  if (!open_) return;
  try {
    CppSQLite3Statement remove = db_.compileStatement(u"DELETE FROM FileTransfer WHERE Id=?");
    remove.bind(1, id.GetString());
    remove.execDML();
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}
