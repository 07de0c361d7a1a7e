#pragma once
// Housekeeping beside the user's work: the server-time offset, the memory trim, the
// crash-dump upload and the log pack the server asks for. UI thread.

class IBGTask {
 public:
  virtual ~IBGTask() = default;
  // Takes no arguments and does nothing.
  virtual void Unused() {}
  // Asks the server for its time again; raises no data-preparation event.
  virtual void SyncServerTime() = 0;
};
