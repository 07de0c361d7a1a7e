// The CTI receive path: a byte stream from the server cut into frames, un-stuffed
// and dispatched through the session to an attached agent and to a listener that
// reads every record and every entry it is given. Odd first byte: the rest is one
// packet's payload (heads and body) handed straight to the dispatch.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cti/RecvBuffer.h"
#include "cti/VmtCti.h"
#include "cti/VmtCtiAgent.h"
#include "cti/VmtFrame.h"
#include "tests/cti/RecordingListener.h"

namespace {

struct Fixture {
  Fixture() {
    cti.RegisterListener(&listener);
    cti.AddAgent(&agent);
    agent.Start(1, 2);  // unlinked: the request is dropped, the agent waits for answers
  }
  WY::VmtCti cti;
  RecordingListener listener;
  WY::TripartiteConfAgent agent;
  WY::VmtRecvBuffer frame{WY::kMaxStuffedFrame};
  WY::VmtDecodeBuffer packet;
};

void Dispatch(Fixture& f) {
  static_cast<WY::VmtCommunicatorListener&>(f.cti).OnRecvdPacket(f.packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* f = new Fixture;
  f->listener.Clear();
  if (size > 0 && (data[0] & 1)) {
    if (f->packet.SetPayload(reinterpret_cast<const char*>(data + 1), static_cast<unsigned>(size - 1))) Dispatch(*f);
    return 0;
  }
  f->frame.Reset();
  for (size_t i = 1; i < size; ++i) {
    f->frame.PushByte(static_cast<char>(data[i]));
    if (!f->frame.RecvdFrame() || f->frame.DataLen() == 0) continue;
    const bool ok = f->packet.Decode(f->frame.Data(), f->frame.DataLen());
    f->frame.Reset();
    if (ok) Dispatch(*f);
  }
  // Agents that finished are detached by the session; keep one attached.
  f->cti.RemoveAgent(&f->agent, false);
  f->cti.AddAgent(&f->agent);
  return 0;
}
