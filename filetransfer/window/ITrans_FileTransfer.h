#pragma once
// HTTP transfers of the engine under the caller's transfer ids: queued ones (at most
// five of each direction run at once) and direct ones. Offsets and sizes are 64-bit.
//
// Every operation is called on the UI thread; the signals fire there.

#include <cstdint>

#include "core/module/Signal.h"
#include "platform/base/CString.h"

// Stored results (the Result values of a transfer record).
enum TransResult : int32_t {
  kTransNone = 0,
  kTransSuccess = 1,
  kTransFailed = 2,
  kTransCancelledOut = 3,  // an upload cancelled
  kTransCancelledIn = 4,   // a download cancelled
  kTransNotHttp = 7,
  kTransSizeMismatch = 8,
};

// Fired states (the Stage values of a transfer record).
enum TransStage : int32_t {
  kTransWaiting = 4,
  kTransConnecting = 5,
  kTransMoving = 6,
  kTransEnded = 7,
};

struct TransQueryResult {
  int32_t Result = 0;
  int32_t HttpStatus = 0;
  int64_t Bytes = 0;
  CString Text;  // the engine's text: reason, error or an upload's answer body
};

class ITrans_FileTransfer {
 public:
  virtual ~ITrans_FileTransfer() = default;

  // 1 when started or queued, 0 when a transfer with this id exists (nothing else
  // happens then). queued: 1 through the five-at-once queue, 0 at once.
  virtual int Upload(const CString& id, const CString& localPath, const CString& url,
                     int64_t offset, int queued) = 0;
  // sizeLimit: a download of more bytes fails as a size mismatch and leaves no file
  // (0: any size). stallMs: a download that goes this long without a byte fails (0: the
  // engine's own receive time-out).
  virtual int Download(const CString& id, const CString& localPath, const CString& url,
                       int64_t offset, int queued, int64_t sizeLimit = 0, int stallMs = 0) = 0;
  // Stops the transfer without waiting for its thread; it still ends with state 7.
  virtual void Cancel(const CString& id, int mark) = 0;
  // 1 and the stored result while the id is known (also during the state-7 fire).
  virtual int Query(const CString& id, TransQueryResult& out) = 0;

  Signal<CString, int32_t> OnStateChanged;  // transfer id, stage (4, 5, 6, 7)
  // transfer id, bytes per second, fraction done (0 to 1), total bytes
  Signal<CString, double, double, int64_t> OnProgress;
};
