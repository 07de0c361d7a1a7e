#pragma once
// The stages a transfer goes through and the results it ends with: the values of a
// transfer record's Stage and Result, shared by the controller and the handlers.

#include <cstdint>

enum TransferStage : int32_t {
  kStageAnnounced = 0,     // offered, not taken yet
  kStageCreated = 1,       // the record exists
  kStageDigest = 2,        // computing the digest
  kStageDigestFailed = 3,  // the digest could not be computed
  kStageWaiting = 4,       // queued for a connection slot
  kStageConnecting = 5,    //
  kStageTransferring = 6,  //
  kStageEnded = 7,         // ended; a failed one is kept for a later start
  kStageFinished = 8,      // reported and about to leave the records
};

enum TransferResult : int32_t {
  kResultNone = 0,
  kResultSuccess = 1,
  kResultFailed = 2,
  kResultCancelOut = 3,  // cancelled on the sending side
  kResultCancelIn = 4,   // cancelled or refused on the receiving side
  kResultGone = 5,       // gone on the server
  kResultNotHttp = 7,
  kResultSizeMismatch = 8,  // or a refused upload
  kResultOther = 9,
};

// Queued, connecting or moving bytes.
constexpr bool IsUnderway(int32_t stage) {
  return stage >= kStageWaiting && stage <= kStageTransferring;
}
