#pragma once
// The logged-in user's transfers as rows of the table FileTransfer in
// "FileTransfer.db". Every operation on a closed store does nothing and reports 0.
// UI thread.

#include <vector>

#include "platform/base/CString.h"
#include "session/records/TransferItem.h"

class IStorage_FileTransfer {
 public:
  virtual ~IStorage_FileTransfer() = default;

  // Replaces the rows of the items' Ids and inserts every item, in one transaction.
  virtual void SetMany(const std::vector<TransferItem>& items) = 0;
  // Replaces the row of the item's Id (one transaction); 1 on success.
  virtual int Set(const TransferItem& item) = 0;
  virtual int Get(const CString& id, TransferItem& out) = 0;
  // Empties the list first; 1 when every row was read.
  virtual int GetAll(std::vector<TransferItem>& out) = 0;
  virtual void Delete(const CString& id) = 0;
};
