#pragma once

// A per-user database store. Each store module implements it and registers it
// with the database manager in its IModule::Init. UI thread.
class IDb {
 public:
  // Opens the store's file(s) in the logged-in user's folder, creates missing
  // tables and loads what the store keeps in memory; 1 on success.
  virtual int Open() = 0;
  // Closes the file(s); failures are logged, not reported.
  virtual void Close() = 0;
  // Deletes every row of the store's tables (only when open); failures are logged.
  virtual void Clear() = 0;
  virtual ~IDb() = default;
};
