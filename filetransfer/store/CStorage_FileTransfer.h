#pragma once
// The transfer store module: opened, closed and cleared with the other per-user
// stores by the database manager. SQL errors are logged and reported as 0.
// UI thread.

#include "core/module/IModule.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/IDb.h"
#include "filetransfer/store/IStorage_FileTransfer.h"

class CStorage_FileTransfer : public IStorage_FileTransfer,
                              public IDb,
                              public ModuleBase<CStorage_FileTransfer> {
 public:
  CStorage_FileTransfer() = default;
  ~CStorage_FileTransfer() override;

  // Registers with the database manager.
  void Init() override;

  void SetMany(const std::vector<TransferItem>& items) override;
  int Set(const TransferItem& item) override;
  int Get(const CString& id, TransferItem& out) override;
  int GetAll(std::vector<TransferItem>& out) override;
  void Delete(const CString& id) override;

  // In the logged-in user's folder.
  int Open() override;
  void Close() override;
  void Clear() override;

  // The file itself, and the own bare JID that decides the Direction of old rows.
  int OpenFile(const CString& path, const CString& ownBareJid);
  bool IsOpen() const { return open_; }

 private:
  void CreateAndUpgrade();
  void Insert(const TransferItem& item);
  void ReadRow(const class CppSQLite3Query& row, TransferItem& item) const;

  bool open_ = false;
  CppSQLite3DB db_;
  CString ownBareJid_;
};
