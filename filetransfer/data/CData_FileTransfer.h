#pragma once
// The transfer records module. Loads the stored records after the databases are
// ready at login (event 18) and forgets every record at logout, so that one user's
// transfers never reach the next user's store. UI thread only.

#include "core/module/IModule.h"
#include "filetransfer/data/IData_FileTransfer.h"

class ICtrl_UserSession;
class IStorage_FileTransfer;

class CData_FileTransfer : public IData_FileTransfer, public ModuleBase<CData_FileTransfer> {
 public:
  static constexpr int32_t kEventDatabasesReady = 18;

  CData_FileTransfer() = default;

  // Takes the session and the store, adds the loading job and the logout handler.
  void Init() override;

  TransferIter CreateForwardRecord(const CString& digest, const CString& peer, int type,
                                   const CString& name, int64_t size,
                                   const CString& localPath) override;
  TransferIter CreateSendRecord(const CString& path, const CString& peer, int type) override;
  TransferIter CreateUploadRecord(const CString& digest, const CString& mimeType, int type,
                                  const CString& name, int64_t size,
                                  const CString& userData) override;
  TransferIter CreateUploadRecordFromPath(const CString& path, const CString& mimeType, int type,
                                          const CString& userData) override;
  TransferIter CreateDownloadRecord(const CString& path, const CString& url,
                                    const CString& userData) override;
  void FromOfflineFile(TransferItem& record, const OfflineFileInfo& file) override;
  void FromChatRoomFile(TransferItem& record, const ChatRoomFileInfo& file) override;
  int Find(const CString& id, TransferIter& out) override;
  int Set(const TransferItem& record, TransferIter& out, int updatePath) override;
  void SetMany(std::vector<TransferItem>& records) override;
  void Delete(const CString& id) override;
  int FindByXmppId(const CString& xmppId, TransferIter& out) override;
  const TransferMap& GetAll() override { return records_; }

  // The stored rows join the map; a record already there is kept.
  void LoadStored();
  // Forgets every record (logout).
  void Forget();

  // Tests: the store and the own bare JID without a session.
  void UseStore(IStorage_FileTransfer* store) { store_ = store; }
  void SetOwnBareJidForTests(const CString& jid) { ownBareJidForTests_ = jid; }

 private:
  void OnLoadJob(int32_t argument, int32_t* result);
  void OnLogout(int reason);
  CString OwnBareJid() const;
  void OwnOutgoing(TransferItem& record) const;
  static void FillFromLocalPath(TransferItem& record, const CString& path);
  static bool IsStoredType(int type) { return type == 1 || type == 3 || type == 5; }

  ICtrl_UserSession* session_ = nullptr;
  IStorage_FileTransfer* store_ = nullptr;
  TransferMap records_;
  CString ownBareJidForTests_;
};
