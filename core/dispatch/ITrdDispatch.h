#pragma once
// Keyed threads and cross-thread tasks with completions.
//
// A task is called as task(argument) on the target key's thread, then the completion
// (when not empty) as completion(argument) on the origin key's thread. The argument
// belongs to the poster; by convention the completion deletes it. When Post returns 0
// nothing runs and the caller still owns the argument.
//
// Any thread may call every operation.

#include <cstdint>

#include "core/dispatch/ThreadKey.h"
#include "core/module/Delegate.h"
#include "platform/base/WinTypes.h"

using TaskDelegate = Delegate<void*>;

class ITrdDispatch {
 public:
  virtual ~ITrdDispatch() = default;

  // Registers the calling thread under `key`. startedThread: the calling thread's own id
  // when the dispatcher started it (it is then told to quit at unregistration), else 0.
  // 1 when registered (or already registered by this same thread), 0 when the key is
  // another thread's or this thread already has another key.
  virtual int RegisterThread(int32_t key, DWORD startedThread) = 0;
  // 1 done, 0 key unknown.
  virtual int UnregisterThread(int32_t key) = 0;
  // 1 accepted, 0 refused (empty task, target key neither 1 nor registered, no thread).
  virtual int Post(TaskDelegate task, int32_t targetKey, void* argument, TaskDelegate completion,
                   int32_t originKey) = 0;
  // Starts a message-loop thread that registers itself under `key` a moment after this
  // returns (posts to the key fail until then). 0 when the key is taken or no thread
  // could be created.
  virtual int StartThread(int32_t key) = 0;
  // The calling thread's key, 0 when it has none.
  virtual int32_t GetCurrentThreadKey() = 0;
};
