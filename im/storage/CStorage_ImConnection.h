#pragma once
// The definition of CStorage_Im::WithConnectionFor, for the store's source files.

#include <mutex>

#include "core/log/LogSqlError.h"
#include "im/storage/CStorage_Im.h"

template <typename R, typename F>
R CStorage_Im::WithConnectionFor(uint64_t entered, R failure, F&& f) {
  // Not reached: no SQLite result, so a code from an earlier failure is not told for it.
  if (!open_) {
    lastError_ = 0;
    return failure;
  }
  try {
    if (OnUiThread()) {
      if (!later_.empty() && !laterKept_) FlushLater();
      if (groupOpen_ && !inGroupWrite_) FlushGroup();
      return f(db_);
    }
    // `entered`: the file this call is for; a switch to another user's file while the
    // call waits for the connection makes it fail rather than run on that file.
    if (!entered) return failure;
    if (void (*hook)() = entryHookForTests_) hook();
    std::lock_guard<std::mutex> guard(worker_->lock);
    if (worker_->generation != entered) return failure;
    return f(worker_->db);
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    lastError_ = error.errorCode() & 0xFF;
    return failure;
  }
}
