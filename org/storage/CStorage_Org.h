#pragma once
// The organisation store module: "Org.db" in the user's folder, with the tables
// OrgStruct, OrgMember, OrgRelationship and Avatar. Opened at every login (its own
// login handler, and the database manager's), closed at logout, cleared when the
// database manager clears all stores.
//
// Thread: the UI thread only (a worker may use it only while the UI thread does not).

#include <functional>
#include <memory>
#include <vector>

#include "core/config/IniFile.h"
#include "core/module/IModule.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/IDb.h"
#include "org/storage/IStorage_Org.h"

class CppSQLite3Exception;

class CStorage_Org : public IStorage_Org, public IDb, public ModuleBase<CStorage_Org> {
 public:
  static constexpr char16_t kFileName[] = u"Org.db";
  // The configuration key of the one-time discard of stores older clients wrote.
  static constexpr char16_t kCleanVersionKey[] = u"User_Profile.OrgCleanVersion";

  // What the store needs of the session: the user's folder (LoginInfo UserDir) and
  // the user's configuration file. By default taken from IData_UserSession and
  // IConfig through the module registry; tests set their own.
  struct SessionHooks {
    std::function<CString()> userFolder;
    std::function<IniFile*()> userConfig;
  };

  CStorage_Org();
  ~CStorage_Org() override;

  void SetSessionHooks(SessionHooks hooks);

  // IModule: connects the login handler and registers with the database manager.
  void Init() override;

  // The login handler: closes the store, discards a store of an older client once
  // per user, then opens the store of the user now logged in.
  void OnLogin();

  // IStorage_Org
  int Begin() override;
  void Commit() override;
  int GetDepartments(std::vector<Department>& out) override;
  int SetDepartments(const std::vector<Department>& departments) override;
  void ClearDepartments() override;
  int GetMember(const CString& id, CString& version, CString& content) override;
  int SetMember(const CString& id, const CString& version, const CString& content) override;
  int GetAllMembers(std::vector<OrgMemberRow>& out) override;
  void GetChangedMembers(const std::map<CString, CString>& versions,
                         std::vector<CString>& out) override;
  void DeleteMember(const CString& id) override;
  int AddRelationship(const CString& departmentId, const CString& memberId) override;
  void DeleteRelationship(const CString& departmentId, const CString& memberId) override;
  int GetDepartmentMembers(const CString& departmentId, std::vector<CString>& out) override;
  void SetDepartmentMembers(const CString& departmentId,
                            const std::vector<CString>& memberIds) override;
  int GetAllRelationships(std::vector<OrgRelationshipRow>& out) override;
  int VisitRelationships(const std::function<void(const OrgRelationshipRow&)>& visit) override;
  int GetAvatarVersion(const CString& id, CString& version) override;
  int GetAvatar(const CString& id, CString& type, const unsigned char*& bytes,
                int& length) override;
  int SetAvatar(const CString& id, const CString& type, const CString& version,
                const unsigned char* bytes, int length) override;
  void DeleteAvatar(const CString& id) override;
  int HasAvatar(const CString& id) override;
  int Open(const CString& folder) override;
  int VisitMembers(const std::function<void(OrgMemberRow&)>& visit) override;
  int SetMemberCard(const Contact& card) override;
  int VisitMemberRows(const std::function<void(OrgMemberRow&)>& visit) override;
  int EstimateMemberRows() override;
  void ExpectBulkWrite(bool bulk) override;
  void SetEncodedMemberCards(const OrgEncodedCards& cards) override;
  void Checkpoint() override;
  void SetEncodedDepartmentMembers(const OrgEncodedCards& rows) override;

  // A further connection to the store in the folder, which the login's connection
  // has opened and checked for damage already (a task thread's reader or writer).
  int OpenAnother(const CString& folder);

  // IDb: the store of the user in the session's folder.
  int Open() override;
  void Close() override;
  void Clear() override;

  bool IsOpened() const { return opened_ != 0; }
  bool InTransaction() const { return autocommit_ == 0; }

 private:
  // Statements compiled once per open file and run many times (the directory
  // download writes every member through them).
  struct Statements;

  Statements& Cached();
  void DropStatements();
  void CreateTables();
  // The member rows as stored; compact cards are turned into text unless keepCards.
  int ReadMemberRows(const std::function<void(OrgMemberRow&)>& visit, bool keepCards);
  void MigrateHeadImg();
  // Runs f inside a transaction of its own when none is open; rolls that one back
  // when f throws.
  template <typename F>
  void InOwnTransaction(F&& f);
  void Rollback();

  int OpenFile(const CString& folder, CppSQLite3DB::Check check);

  CppSQLite3DB db_;
  int opened_ = 0;
  CString openedPath_;  // the file open now
  int autocommit_ = 1;
  std::vector<unsigned char> avatar_;
  std::unique_ptr<Statements> statements_;           // null until first use
  std::unique_ptr<CppSQLite3Statement> upsertCard_;  // null until first use
  bool bulk_ = false;  // ExpectBulkWrite holds; the setting it changed was this:
  int checkpointBeforeBulk_ = 0;
  bool upsertFailed_ = false;
  struct RawStatement;
  std::unique_ptr<RawStatement> upsertEncoded_;  // null until first use
  std::unique_ptr<RawStatement> deleteLinksEncoded_, insertLinkEncoded_;  // the table cannot take it: cards are stored as text
  SessionHooks hooks_;
};
