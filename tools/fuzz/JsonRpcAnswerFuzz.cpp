// Fuzz target: the body of an answer to a JSON-RPC request, through the JSON-RPC
// client's two answer readers and the login's account look-up reader. Besides not
// crashing or throwing: a result understood by the raw reader writes back as JSON
// that the reader takes again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/jsonrpc/CJsonRpc.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CProto_UserSession.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The worker hands the reader the answer as it came, after a round through UTF-16.
  const std::string answer =
      CStringToUtf8(Utf8ToCString(std::string(reinterpret_cast<const char*>(data), size)));
  JsonRpcResult call;
  CJsonRpc::ParseCallAnswer(answer, call);
  Check(call.Code == 0 || call.Code == -1, "call answer code");

  JsonRpcRawResult raw;
  CJsonRpc::ParseRawAnswer(answer, raw);
  if (raw.Code == 0) {
    JsonRpcRawResult again;
    CJsonRpc::ParseRawAnswer("{\"result\":" + CStringToUtf8(raw.Text) + "}", again);
    Check(again.Code == 0 && again.Text == raw.Text, "raw result reads back");
  }

  AccountResult account;
  const bool readable = CProto_UserSession::ParseAccountAnswer(answer, account);
  Check(readable || account.Code == -1, "an unreadable look-up answer sets nothing");
  return 0;
}
