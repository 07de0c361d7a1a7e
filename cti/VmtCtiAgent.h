#pragma once
// Agents: multi-step procedures attached to a session. Each sees every incoming
// packet before the listener does (on the receive thread) and sends its next request
// itself; answering finished detaches it (it is not deleted).

#include "cti/Telvano.h"
#include "cti/VmtRecords.h"

namespace WY {

class VmtCti;
class VmtDecodeBuffer;

enum VmtCtiAgentState { VmtCtiAgentContinue = 0, VmtCtiAgentFinished = 1 };

class TELVANO_API VmtCtiAgent {
 public:
  VmtCtiAgent() = default;
  VmtCtiAgent(const VmtCtiAgent&) = default;
  VmtCtiAgent& operator=(const VmtCtiAgent&) = default;
  virtual ~VmtCtiAgent();
  virtual VmtCtiAgentState Process(const VmtDecodeBuffer& packet) = 0;

  void SetOwner(VmtCti* owner) { _owner = owner; }
  void SetContext(unsigned short context) { _context = context; }

 protected:
  VmtCti* _owner = nullptr;
  unsigned short _context = 0;
};

// Turns two calls of the user into one conference: create a room, log in to it,
// refer both calls to it, then call it.
class TELVANO_API TripartiteConfAgent : public VmtCtiAgent {
 public:
  struct ConfAck {
    int event = -1;
  };
  using Handler = VmtCtiAgentState (TripartiteConfAgent::*)(const VmtDecodeBuffer&);

  TripartiteConfAgent();
  TripartiteConfAgent(const TripartiteConfAgent&) = default;
  TripartiteConfAgent& operator=(const TripartiteConfAgent&) = default;
  ~TripartiteConfAgent() override;

  // Sends the room request; call after attaching to a session.
  void Start(unsigned int call1, unsigned int call2);
  VmtCtiAgentState Process(const VmtDecodeBuffer& packet) override;
  const char* ConfSipAcc() const { return _confSipAcc; }
  unsigned int ConfId() const { return _confId; }

  struct HandlerTable;  // fills _handler at load time
  static Handler _handler[4][5];

 private:

  VmtCtiAgentState HandleCreateRoomAck(const VmtDecodeBuffer& packet);
  VmtCtiAgentState HandleVerifyAck(const VmtDecodeBuffer& packet);
  VmtCtiAgentState HandleTransferSide1Ack(const VmtDecodeBuffer& packet);
  VmtCtiAgentState HandleTransferSide2Ack(const VmtDecodeBuffer& packet);
  bool Convert(const VmtDecodeBuffer& packet, ConfAck& event);
  void SendReferCall(unsigned int callId);
  const char* UserName() const;

  int _state = 0;
  unsigned int _call1 = 0;
  unsigned int _call2 = 0;
  int _pendingSide = 0;
  char _confSipAcc[48] = {};
  unsigned int _confId = 0;
};

}  // namespace WY
