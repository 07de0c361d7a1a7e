/*
 * Computes file fingerprints on worker threads and reports them through a keyed request table.
 * Request registers the callback and a cancel flag, then posts a DigestContext. Work fills in its
 * Digest on the new thread; Done frees it on the UI thread, drops the flag and fires the callback.
 * The weak alive_ token tells Done whether the FileDigest still exists.
 */
#include "core/crypto/FileDigest.h"

#include <Poco/MD5Engine.h>
#include <Poco/SHA1Engine.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "core/crypto/Sha256.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"

namespace {
constexpr size_t kPieceBytes = 1048576;
}

CString ComputeFileDigest(const CString& path, const std::atomic<int>* cancel) {
  std::ifstream in(CStringToUtf8(path), std::ios::binary);
  if (!in) return CString();
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0 || !in) return CString();

  Poco::SHA1Engine sha1;
  Poco::MD5Engine md5;
  std::vector<char> piece(kPieceBytes);
  std::streamoff total = 0;
  // A file of 2500000 bytes takes three reads: 1048576, 1048576 and 402848. An empty file skips
  // the loop and still gets a digest.
  while (total < length) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) return CString();  // shrank or failed: not the whole file
    sha1.update(piece.data(), static_cast<unsigned>(got));
    md5.update(piece.data(), static_cast<unsigned>(got));
    total += got;
    if (cancel && cancel->load()) return CString();
    // A short last read sets the eof and fail bits, so only bad() tells a real read error.
    if (in.bad()) return CString();
  }
  uint8_t bytes[36];
  const Poco::DigestEngine::Digest& s = sha1.digest();
  const Poco::DigestEngine::Digest& m = md5.digest();
  if (s.size() != 20 || m.size() != 16) return CString();
  std::copy(s.begin(), s.end(), bytes);
  // SHA-1 fills bytes 0 to 19 and MD5 bytes 20 to 35; swapping them would change every
  // fingerprint.
  std::copy(m.begin(), m.end(), bytes + 20);
  return Sha256Hex36(bytes);
}

class FileDigest::DigestContext {
 public:
  CString Key;
  CString Path;
  CString Digest;
  std::shared_ptr<std::atomic<int>> Cancel;
  FileDigest* Owner = nullptr;
  std::weak_ptr<int> OwnerAlive;
};

FileDigest::FileDigest() : FileDigest(GetModule<ITrdDispatch>()) {}

FileDigest::FileDigest(ITrdDispatch* dispatcher)
    : dispatcher_(dispatcher), alive_(std::make_shared<int>(0)) {}

FileDigest::~FileDigest() {
  // Workers still running finish on their own; their completions see the owner gone.
  for (auto& [key, flag] : cancelFlags_) flag->store(1);
}

void FileDigest::Request(const CString& key, const CString& path, const ResultDelegate& callback,
                         AsyContext* context) {
  if (!requests_.AddByKey(key, context, callback)) {
    // A key still pending: answer this one at once rather than lose it.
    FileDigestResult failed;
    if (!callback.IsEmpty()) callback(context, &failed);
    delete context;
    return;
  }
  auto flag = std::make_shared<std::atomic<int>>(0);
  cancelFlags_[key] = flag;
  auto* work = new DigestContext{key, path, CString(), flag, this, alive_};
  if (!dispatcher_ ||
      !dispatcher_->Post(TaskDelegate(nullptr, &FileDigest::Work), NewThread, work,
                         TaskDelegate(nullptr, &FileDigest::Done), UiThread)) {
    // No thread will run the work, so Done is called here to free it and answer with Code -1; the
    // callback then runs before Request returns.
    work->Cancel->store(1);
    Done(nullptr, work);
  }
}

int FileDigest::Cancel(const CString& key) {
  auto it = cancelFlags_.find(key);
  if (it == cancelFlags_.end()) return 0;
  // The entry stays until Done erases it, so a repeated Cancel also returns 1.
  it->second->store(1);
  return 1;
}

void FileDigest::Work(void*, void* arg) {
  auto* work = static_cast<DigestContext*>(arg);
  if (!work->Cancel->load()) work->Digest = ComputeFileDigest(work->Path, work->Cancel.get());
}

void FileDigest::Done(void*, void* arg) {
  std::unique_ptr<DigestContext> work(static_cast<DigestContext*>(arg));
  // Checked before Owner is used, because that pointer dangles once the FileDigest is destroyed.
  if (work->OwnerAlive.expired()) return;
  FileDigest* self = work->Owner;
  FileDigestResult result;
  result.Digest = work->Digest;
  result.Code = result.Digest.IsEmpty() ? -1 : 0;
  // Erased before the callback runs, which may request the same key again and store a new flag.
  self->cancelFlags_.erase(work->Key);
  self->requests_.FireByKey(work->Key, &result);
}
