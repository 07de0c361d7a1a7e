#pragma once
// A module's pending requests: the caller's context and callback by numeric id and by
// text key. Fire calls the callback with (context, result), then deletes the context.
// UI thread only.

#include <cstdint>
#include <map>

#include "core/module/AsyContext.h"
#include "core/module/Delegate.h"
#include "platform/base/CString.h"

// Callback of a request: (caller's context, pointer to the answer record).
using ResultDelegate = Delegate<AsyContext*, void*>;

struct ContextEntry {
  AsyContext* context = nullptr;
  ResultDelegate callback;
};

class RequestTable {
 public:
  RequestTable() = default;
  ~RequestTable();
  RequestTable(const RequestTable&) = delete;
  RequestTable& operator=(const RequestTable&) = delete;

  // 0 when the id is taken: nothing is stored and the caller keeps its context.
  [[nodiscard]] int Add(int32_t id, AsyContext* context, const ResultDelegate& callback);
  [[nodiscard]] int AddByKey(const CString& key, AsyContext* context,
                             const ResultDelegate& callback);
  int Fire(int32_t id, void* result);
  int FireByKey(const CString& key, void* result);

  bool Has(int32_t id) const { return byId_.count(id) != 0; }
  bool HasKey(const CString& key) const { return byKey_.count(key) != 0; }
  size_t Size() const { return byId_.size() + byKey_.size(); }

 private:
  static int Complete(ContextEntry entry, void* result);

  std::map<CString, ContextEntry> byKey_;
  std::map<int32_t, ContextEntry> byId_;
};
