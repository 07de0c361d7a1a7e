/*
 * Keeps the organisation directory (departments, members, their links and avatars) in one SQLite
 * file in the user's folder. A login or a direct Open closes any other user's store, opens the
 * file, creates missing tables and moves old picture rows over; until that succeeds the reads and
 * writes return at once. SQL errors are logged and turned into return values. Writes join the
 * transaction opened by Begin, and the methods that replace a whole list open their own when there
 * is none. Compiled statements are kept between calls and must be dropped before the connection
 * closes.
 */
#include "org/storage/CStorage_Org.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/config/IConfig.h"
#include "core/log/Log.h"
#include "core/log/LogSqlError.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/IDbManager.h"
#include "core/sqlite/StoreFileCheck.h"
#include "org/storage/OrgCardBlob.h"
#include "org/storage/StoredTextRead.h"
#include "platform/base/TextConv.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"

namespace {

// A read of a whole table takes each page once: meanwhile the connection keeps a
// small page cache, where its usual 2 MB would only be fresh memory touched a page
// at a time. The setting is put back after.
class SmallCacheWhileScanning {
 public:
  // Reads the current size first and changes it only if that worked. In SQLite a negative
  // cache_size is in KiB, so -64 is 64 KiB; the old value is put back with its sign, whichever
  // unit it was in.
  explicit SmallCacheWhileScanning(sqlite3* db) : db_(db) {
    sqlite3_stmt* statement = nullptr;
    if (db_ && sqlite3_prepare_v2(db_, "PRAGMA cache_size", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      previous_ = sqlite3_column_int(statement, 0);
      set_ = sqlite3_exec(db_, "PRAGMA cache_size=-64", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_finalize(statement);
  }
  ~SmallCacheWhileScanning() {
    // Nothing to put back when the size was never changed, as with a null handle.
    if (set_) {
      const std::string restore = "PRAGMA cache_size=" + std::to_string(previous_);
      sqlite3_exec(db_, restore.c_str(), nullptr, nullptr, nullptr);
    }
  }
  // A copy would put the old size back a second time, perhaps in the middle of another scan.
  SmallCacheWhileScanning(const SmallCacheWhileScanning&) = delete;
  SmallCacheWhileScanning& operator=(const SmallCacheWhileScanning&) = delete;

 private:
  sqlite3* db_;
  int previous_ = 0;
  bool set_ = false;
};

struct TableSchema {
  const char16_t* name;
  const char16_t* create;
};

// Created in this order when missing.
constexpr TableSchema kTables[] = {
    {u"OrgStruct",
     u"CREATE TABLE OrgStruct(Id TEXT UNIQUE, Name TEXT, ParentId TEXT, Version TEXT, "
     u"CanSeeMember INT, MemberCount INT)"},
    {u"OrgMember", u"CREATE TABLE OrgMember(Id TEXT UNIQUE, Version TEXT, Content TEXT)"},
    {u"Avatar", u"CREATE TABLE Avatar(Id TEXT UNIQUE, Type TEXT, Version TEXT, Content BLOB)"},
    {u"OrgRelationship",
     u"CREATE TABLE OrgRelationship(DepartId TEXT, MemberId TEXT, PRIMARY KEY "
     u"(DepartId,MemberId))"},
};

// The folder text joined with the file name; the folder may or may not end with
// its separator.
CString PathInFolder(const CString& folder, const char16_t* name) {
  // "/u/7" and "/u/7/" both give "/u/7/Org.db". An empty folder gives the bare name, which is
  // relative to the working directory, so callers test for an empty folder before they touch a
  // file.
  CString path = folder;
  if (!path.IsEmpty() && path[path.GetLength() - 1] != u'/' &&
      path[path.GetLength() - 1] != u'\\') {
    path += u'/';
  }
  return path + name;
}

// Without a session module the folder is empty, and OpenFile then opens nothing.
CString SessionUserFolder() {
  IData_UserSession* session = GetModule<IData_UserSession>();
  return session ? session->GetLoginInfo().UserDir : CString();
}

IniFile* SessionUserConfig() {
  IConfig* config = GetModule<IConfig>();
  return config ? config->GetUserConfig() : nullptr;
}

// SQLite binds a null pointer as NULL whatever the length. This address with length 0 stores an
// empty BLOB instead, so the value keeps its type.
const unsigned char kNoBytes[1] = {0};

}  // namespace

// The statements SetMember, AddRelationship and SetDepartmentMembers use again and again, compiled
// together on first use by Cached. They belong to the open connection and go with it in
// DropStatements.
struct CStorage_Org::Statements {
  CppSQLite3Statement countMember;
  CppSQLite3Statement updateMember;
  CppSQLite3Statement insertMember;
  CppSQLite3Statement deleteDepartmentLinks;
  CppSQLite3Statement insertLink;
};

CStorage_Org::CStorage_Org() {
  hooks_.userFolder = &SessionUserFolder;
  hooks_.userConfig = &SessionUserConfig;
}

CStorage_Org::~CStorage_Org() {
  DropStatements();
  // The database object closes itself; nothing here may throw.
}

void CStorage_Org::SetSessionHooks(SessionHooks hooks) {
  // An empty hook leaves the present one in place, so with the constructor's defaults both can be
  // called without a test.
  if (hooks.userFolder) hooks_.userFolder = std::move(hooks.userFolder);
  if (hooks.userConfig) hooks_.userConfig = std::move(hooks.userConfig);
}

void CStorage_Org::Init() {
  if (ICtrl_UserSession* session = GetModule<ICtrl_UserSession>()) {
    session->OnLogin.Connect(MakeDelegate(this, &CStorage_Org::OnLogin));
  }
  if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(static_cast<IDb*>(this));
}

void CStorage_Org::OnLogin() {
  // The folder is asked for at each login, since it differs from user to user.
  const CString folder = hooks_.userFolder();
  IniFile* config = hooks_.userConfig();
  const int cleanVersion = config ? config->GetInt(kCleanVersionKey, 0) : 0;
  // Another user's store, or one about to be discarded, is closed first; the user's
  // own, opened already by this login, stays open.
  if (openedPath_ != PathInFolder(folder, kFileName) || (cleanVersion < 1 && !folder.IsEmpty()))
    Close();
  if (cleanVersion < 1 && !folder.IsEmpty()) {
    LogText(u"Clear Org Data");
    // The journals go too: a stale one would be played back into the new file.
    for (const char16_t* name : {u"Org.db", u"Org.db-journal", u"Org.db-wal", u"Org.db-shm"}) {
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(CStringToUtf8(PathInFolder(folder, name))),
                              ignored);
    }
    // Recorded once the files are gone, so later logins of this user find version 1 and keep their
    // store.
    if (config) config->SetInt(kCleanVersionKey, 1);
  }
  // Returns at once if this user's store stayed open above; otherwise it opens the file, a new one
  // after a clean-up.
  Open();
}

CStorage_Org::Statements& CStorage_Org::Cached() {
  if (!statements_) {
    // Built aside and moved in only when all five have compiled. If one throws, statements_ stays
    // null and the next call starts over; the exception goes to the caller, so call this inside a
    // try block.
    auto s = std::make_unique<Statements>();
    s->countMember = db_.compileStatement(u"SELECT COUNT(*) FROM OrgMember WHERE Id=?");
    s->updateMember = db_.compileStatement(u"UPDATE OrgMember SET Version=?, Content=? WHERE Id=?");
    s->insertMember =
        db_.compileStatement(u"INSERT INTO OrgMember(Id, Version, Content) VALUES(?, ?, ?)");
    s->deleteDepartmentLinks =
        db_.compileStatement(u"DELETE FROM OrgRelationship WHERE DepartId=?");
    s->insertLink = db_.compileStatement(u"INSERT INTO OrgRelationship VALUES(?, ?)");
    statements_ = std::move(s);
  }
  return *statements_;
}

// A statement run straight through SQLite's own interface: the encoded cards' UTF-8
// texts and compact forms are bound where they lie, with no conversion or copy.
struct CStorage_Org::RawStatement {
  sqlite3_stmt* statement = nullptr;
  // Finalizing a null statement does nothing, so an object whose prepare failed can be destroyed
  // like any other.
  ~RawStatement() { sqlite3_finalize(statement); }
};

// Must run before the database is closed, as SQLite does not close a connection that still has
// unfinalized statements. Clearing upsertFailed_ gives the next store a fresh try at the upsert,
// since its table may have the unique Id this one lacked.
void CStorage_Org::DropStatements() {
  statements_.reset();
  upsertCard_.reset();
  upsertEncoded_.reset();
  deleteLinksEncoded_.reset();
  insertLinkEncoded_.reset();
  upsertFailed_ = false;
}

int CStorage_Org::Open(const CString& folder) {
  // The login opens the store twice (its own handler and the database manager's):
  // the file open already is neither checked nor read again.
  if (opened_ && !folder.IsEmpty() && openedPath_ == PathInFolder(folder, kFileName)) return 1;
  return OpenFile(folder, CppSQLite3DB::Check::kFirst);
}

int CStorage_Org::OpenAnother(const CString& folder) {
  // Unlike Open, this has no shortcut for a file that is open already: the store is closed and
  // opened again even for the same folder.
  return OpenFile(folder, CppSQLite3DB::Check::kChecked);
}

int CStorage_Org::OpenFile(const CString& folder, CppSQLite3DB::Check check) {
  // The old store is closed before the folder is looked at, so a call with an empty folder returns
  // 0 and leaves no store open.
  Close();
  // Without a user folder the file would land in the working directory.
  if (folder.IsEmpty()) return 0;
  // A cache: a damaged file starts empty (openStore sets it aside) and the next update
  // downloads it again.
  try {
    db_.openStore(PathInFolder(folder, kFileName), check);
    // Set before the tables are handled because MigrateHeadImg may call Clear, which does nothing
    // on a store that is not open. If a later step throws, the Close in the handler takes it back.
    opened_ = 1;
    openedPath_ = PathInFolder(folder, kFileName);
    autocommit_ = 1;
    CreateTables();
    MigrateHeadImg();
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    Close();
    ReportStoreNotOpen(PathInFolder(folder, kFileName), error.errorMessage());
    return 0;
  }
}

int CStorage_Org::Open() { return Open(hooks_.userFolder()); }

void CStorage_Org::CreateTables() {
  for (const TableSchema& table : kTables) {
    // A table that exists is left as it is, whatever its columns; only missing ones are created.
    if (!db_.tableExists(table.name)) db_.execDML(table.create);
  }
}

void CStorage_Org::MigrateHeadImg() {
  // Has its own handler, so a failed move is logged and the store still opens.
  try {
    if (!db_.tableExists(u"HeadImg")) return;
    // Avatar rows already present could clash with the copied ones on the unique Id. Clear empties
    // all four tables, not just Avatar, so the directory has to be filled again afterwards.
    if (db_.execScalar(u"SELECT COUNT(Id) FROM Avatar") > 0) Clear();
    // HeadImg must have exactly three columns, in the order Id, Type, Content. Version is not
    // filled and stays NULL.
    db_.execDML(u"INSERT INTO Avatar(Id, Type, Content) SELECT * FROM HeadImg");
    // Dropped last: if the copy fails, HeadImg is still there and the next open tries again.
    db_.execDML(u"DROP TABLE IF EXISTS HeadImg");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

void CStorage_Org::Close() {
  // Statements go first so the connection can close. The state below is reset before db_.close()
  // is tried, so the object counts as closed even if that call throws.
  DropStatements();
  // Ends the life of the bytes the last GetAvatar handed out.
  avatar_.clear();
  // The checkpoint setting belongs to the connection, so a new one starts with its default and
  // there is nothing to put back.
  bulk_ = false;
  opened_ = 0;
  openedPath_.Empty();
  autocommit_ = 1;
  try {
    db_.close();
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

void CStorage_Org::Clear() {
  if (!opened_) return;
  try {
    // Rows go, tables stay. Outside a transaction each DELETE commits by itself, so an error part
    // way leaves the earlier tables empty and the later ones as they were.
    db_.execDML(u"DELETE FROM OrgStruct");
    db_.execDML(u"DELETE FROM OrgMember");
    db_.execDML(u"DELETE FROM OrgRelationship");
    db_.execDML(u"DELETE FROM Avatar");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

int CStorage_Org::Begin() {
  if (!opened_) return 0;
  // autocommit_ is 0 between Begin and Commit. A second Begin succeeds without being counted, so
  // the first Commit ends the transaction for both callers.
  if (!autocommit_) return 1;
  try {
    if (db_.execDML(u"BEGIN") != 0) return 0;
    autocommit_ = 0;
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return 0;
  }
}

void CStorage_Org::Commit() {
  if (!opened_ || autocommit_) return;
  try {
    const int rc = db_.execDML(u"COMMIT");
    if (rc == 0) {
      // Set only on success: after a failed COMMIT the transaction still counts as open, and
      // Commit can be called again.
      autocommit_ = 1;
    } else {
      LogSqlError(CppSQLite3Exception(rc, u"COMMIT failed"));
    }
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

void CStorage_Org::Rollback() {
  try {
    // Leaves autocommit_ alone. InOwnTransaction, which calls this, sends its BEGIN directly and
    // never sets the flag to 0.
    db_.execDML(u"ROLLBACK");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

template <typename F>
void CStorage_Org::InOwnTransaction(F&& f) {
  // True when no Begin is pending. The flag stays 1 while f runs, so f must not call Begin or
  // another method that uses InOwnTransaction: SQLite refuses a BEGIN inside a transaction.
  const bool own = autocommit_ != 0;
  try {
    if (own && db_.execDML(u"BEGIN") != 0) return;
    f();
    if (own) {
      const int rc = db_.execDML(u"COMMIT");
      // Thrown so that a failed commit takes the same way as a failed statement: logged, then
      // rolled back.
      if (rc != 0) throw CppSQLite3Exception(rc, u"COMMIT failed");
    }
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    // Inside the caller's transaction the rows written so far are left to its
    // Commit.
    if (own) Rollback();
  }
}

int CStorage_Org::GetDepartments(std::vector<Department>& out) {
  out.clear();
  // -1 means closed or failed, 0 an empty table. After an error part way, out still holds the rows
  // read before it.
  if (!opened_) return -1;
  try {
    CppSQLite3Query q = db_.execQuery(u"SELECT * FROM OrgStruct");
    for (; !q.eof(); q.nextRow()) {
      Department d;
      d.Id = q.getStringField(u"Id");
      d.Name = q.getStringField(u"Name");
      d.ParentId = q.getStringField(u"ParentId");
      d.Version = q.getStringField(u"Version");
      d.MemberVisible = q.getIntField(u"CanSeeMember", 0);
      d.MemberCount = q.getIntField(u"MemberCount", 0);
      out.push_back(std::move(d));
    }
    return static_cast<int>(out.size());
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return -1;
  }
}

int CStorage_Org::SetDepartments(const std::vector<Department>& departments) {
  // An empty list is ignored and the stored departments stay; ClearDepartments is the way to
  // remove them all. The result is 0 in every case and says nothing about success.
  if (!opened_ || departments.empty()) return 0;
  InOwnTransaction([&] {
    // Deleting and inserting share one transaction, so if an insert fails in a transaction opened
    // here, the old list comes back.
    db_.execDML(u"DELETE FROM OrgStruct");
    // No column names are given, so the six binds follow the column order of OrgStruct in kTables:
    // Id, Name, ParentId, Version, CanSeeMember, MemberCount. A change there must be made here
    // too.
    CppSQLite3Statement insert =
        db_.compileStatement(u"INSERT INTO OrgStruct VALUES(?, ?, ?, ?, ?, ?)");
    for (const Department& d : departments) {
      insert.bind(1, d.Id.GetString());
      insert.bind(2, d.Name.GetString());
      insert.bind(3, d.ParentId.GetString());
      insert.bind(4, d.Version.GetString());
      insert.bind(5, d.MemberVisible);
      insert.bind(6, d.MemberCount);
      insert.execDML();
    }
  });
  return 0;
}

void CStorage_Org::ClearDepartments() {
  if (!opened_) return;
  try {
    db_.execDML(u"DELETE FROM OrgStruct");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

int CStorage_Org::GetMember(const CString& id, CString& version, CString& content) {
  if (!opened_) return -1;
  try {
    CppSQLite3Statement select =
        db_.compileStatement(u"SELECT Version, Content FROM OrgMember WHERE Id=?");
    select.bind(1, id.GetString());
    CppSQLite3Query q = select.execQuery();
    // An unknown id also returns 1, with version and content left as the caller passed them. Empty
    // both before the call to tell a missing member from a stored one.
    if (!q.eof()) {
      version = q.getStringField(u"Version");
      // The column is declared TEXT, but SQLite stores a BLOB there unchanged, so the type of each
      // value tells a compact card from a text one. Field 1 is Content in this SELECT.
      if (q.fieldDataType(1) == SQLITE_BLOB) {
        int size = 0;
        const unsigned char* bytes = q.getBlobField(1, size);
        OrgCardBlobToText(std::string_view(reinterpret_cast<const char*>(bytes), bytes ? size : 0),
                          content);
      } else {
        content = q.getStringField(u"Content");
      }
    }
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return -1;
  }
}

int CStorage_Org::SetMember(const CString& id, const CString& version, const CString& content) {
  if (!opened_) return 0;
  try {
    Statements& s = Cached();
    s.countMember.bind(1, id.GetString());
    int count = 0;
    {
      // The query lives in this block only and is gone before the write to the same table below.
      CppSQLite3Query q = s.countMember.execQuery();
      if (!q.eof()) count = q.getIntField(u"COUNT(*)", 0);
    }
    // An update keeps the row and its row number; deleting and inserting again would give the
    // member a new one.
    if (count > 0) {
      s.updateMember.bind(1, version.GetString());
      s.updateMember.bind(2, content.GetString());
      s.updateMember.bind(3, id.GetString());
      s.updateMember.execDML();
    } else {
      s.insertMember.bind(1, id.GetString());
      s.insertMember.bind(2, version.GetString());
      s.insertMember.bind(3, content.GetString());
      s.insertMember.execDML();
    }
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return 0;
  }
}

int CStorage_Org::GetAllMembers(std::vector<OrgMemberRow>& out) {
  out.clear();
  // The row may be moved from because ReadMemberRows fills its fields anew for every record.
  return VisitMembers([&out](OrgMemberRow& row) { out.push_back(std::move(row)); });
}

int CStorage_Org::VisitMembers(const std::function<void(OrgMemberRow&)>& visit) {
  // Compact cards are turned into text in Content. VisitMemberRows instead passes their bytes in
  // Card with Content empty; cards stored as text arrive in Content either way.
  return ReadMemberRows(visit, false);
}

int CStorage_Org::VisitMemberRows(const std::function<void(OrgMemberRow&)>& visit) {
  return ReadMemberRows(visit, true);
}

// Calls visit once for each stored member and returns how many there were. On an SQL error it
// returns -1, though the rows before the error have been visited already, so a caller that needs
// all or nothing must discard them.
int CStorage_Org::ReadMemberRows(const std::function<void(OrgMemberRow&)>& visit, bool keepCards) {
  if (!opened_) return -1;
  int count = 0;
  try {
    // Declared before the query, so it is destroyed after it: the old cache size returns only when
    // the scan is over.
    const SmallCacheWhileScanning cache(db_.handle());
    CppSQLite3Query q = db_.execQuery(u"SELECT * FROM OrgMember");
    if (!q.eof()) {
      // The columns of SELECT * are looked up by name once, outside the loop, so their order in
      // the table does not matter and no row pays for the search.
      const int id = q.fieldIndex(u"Id");
      const int version = q.fieldIndex(u"Version");
      const int content = q.fieldIndex(u"Content");
      // One row object serves the whole scan, so visit must copy or move out what it wants to
      // keep.
      OrgMemberRow row;
      for (; !q.eof(); q.nextRow()) {
        ReadStoredText(q, id, row.Id.str());
        ReadStoredText(q, version, row.Version.str());
        // Cleared for every row, or a text card would carry the bytes of the compact card before
        // it.
        row.Card.clear();
        if (q.fieldDataType(content) == SQLITE_BLOB) {
          // A card kept in the compact form.
          int size = 0;
          const unsigned char* bytes = q.getBlobField(content, size);
          // SQLite gives a null pointer for an empty BLOB; the length is then taken as 0.
          const std::string_view blob(reinterpret_cast<const char*>(bytes), bytes ? size : 0);
          row.Content.Empty();
          if (keepCards) {
            row.Card.assign(blob);
          } else if (!OrgCardBlobToText(blob, row.Content)) {
            // The row is still visited and counted, so the member's id and version are not lost
            // with its card.
            LogPrint(u"Org member %s: stored card unreadable", row.Id);
          }
        } else {
          row.Content = q.fieldValue(content);
        }
        visit(row);
        ++count;
      }
    }
    return count;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return -1;
  }
}

int CStorage_Org::EstimateMemberRows() {
  if (!opened_) return -1;
  try {
    // The highest row number bounds the count without a scan.
    return db_.execScalar(u"SELECT IFNULL(MAX(rowid), 0) FROM OrgMember");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return -1;
  }
}

int CStorage_Org::SetMemberCard(const Contact& card) {
  if (!opened_) return 0;
  std::string blob;
  // A card that cannot be encoded, or a table that cannot take the upsert, goes to the base
  // class's way of storing it.
  if (upsertFailed_ || !EncodeOrgCardBlob(card, blob)) return IStorage_Org::SetMemberCard(card);
  try {
    if (!upsertCard_) {
      // SetMember's update-or-insert in one statement; an update keeps the row's place.
      // A table without its unique Id (not one this store created) cannot take it.
      try {
        upsertCard_ = std::make_unique<CppSQLite3Statement>(db_.compileStatement(
            u"INSERT INTO OrgMember(Id, Version, Content) VALUES(?, ?, ?) ON CONFLICT(Id) DO "
            u"UPDATE SET Version=excluded.Version, Content=excluded.Content"));
      } catch (const CppSQLite3Exception& error) {
        LogSqlError(error);
        // Remembered so that the statement is not compiled in vain for every further card;
        // DropStatements forgets it. SetEncodedMemberCards shares this flag.
        upsertFailed_ = true;
        return IStorage_Org::SetMemberCard(card);
      }
    }
    upsertCard_->bind(1, card.Id().GetString());
    upsertCard_->bind(2, card.Version().GetString());
    upsertCard_->bind(3, blob.data(), static_cast<int>(blob.size()));
    upsertCard_->execDML();
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return 0;
  }
}

void CStorage_Org::ExpectBulkWrite(bool bulk) {
  // A repeated call must do nothing: a second call with true would read back the 0 set by the
  // first and lose the value to restore.
  if (!opened_ || bulk == bulk_) return;
  try {
    if (bulk) {
      // With SQLite's default the value saved is 1000 pages; it becomes 0 during the load and 1000
      // again after it.
      checkpointBeforeBulk_ = db_.execScalar(u"PRAGMA wal_autocheckpoint");
      // Its commit leaves the journal's pages to Checkpoint, which the import's
      // caller runs once the directory is shown. (A larger page cache for the load
      // was faster but left some 35 MB of the heap in use after it.)
      db_.execDML(u"PRAGMA wal_autocheckpoint=0");
    } else {
      const CString checkpoint = CString(u"PRAGMA wal_autocheckpoint=") +
                                 Utf8ToCString(std::to_string(checkpointBeforeBulk_));
      db_.execDML(checkpoint.GetString());
    }
    bulk_ = bulk;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

void CStorage_Org::Checkpoint() {
  // Skipped between Begin and Commit, where SQLite refuses a checkpoint on the connection that
  // holds the transaction. PASSIVE copies what it can without waiting for readers or writers, so
  // some pages may remain for a later one.
  if (!opened_ || !autocommit_) return;
  try {
    db_.execDML(u"PRAGMA wal_checkpoint(PASSIVE)");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

// Opens no transaction itself: without a Begin by the caller each card is committed alone, which
// is slow for a whole directory. A card that fails is logged and the rest are still written.
void CStorage_Org::SetEncodedMemberCards(const OrgEncodedCards& cards) {
  if (!opened_) return;
  if (!upsertEncoded_ && !upsertFailed_) {
    // Kept locally until the prepare succeeds, so upsertEncoded_ is either null or ready to run.
    auto raw = std::make_unique<RawStatement>();
    const int rc = sqlite3_prepare_v2(
        db_.handle(),
        "INSERT INTO OrgMember(Id, Version, Content) VALUES(?, ?, ?) ON CONFLICT(Id) DO "
        "UPDATE SET Version=excluded.Version, Content=excluded.Content",
        -1, &raw->statement, nullptr);
    if (rc == SQLITE_OK) {
      upsertEncoded_ = std::move(raw);
    } else {
      // As SetMemberCard: a table without its unique Id keeps cards as text.
      LogSqlError(CppSQLite3Exception(rc, Utf8ToCString(sqlite3_errmsg(db_.handle())).GetString()));
      upsertFailed_ = true;
    }
  }
  for (const OrgEncodedCards::Card& card : cards.Cards()) {
    // An index of 0 or more points into Texts(): that card is held as text, not in the compact
    // form, and takes the ordinary SetMember path.
    if (card.text >= 0) {
      const OrgEncodedCards::Text& text = cards.Texts()[card.text];
      SetMember(text.Id, text.Version, text.Content);
      continue;
    }
    const std::string_view id = cards.Id(card), version = cards.Version(card), form = cards.Form(card);
    // Without the upsert the compact form is turned back into text, and SetMember does its count
    // followed by an update or insert.
    if (!upsertEncoded_) {
      CString content;
      OrgCardBlobToText(form, content);
      SetMember(Utf8ToCString(id), Utf8ToCString(version), content);
      continue;
    }
    sqlite3_stmt* st = upsertEncoded_->statement;
    // SQLITE_STATIC makes SQLite use the bytes where they are, so cards must stay alive and
    // unchanged until the bindings are cleared below.
    sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, version.data(), static_cast<int>(version.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 3, form.empty() ? kNoBytes : reinterpret_cast<const unsigned char*>(form.data()),
                      static_cast<int>(form.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(st);
    // The statement must be reset before it can be bound again. Clearing the bindings then drops
    // its pointers into cards, which may be gone by the next call.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_DONE) {
      LogSqlError(CppSQLite3Exception(rc, Utf8ToCString(sqlite3_errmsg(db_.handle())).GetString()));
    }
  }
}

void CStorage_Org::SetEncodedDepartmentMembers(const OrgEncodedCards& rows) {
  if (!opened_) return;
  if (!deleteLinksEncoded_ || !insertLinkEncoded_) {
    // Both are prepared before either is kept. If one fails, the local owners finalize what was
    // made and the base class stores the rows instead.
    auto del = std::make_unique<RawStatement>(), insert = std::make_unique<RawStatement>();
    if (sqlite3_prepare_v2(db_.handle(), "DELETE FROM OrgRelationship WHERE DepartId=?", -1,
                           &del->statement, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_.handle(), "INSERT INTO OrgRelationship VALUES(?, ?)", -1,
                           &insert->statement, nullptr) != SQLITE_OK) {
      IStorage_Org::SetEncodedDepartmentMembers(rows);
      return;
    }
    deleteLinksEncoded_ = std::move(del);
    insertLinkEncoded_ = std::move(insert);
  }
  // As SetDepartmentMembers: each list in a transaction of its own unless one is open;
  // the first failure ends the list (its rows so far are left to the transaction).
  auto run = [this](sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    // Reset before the throw, so a failed department leaves the statement ready for the next one.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_DONE) {
      throw CppSQLite3Exception(rc, Utf8ToCString(sqlite3_errmsg(db_.handle())).GetString());
    }
  };
  auto bind = [](sqlite3_stmt* st, int index, std::string_view text) {
    sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  };
  // Holds views into rows, not copies, and is emptied for each department, since a member may
  // belong to several.
  std::unordered_set<std::string_view> seen;
  for (const OrgEncodedCards::Section& section : rows.Sections()) {
    const std::string_view departmentId = rows.Id(section);
    // An error ends this department only; the loop goes on with the next one.
    InOwnTransaction([&] {
      bind(deleteLinksEncoded_->statement, 1, departmentId);
      run(deleteLinksEncoded_->statement);
      seen.clear();
      for (uint32_t i = 0; i < section.memberCount; ++i) {
        const std::string_view memberId = rows.Member(section, i);
        // A list of a, b, a is stored as two links. The repeated pair would break the primary key
        // and end the list there.
        if (!seen.insert(memberId).second) continue;
        bind(insertLinkEncoded_->statement, 1, departmentId);
        bind(insertLinkEncoded_->statement, 2, memberId);
        run(insertLinkEncoded_->statement);
      }
    });
  }
}

// Appends to out the ids whose stored version differs from the given one, without emptying out
// first. With versions a=3 and b=5 and only a=3 stored, b is added.
void CStorage_Org::GetChangedMembers(const std::map<CString, CString>& versions,
                                     std::vector<CString>& out) {
  if (!opened_) return;
  CppSQLite3Statement select;
  try {
    // Compiled once and bound anew for each id. If this fails nothing is added, which looks to the
    // caller like no changes.
    select = db_.compileStatement(u"SELECT Version FROM OrgMember WHERE Id=?");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return;
  }
  for (const auto& [id, version] : versions) {
    CString stored;
    try {
      select.bind(1, id.GetString());
      CppSQLite3Query q = select.execQuery();
      if (!q.eof()) stored = q.getStringField(u"Version");
    } catch (const CppSQLite3Exception& error) {
      LogSqlError(error);
      // A failed read counts as no stored version, so the member is listed as changed unless the
      // given version is empty too.
      stored.Empty();
    }
    if (stored != version) out.push_back(id);
  }
}

void CStorage_Org::DeleteMember(const CString& id) {
  if (!opened_) return;
  try {
    // Only the card's row goes. The member's links and avatar stay until their own delete methods
    // are called, and an unknown id is no error.
    CppSQLite3Statement del = db_.compileStatement(u"DELETE FROM OrgMember WHERE Id=?");
    del.bind(1, id.GetString());
    del.execDML();
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

int CStorage_Org::AddRelationship(const CString& departmentId, const CString& memberId) {
  if (!opened_) return 0;
  try {
    Statements& s = Cached();
    s.insertLink.bind(1, departmentId.GetString());
    s.insertLink.bind(2, memberId.GetString());
    // A pair stored already breaks the primary key, so adding it again is logged and returns 0.
    s.insertLink.execDML();
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return 0;
  }
}

void CStorage_Org::DeleteRelationship(const CString& departmentId, const CString& memberId) {
  if (!opened_) return;
  try {
    CppSQLite3Statement del =
        db_.compileStatement(u"DELETE FROM OrgRelationship WHERE DepartId=? AND MemberId=?");
    del.bind(1, departmentId.GetString());
    del.bind(2, memberId.GetString());
    del.execDML();
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

int CStorage_Org::GetDepartmentMembers(const CString& departmentId, std::vector<CString>& out) {
  out.clear();
  // -1 means closed or failed; a department that is unknown or has no members gives 0 with an
  // empty list.
  if (!opened_) return -1;
  try {
    CppSQLite3Statement select =
        db_.compileStatement(u"SELECT MemberId FROM OrgRelationship WHERE DepartId=?");
    select.bind(1, departmentId.GetString());
    CppSQLite3Query q = select.execQuery();
    for (; !q.eof(); q.nextRow()) out.emplace_back(q.getStringField(u"MemberId"));
    return static_cast<int>(out.size());
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return -1;
  }
}

void CStorage_Org::SetDepartmentMembers(const CString& departmentId,
                                        const std::vector<CString>& memberIds) {
  if (!opened_) return;
  InOwnTransaction([&] {
    // Fetched inside the transaction's function, so a statement that fails to compile is logged
    // and rolled back like any other error.
    Statements& s = Cached();
    s.deleteDepartmentLinks.bind(1, departmentId.GetString());
    // With an empty memberIds this is all that happens: the department loses its links.
    // SetDepartments, by contrast, ignores an empty list.
    s.deleteDepartmentLinks.execDML();
    // A pair can be stored once; a member listed twice would otherwise fail the
    // insert and drop every member after it.
    std::unordered_set<std::u16string_view> seen;
    seen.reserve(memberIds.size());
    for (const CString& memberId : memberIds) {
      if (!seen.insert(memberId.view()).second) continue;
      s.insertLink.bind(1, departmentId.GetString());
      s.insertLink.bind(2, memberId.GetString());
      s.insertLink.execDML();
    }
  });
}

int CStorage_Org::GetAllRelationships(std::vector<OrgRelationshipRow>& out) {
  out.clear();
  // Copied, since the visitor gets a const row that the next record overwrites.
  return VisitRelationships([&out](const OrgRelationshipRow& row) { out.push_back(row); });
}

int CStorage_Org::VisitRelationships(const std::function<void(const OrgRelationshipRow&)>& visit) {
  if (!opened_) return -1;
  try {
    const SmallCacheWhileScanning cache(db_.handle());
    CppSQLite3Query q = db_.execQuery(u"SELECT DepartId, MemberId FROM OrgRelationship");
    int count = 0;
    // An empty table ends here, before any column is looked up.
    if (q.eof()) return 0;
    OrgRelationshipRow row;
    const int departId = q.fieldIndex(u"DepartId");
    const int memberId = q.fieldIndex(u"MemberId");
    // Assigned in place: the row's texts keep their room from row to row.
    auto read = [&q](int field, CString& out) { ReadStoredText(q, field, out.str()); };
    for (; !q.eof(); q.nextRow(), ++count) {
      read(departId, row.DepartId);
      read(memberId, row.MemberId);
      visit(row);
    }
    return count;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return -1;
  }
}

int CStorage_Org::GetAvatarVersion(const CString& id, CString& version) {
  // Emptied first, so after a 0 the caller never sees an older version. 0 stands alike for a
  // closed store, an unknown id and an error.
  version.Empty();
  if (!opened_) return 0;
  try {
    CppSQLite3Statement select = db_.compileStatement(u"SELECT Version FROM Avatar WHERE Id=?");
    select.bind(1, id.GetString());
    CppSQLite3Query q = select.execQuery();
    if (q.eof()) return 0;
    version = q.getStringField(u"Version");
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return 0;
  }
}

int CStorage_Org::GetAvatar(const CString& id, CString& type, const unsigned char*& bytes,
                            int& length) {
  // The buffer is given up even if this call then fails, so bytes from an earlier call are valid
  // only until the next GetAvatar or Close. shrink_to_fit asks for the memory of a large picture
  // to be released.
  avatar_.clear();
  avatar_.shrink_to_fit();
  if (!opened_) return 0;
  try {
    // Asked for every line that shows a head picture: compiled once.
    CppSQLite3Statement select =
        db_.cachedStatement(u"SELECT Type, Content FROM Avatar WHERE Id=?");
    select.bind(1, id.GetString());
    CppSQLite3Query q = select.execQuery();
    if (q.eof()) return 0;
    int size = 0;
    const unsigned char* blob = q.getBlobField(q.fieldIndex(u"Content"), size);
    // A row saved without a picture counts as not found here, although HasAvatar gives 1 for it.
    // The output arguments are not touched on this path.
    if (!blob || size <= 0) return 0;
    // SQLite's pointer is valid only while the query stays on this row, so the bytes are copied
    // before they are handed out.
    avatar_.assign(blob, blob + size);
    type = q.getStringField(u"Type");
    bytes = avatar_.data();
    length = size;
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return 0;
  }
}

int CStorage_Org::SetAvatar(const CString& id, const CString& type, const CString& version,
                            const unsigned char* bytes, int length) {
  if (!opened_) return 0;
  // Decides between update and insert. A failed check also reads as 0; if the row exists after
  // all, the unique Id rejects the insert and the call returns 0.
  const bool exists = HasAvatar(id) != 0;
  try {
    // Both texts take their parameters in the order Type, Version, Content, Id, so the binds below
    // serve either one. Keep the orders equal when adding a column.
    CppSQLite3Statement write = db_.compileStatement(
        exists ? u"UPDATE Avatar SET Type=?, Version=?, Content=? WHERE Id=?"
               : u"INSERT INTO Avatar(Type, Version, Content, Id) VALUES(?, ?, ?, ?)");
    write.bind(1, type.GetString());
    write.bind(2, version.GetString());
    // Null bytes or a length of 0 or less store an empty BLOB, which keeps the type and version
    // without a picture.
    if (bytes && length > 0) {
      write.bind(3, bytes, length);
    } else {
      write.bind(3, kNoBytes, 0);
    }
    write.bind(4, id.GetString());
    write.execDML();
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return 0;
  }
}

void CStorage_Org::DeleteAvatar(const CString& id) {
  if (!opened_) return;
  try {
    CppSQLite3Statement del = db_.compileStatement(u"DELETE FROM Avatar WHERE Id=?");
    del.bind(1, id.GetString());
    del.execDML();
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

int CStorage_Org::HasAvatar(const CString& id) {
  if (!opened_) return 0;
  try {
    CppSQLite3Statement count = db_.compileStatement(u"SELECT COUNT(*) FROM Avatar WHERE Id=?");
    count.bind(1, id.GetString());
    CppSQLite3Query q = count.execQuery();
    // Tells only that a row exists, not that it has a picture; a closed store or an error also
    // gives 0.
    return !q.eof() && q.getIntField(u"COUNT(*)", 0) > 0 ? 1 : 0;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return 0;
  }
}
