#pragma once
// File services the controller hands to its transfer handlers: token-aware URLs,
// query texts, digests, the uploaded-bytes query of resumable uploads, the parse of
// an upload answer, the mapping of worker results to transfer Results and the names
// received files are written under. UI thread.

#include <cstdint>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "platform/base/CString.h"

// Result of ICmnFileService::QueryUploadedBytes.
struct UploadedBytesResult {
  int32_t Code = -1;  // 0 when the store answered
  int64_t Bytes = 0;
};

class ICmnFileService {
 public:
  virtual ~ICmnFileService() = default;

  // The URL on the current server's host.
  virtual void ReplaceHost(CString& url) = 0;
  // 1 and the token appended when one is held; else 0, the URL unchanged (apart from
  // its host) and a token requested.
  virtual int AddDownloadToken(CString& url) = 0;
  // url + "?" + text, or "&" when the URL has a "?" already; an empty text adds nothing.
  virtual void AppendQuery(CString& url, const CString& text) = 0;
  // The completion gets (context, FileDigestResult*).
  virtual void DoDigest(const CString& path, const ResultDelegate& completion,
                        AsyContext* context) = 0;
  // The completion gets (context, UploadedBytesResult*).
  virtual void QueryUploadedBytes(const CString& url, const ResultDelegate& completion,
                                  AsyContext* context) = 0;
  // Members "id" and "downloadURL" of a JSON answer; both unchanged when it does not parse.
  virtual void ParseFileAnswer(const CString& json, CString& id, CString& downloadUrl) = 0;
  virtual void RefreshToken() = 0;
  // The handler's download id waits for the download token: the handler's
  // TokenArrived(id, whether one came) follows its answer.
  virtual void WaitForToken(const CString& id) = 0;
  // A worker job's result code as a transfer Result.
  virtual int32_t MapState(int32_t jobCode) = 0;
  // A received file's target, held for owner (a transfer id) until ReleaseTarget:
  // path itself when nobody else holds it and nothing is at it or at its part file,
  // else a new name beside it.
  virtual CString ClaimTarget(const CString& path, const CString& owner) = 0;
  virtual void ReleaseTarget(const CString& path, const CString& owner) = 0;
};
