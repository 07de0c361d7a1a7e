/*
 * ApplyToken drops the old token and sends a request; OnTokenAnswer passes the outcome and the
 * waiting ids to the arrival delegate, while Reset hands the ids back to its caller.
 */
#include "filetransfer/controller/TransferAuth.h"

#include "filetransfer/ctrl/FileTransferRecords.h"
#include "filetransfer/proto/IProto_FileTransfer.h"
#include "platform/base/TickCount.h"

void TransferAuth::ApplyToken(const ResultDelegate& completion, int force, AsyContext* context) {
  // The unsigned difference stays right when the tick count wraps. At 20000 ms a request is still
  // held back, at 20001 ms it goes out.
  if (!force && requestOut_ && GetTickCount() - lastRequest_ <= kRequestBlockMs) {
    delete context;
    return;
  }
  if (!proto_) {
    delete context;
    return;
  }
  // From here ctx owns the caller's context and deletes it in its destructor.
  auto* ctx = new GetTokenContext;
  ctx->Completion = completion;
  ctx->Context = context;
  ctx->Owner = this;
  token_.Empty();
  requestOut_ = true;
  lastRequest_ = GetTickCount();
  proto_->ApplyDownloadToken(ResultDelegate(this, &TransferAuth::OnTokenAnswer), ctx);
}

void TransferAuth::OnTokenAnswer(GetTokenContext* ctx, const TokenResult* result) {
  requestOut_ = false;
  const bool ok = result->Code == 0 && !result->Token.IsEmpty();
  std::deque<CString> waiting;
  if (ok) {
    token_ = result->Token;
    // The queue is emptied before the delegate runs, so an id it adds again waits for the next
    // answer.
    waiting.swap(waiting_);
    if (!arrival_.IsEmpty()) arrival_(token_, waiting);
  } else if (!token_.IsEmpty()) {
    // A newer request already brought a token: nothing waits for this answer.
  } else {
    // Nothing else would start these downloads: they are handed back as failed.
    waiting.swap(waiting_);
    if (!arrival_.IsEmpty()) arrival_(CString(), waiting);
  }
  if (!ctx->Completion.IsEmpty()) {
    TransferCodeResult code;
    code.Code = ok ? 0 : -1;
    ctx->Completion(ctx->Context, &code);
  }
}

std::deque<CString> TransferAuth::Reset() {
  token_.Empty();
  requestOut_ = false;
  std::deque<CString> waiting;
  waiting.swap(waiting_);
  return waiting;
}
