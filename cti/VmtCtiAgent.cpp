/*
 * Drives a three-way conference by reacting to the server's answers: room created, room entered,
 * first call transferred, second call transferred, then a call placed to the room's account. Start
 * sends the first request. From then on Process turns a matching answer into an event, looks up
 * the handler for that event in the current state, and the handler sends the next request. Each
 * request takes a new _context, which its answer must carry as sequence, so other packets leave
 * the agent unchanged. A non-zero result at a step ends the procedure.
 */
#include "cti/VmtCtiAgent.h"

#include <cstring>

#include "cti/VmtCti.h"
#include "cti/VmtFrame.h"

namespace WY {

VmtCtiAgent::~VmtCtiAgent() = default;

TripartiteConfAgent::Handler TripartiteConfAgent::_handler[4][5] = {};

struct TripartiteConfAgent::HandlerTable {
  // Rows are events, columns the state in which that event is expected. The null cells are answers
  // out of step, which Process ignores.
  HandlerTable() {
    _handler[0][1] = &TripartiteConfAgent::HandleCreateRoomAck;
    _handler[1][2] = &TripartiteConfAgent::HandleVerifyAck;
    _handler[2][3] = &TripartiteConfAgent::HandleTransferSide1Ack;
    _handler[3][4] = &TripartiteConfAgent::HandleTransferSide2Ack;
  }
};
namespace {
const TripartiteConfAgent::HandlerTable kHandlerTable;
}  // namespace

TripartiteConfAgent::TripartiteConfAgent() = default;
TripartiteConfAgent::~TripartiteConfAgent() = default;

// Without an owner this yields an empty string, so the copies into request fields have something
// to read.
const char* TripartiteConfAgent::UserName() const { return _owner ? _owner->User().c_str() : ""; }

void TripartiteConfAgent::Start(unsigned int call1, unsigned int call2) {
  _call1 = call1;
  _call2 = call2;
  MakeConferenceReq req;
  std::memset(&req, 0, sizeof(req));
  BoundedCopy(req.user, UserName());
  req.setting = 5;
  req.memberCount = 1;
  BoundedCopy(req.members[0].account, UserName());
  BoundedCopy(req.members[0].number, UserName());
  // State first: the answer may arrive on the receive thread before Send returns.
  _state = 1;
  ++_context;
  if (_owner) _owner->MakeConference(_context, req);
}

bool TripartiteConfAgent::Convert(const VmtDecodeBuffer& packet, ConfAck& event) {
  // Sequences are the caller's to choose, so the user's own requests may share the
  // agent's: only the answer to the request the agent sent (main and sub code) is a step.
  if (packet.Kind() != VmtAck || packet.Seq() != _context) return false;
  switch (packet.SubCode()) {
    case 1:
      if (packet.MainCode() != 2) return false;  // the room
      event.event = 0;
      return true;
    case 10:
      if (packet.MainCode() != 2) return false;  // the room login
      event.event = 1;
      return true;
    case 4:
      if (packet.MainCode() != 1) return false;  // a transfer
      // Both transfers are answered with the same codes, 1/4, so _pendingSide tells the first
      // (event 2) from the second (event 3).
      if (_pendingSide == 1) event.event = 2;
      else if (_pendingSide == 2) event.event = 3;
      else return false;
      return true;
    default: return false;
  }
}

VmtCtiAgentState TripartiteConfAgent::Process(const VmtDecodeBuffer& packet) {
  ConfAck ack;
  if (!Convert(packet, ack)) return VmtCtiAgentContinue;
  if (ack.event < 0 || ack.event > 3 || _state < 0 || _state > 4) return VmtCtiAgentContinue;
  const Handler handler = _handler[ack.event][_state];
  if (!handler) return VmtCtiAgentContinue;
  return (this->*handler)(packet);
}

VmtCtiAgentState TripartiteConfAgent::HandleCreateRoomAck(const VmtDecodeBuffer& packet) {
  const auto& ack = *reinterpret_cast<const MakeConferenceAck*>(packet.Body());
  if (ack.result != 0) return VmtCtiAgentFinished;
  _confId = ack.confId;
  LoginConferenceReq req;
  std::memset(&req, 0, sizeof(req));
  BoundedCopy(req.user, UserName());
  // The reference is a fixed 48-byte field of the acknowledgement; keep it as sent.
  std::memcpy(req.confRef, ack.confRef, sizeof(req.confRef));
  ++_context;
  if (_owner) _owner->LoginConference(_context, req);
  // Unlike in Start, the state may follow the send: this runs on the receive thread, which takes
  // no further packet until the handler returns.
  _state = 2;
  return VmtCtiAgentContinue;
}

VmtCtiAgentState TripartiteConfAgent::HandleVerifyAck(const VmtDecodeBuffer& packet) {
  const auto& ack = *reinterpret_cast<const LoginConferenceAck*>(packet.Body());
  if (ack.result != 0) return VmtCtiAgentFinished;
  std::memcpy(_confSipAcc, ack.sipAccount, sizeof(_confSipAcc));
  // The copy takes all 48 bytes, terminated or not; forcing the last one to zero leaves at most 47
  // characters for the later BoundedCopy calls.
  _confSipAcc[sizeof(_confSipAcc) - 1] = '\0';
  SendReferCall(_call1);
  _state = 3;
  _pendingSide = 1;
  return VmtCtiAgentContinue;
}

VmtCtiAgentState TripartiteConfAgent::HandleTransferSide1Ack(const VmtDecodeBuffer& packet) {
  if (static_cast<uint8_t>(packet.Body()[0]) != 0) return VmtCtiAgentFinished;
  SendReferCall(_call2);
  _state = 4;
  _pendingSide = 2;
  return VmtCtiAgentContinue;
}

VmtCtiAgentState TripartiteConfAgent::HandleTransferSide2Ack(const VmtDecodeBuffer& packet) {
  // Finished is returned on either result; only a zero result places the user's own call to the
  // room, after both other parties were referred there.
  if (static_cast<uint8_t>(packet.Body()[0]) == 0) {
    MakeCallReq req;
    std::memset(&req, 0, sizeof(req));
    BoundedCopy(req.user, UserName());
    BoundedCopy(req.number, _confSipAcc);
    ++_context;
    if (_owner) _owner->MakeCall(_context, req);
    _state = 0;
  }
  return VmtCtiAgentFinished;
}

void TripartiteConfAgent::SendReferCall(unsigned int callId) {
  ReferCall1Req req;
  std::memset(&req, 0, sizeof(req));
  BoundedCopy(req.user, UserName());
  req.callId = callId;
  BoundedCopy(req.target, _confSipAcc);
  ++_context;
  if (_owner) _owner->ReferCall1(_context, req);
}

}  // namespace WY
