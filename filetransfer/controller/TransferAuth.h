#pragma once
// The session's one download token: asked for with applyDownloadToken, requests
// throttled (one out at a time unless it is older than 20 s or forced), and the ids
// of downloads that wait for a token. UI thread.

#include <algorithm>
#include <cstdint>
#include <deque>

#include "core/module/AsyContext.h"
#include "core/module/Delegate.h"
#include "core/module/RequestTable.h"
#include "platform/base/CString.h"

class IProto_FileTransfer;
struct TokenResult;

// Called after every token answer: (token, waiting ids). An empty token means the
// request failed; the ids then no longer wait.
using TokenArrivalDelegate = Delegate<const CString&, const std::deque<CString>&>;

class TransferAuth {
 public:
  static constexpr uint32_t kRequestBlockMs = 20000;

  class GetTokenContext : public AsyContext {
   public:
    ResultDelegate Completion;
    AsyContext* Context = nullptr;
    TransferAuth* Owner = nullptr;
    ~GetTokenContext() override { delete Context; }
  };

  void SetProto(IProto_FileTransfer* proto) { proto_ = proto; }
  void SetArrival(const TokenArrivalDelegate& arrival) { arrival_ = arrival; }

  // Not forced, a request out and at most 20 s old: nothing (the completion is not
  // called; the caller's context is deleted). Otherwise a request is sent; the
  // completion later gets (context, TransferCodeResult*).
  void ApplyToken(const ResultDelegate& completion, int force, AsyContext* context);
  void OnTokenAnswer(GetTokenContext* context, const TokenResult* answer);

  const CString& Token() const { return token_; }
  bool HasToken() const { return !token_.IsEmpty(); }
  bool RequestOut() const { return requestOut_; }
  // An id waits once: a second start of the same transfer before the token comes
  // must not start it twice when it does.
  void AddWaiting(const CString& id) {
    if (!IsWaiting(id)) waiting_.push_back(id);
  }
  bool IsWaiting(const CString& id) const {
    return std::find(waiting_.begin(), waiting_.end(), id) != waiting_.end();
  }
  const std::deque<CString>& Waiting() const { return waiting_; }
  // Disconnect: no token, nothing out; the waiting ids are handed back.
  std::deque<CString> Reset();

 private:
  TokenArrivalDelegate arrival_;
  uint32_t lastRequest_ = 0;
  bool requestOut_ = false;
  CString token_;
  std::deque<CString> waiting_;
  IProto_FileTransfer* proto_ = nullptr;
};
