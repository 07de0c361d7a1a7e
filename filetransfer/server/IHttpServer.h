#pragma once
// The embedded HTTP server that serves files offered to a peer ("online" transfers)
// under "/tempfile/" + file id and answers reachability probes under "/ping".
//
// Operations and signals belong to the UI thread; Publish, Unpublish, CancelSession
// and GetSessionFileId may be called from any thread. Every download of a published
// file is a session with its own key.

#include <cstdint>

#include "core/module/Signal.h"
#include "platform/base/CString.h"
#include "session/records/ServerFile.h"

struct PublishedFileInfo {
  CString Path;
  CString Digest;
  int64_t Size = 0;
};

// Results of a session.
enum HttpSessionResult : int32_t {
  kSessionComplete = 1,  // every requested byte was sent
  kSessionStopped = 2,   // fewer bytes sent: cancelled here or the peer went away
  kSessionNetwork = 3,   // network or HTTP library error
  kSessionOther = 4,
};

class IHttpServer {
 public:
  virtual ~IHttpServer() = default;

  // Fills the file's Id (a new GUID when empty), Name (when empty), Size, Digest,
  // CreateTime and Url, and serves the file under that id. Nothing when file is null.
  virtual void Publish(const PublishedFileInfo& info, ServerFile* file) = 0;
  // Keeps the published file for one peer: the address that first fetches the
  // returned ping URL (base URL + a secret + "/ping/") is the only one served, and a
  // session counts as complete only once that peer has read the whole file. Empty
  // when the file is not published.
  virtual CString AwaitPeer(const CString& fileId) = 0;
  // Asked once the peer answered its ping: 1 when exactly one address fetched the ping
  // URL (the file is then served to that address alone, from now on), 0 when none did,
  // -1 when several did (the link reached someone else; AwaitPeer gives a new one).
  virtual int HasPeer(const CString& fileId) = 0;
  // Stops serving the file and cancels its running sessions.
  virtual void Unpublish(const CString& fileId) = 0;
  virtual void CancelSession(const CString& sessionKey) = 0;
  // "http://" + address + ":" + port + "/"; empty before the server first started.
  virtual CString GetAddress() = 0;
  // 1 and the session's file id when the session exists, else 0.
  virtual int GetSessionFileId(const CString& sessionKey, CString& fileId) = 0;

  // session key, file id, bytes sent, file size, bytes per second
  Signal<CString, CString, int64_t, int64_t, int32_t> OnProgress;
  Signal<CString, CString> OnBegin;  // session key, file id
  // session key, file id, result (HttpSessionResult), bytes sent, text
  Signal<CString, CString, int32_t, int64_t, CString> OnResult;
};
