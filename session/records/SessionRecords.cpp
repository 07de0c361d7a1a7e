/*
 * Keeps one process-wide source pointer and reads the owner's live records through it.
 */
#include "session/records/SessionRecords.h"

#include <atomic>

namespace {
std::atomic<SessionRecordSource*> g_source{nullptr};
}  // namespace

void SetSessionRecordSource(SessionRecordSource* source) { g_source.store(source); }

const LoginInfo& CurrentLoginInfo() {
  // Static, so the returned reference stays valid after the call.
  static const LoginInfo empty;
  SessionRecordSource* source = g_source.load();
  return source ? source->GetLoginInfo() : empty;
}

const ServerInfo& CurrentServerInfo() {
  static const ServerInfo empty;
  SessionRecordSource* source = g_source.load();
  return source ? source->GetServerInfo() : empty;
}
