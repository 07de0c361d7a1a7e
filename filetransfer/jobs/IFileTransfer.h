#pragma once
// Worker HTTP jobs: one upload (POST of the raw file from an offset) or download
// (GET into a local file from an offset) per job, each on a thread of its own,
// named by the caller's transfer id. Sizes and offsets are 64-bit.
//
// Every operation is called on the UI thread; completions and signals arrive there.

#include <cstdint>

#include "core/module/Delegate.h"
#include "core/module/Signal.h"
#include "platform/base/CString.h"

// Result codes of a job.
enum FileJobCode : int32_t {
  kJobNotSet = 0,
  kJobComplete = 1,   // the position reached the total
  kJobCancelled = 2,  //
  kJobCutShort = 3,   // the source ended early without a read error
  kJobNetwork = 4,    // network or HTTP error (an error status included), or a read error
  kJobLocalFile = 6,  // local file error
  kJobOther = 7,      // the sink failed, or any other failure
};

struct FileJobResult {
  int32_t Code = kJobNotSet;
  int32_t HttpStatus = 0;  // 0 when no answer came
  int64_t Bytes = 0;       // the final position
  CString ErrorText;
  CString AnswerText;  // an upload's answer body (a request's whole body)
};

// What a completion receives: Code 0 when the job completed, -1 otherwise. Result is
// valid only during the call.
struct FileJobOutcome {
  int32_t Code = -1;
  const FileJobResult* Result = nullptr;
};

// completion(user value, outcome)
using FileJobDelegate = Delegate<int32_t, const FileJobOutcome&>;

// What an offer promised about a file: the download is held to it.
struct OfferedFile {
  int64_t Size = 0;  // the body stops here; a longer or shorter one fails
  CString Digest;    // checked before success when it is in FileDigest's form
};

// Where an offered file is written until it is whole.
inline CString PartPath(const CString& localPath) { return localPath + u".part"; }

class IFileTransfer {
 public:
  virtual ~IFileTransfer() = default;

  // 1 when the job started; 0 when a job with this id runs (or no thread could be
  // had): nothing starts then.
  virtual int Upload(const CString& id, const CString& localPath, const CString& url,
                     int64_t offset, const FileJobDelegate& completion, int32_t userValue) = 0;
  // The whole answer body of a GET from byte 0 into the result's AnswerText, under a
  // new id (returned; empty when nothing started).
  virtual CString Request(const CString& url, const FileJobDelegate& completion,
                          int32_t userValue) = 0;
  // maxBytes above 0: a longer file fails (kJobOther) and leaves no file.
  virtual int Download(const CString& id, const CString& localPath, const CString& url,
                       int64_t offset, const FileJobDelegate& completion, int32_t userValue,
                       int64_t maxBytes = 0) = 0;
  // A download of an offered file: written under PartPath(localPath) (the offset
  // counts in that file) and renamed to localPath only when it is whole: the
  // offered size, no byte more, and the offered digest when there is one.
  virtual int DownloadOffered(const CString& id, const CString& localPath, const CString& url,
                              int64_t offset, const OfferedFile& offered,
                              const FileJobDelegate& completion, int32_t userValue) = 0;
  // Stops the job at its next block (a silent connection is shut down); the job still
  // completes, with code 2. 0 when no job has this id.
  virtual int Cancel(const CString& id) = 0;

  Signal<CString> OnStarted;
  Signal<CString, const FileJobResult&> OnFinished;
  Signal<CString, int64_t, int64_t, int32_t> OnProgress;  // id, position, total, speed
};
