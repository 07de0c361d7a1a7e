#pragma once
// One XMPP ping through the client's own connection (GlooxApi), waited for. The server
// handles one connection's stanzas in order and writes to it in order, and the client
// handles what it reads in order: once the answer is in, every stanza the client sent
// before it has reached the server, and every stanza the server had already queued for
// the client has been handled. An error answer (a server without ping) serves as well;
// only a time-out does not count.

#include <string>

#include "platform/base/TextConv.h"
#include "session/proto/IqResult.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/WaitUntil.h"

inline bool PingThroughClient(const std::string& domain, int timeoutMs = 15000) {
  struct Answer {
    bool in = false;
    bool answered = false;
  };
  static Answer answer;  // the delegate may outlive a failed wait
  answer = Answer{};
  using Fn = void (*)(Answer*, AsyContext*, void*);
  const Fn got = [](Answer* a, AsyContext*, void* r) {
    a->in = true;
    a->answered = r && static_cast<const IqResult*>(r)->Root != nullptr;
  };
  const std::string xml = "<iq type='get' to='" + domain + "'><ping xmlns='urn:xmpp:ping'/></iq>";
  if (!GlooxApi::Instance()->SendIq(Utf8ToCString(xml), ResultDelegate(&answer, got), nullptr,
                                    timeoutMs))
    return false;
  return WaitUntil([] { return answer.in; }, timeoutMs + 1000) && answer.answered;
}
