#pragma once
// File fingerprints for transfers: SHA-256 over the file's SHA-1 and MD5, computed on
// a new thread per request. A member of the file-transfer controller; Request and
// Cancel are called on the UI thread, callbacks arrive there.

#include <atomic>
#include <map>
#include <memory>

#include "core/module/RequestTable.h"
#include "platform/base/CString.h"

class ITrdDispatch;

struct FileDigestResult {
  int Code = -1;   // 0 when a digest was computed
  CString Digest;  // 64 lower-case hex characters, or empty
};

// The fingerprint of the file, or empty when it cannot be opened, cannot be read
// whole (a short read is a failure, never a digest), or *cancel becomes non-zero.
CString ComputeFileDigest(const CString& path, const std::atomic<int>* cancel);

class FileDigest {
 public:
  class DigestContext;

  FileDigest();
  explicit FileDigest(ITrdDispatch* dispatcher);
  ~FileDigest();
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;

  // The callback later gets (context, FileDigestResult*); the context is owned from now on.
  void Request(const CString& key, const CString& path, const ResultDelegate& callback,
               AsyContext* context);
  // 1 when a request with that key is pending (it completes with Code -1), else 0.
  int Cancel(const CString& key);

 private:
  static void Work(void*, void* arg);
  static void Done(void*, void* arg);

  ITrdDispatch* dispatcher_ = nullptr;
  RequestTable requests_;
  // A flag stays in the map (and at its address) until its completion has run; the
  // worker only reads it.
  std::map<CString, std::shared_ptr<std::atomic<int>>> cancelFlags_;
  std::shared_ptr<int> alive_;
};
