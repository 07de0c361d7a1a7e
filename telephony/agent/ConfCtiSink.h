#pragma once
// What the bridge hands the conference agent of the CTI events it carries (UI
// thread). The records are the bridge's heap copies, valid during the call only.

#include "cti/VmtRecords.h"

class ConfCtiSink {
 public:
  virtual ~ConfCtiSink() = default;
  virtual void OnMakeConferenceAck(unsigned short seq, const WY::MakeConferenceAck& ack) {}
  virtual void OnConferenceListAck(unsigned short seq, const WY::ConferenceListAck& ack) {}
  virtual void OnConferencePropertyAck(unsigned short seq, const WY::ConferencePropertyAck& ack) {}
  virtual void OnDeleteConferenceAck(unsigned short seq, uint8_t result) {}
  virtual void OnConferenceMembersAck(unsigned short seq, const WY::ConferenceMembersAck& ack) {}
  virtual void OnLoginConferenceAck(unsigned short seq, const WY::LoginConferenceAck& ack) {}
  virtual void OnGetConfControlPropertyAck(unsigned short seq,
                                           const WY::GetConfControlPropertyAck& ack) {}
  // "Result by sequence": the acknowledgement's result byte for a pending request.
  virtual void OnResultBySequence(unsigned short seq, uint8_t result) {}
};
