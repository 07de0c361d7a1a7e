#pragma once
// The call store module: "Call.db" in the user's folder, table CallRecord. Opened by
// the database manager after login, closed at logout. UI thread only.

#include "core/module/IModule.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/IDb.h"
#include "telephony/call/IStorage_Call.h"

class CStorage_Call : public IStorage_Call, public IDb, public ModuleBase<CStorage_Call> {
 public:
  static constexpr int kBusyTimeoutMs = 60000;

  void GetByContactAndNumber(const CString& contactId, const CString& number,
                             std::vector<CallStateInfo>& out) override;
  void GetByContact(const CString& contactId, std::vector<CallStateInfo>& out) override;
  int GetById(const CString& id, CallStateInfo& out) override;
  void GetPage(std::vector<CallStateInfo>& out, int offset, int count) override;
  int Insert(const CallStateInfo& info) override;
  void Delete(const CString& id) override;
  int DeletePartyRecords(const std::vector<CString>& ids, const CString& contactId,
                         const CString& number, bool byNumber) override;

  // IDb: the signed-in user's folder + "Call.db".
  int Open() override;
  void Close() override;
  void Clear() override;
  // IModule: registers with the database manager.
  void Init() override;

  int OpenFile(const CString& path);
  bool IsOpen() const { return open_; }

 private:
  void Upgrade();
  void ReadRows(CppSQLite3Query& q, std::vector<CallStateInfo>& out);
  // The party's calls among the newest; with a number, only those of that number.
  void ReadParty(const CString& contactId, const CString* number, std::vector<CallStateInfo>& out);

  bool open_ = false;
  CppSQLite3DB db_;
};
