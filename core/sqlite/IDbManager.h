#pragma once

#include "core/module/Signal.h"
#include "core/sqlite/IDb.h"
#include "platform/base/CString.h"

// The list of per-user stores, opened, closed and cleared together. UI thread.
class IDbManager {
 public:
  // Appends the store (no check for duplicates); the store is not owned.
  virtual void Register(IDb* db) = 0;
  // Removes the first equal entry; nothing when absent.
  virtual void Unregister(IDb* db) = 0;
  // The manager's own IDb, whose operations act on every registered store.
  virtual IDb* GetDb() = 0;
  // Clears every store.
  virtual void ClearAll() = 0;
  virtual ~IDbManager() = default;

  // (file, name it was moved to): a store's damaged file was set aside and the store
  // starts empty (StoreFileCheck.h). For telling the user.
  Signal<const CString&, const CString&> OnStoreSetAside;
  // (file, SQLite's message): a store could not open its file; its module runs without
  // it until the next login. For telling the user.
  Signal<const CString&, const CString&> OnStoreNotOpen;
};
