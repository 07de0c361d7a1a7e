#pragma once
// The dispatcher's state: registered threads, posted tasks and the task id counter,
// behind one lock. Shared with the task threads of key 1 so that a task still running
// when the dispatcher goes never touches freed memory.
//
// Lock order: this lock, then a DispWnd's lock. Neither is held while a task or a
// completion runs, nor while a window is destroyed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/dispatch/DispWnd.h"
#include "core/dispatch/IDispWndHolder.h"
#include "core/dispatch/ITrdDispatch.h"

class DispatchState : public IDispWndHolder, public std::enable_shared_from_this<DispatchState> {
 public:
  static constexpr int32_t kFirstTaskId = 1000;

  int RegisterThread(int32_t key, DWORD startedThread);
  int UnregisterThread(int32_t key);
  int Post(const TaskDelegate& task, int32_t targetKey, void* argument,
           const TaskDelegate& completion, int32_t originKey);
  int StartThread(int32_t key);
  int32_t GetCurrentThreadKey();
  void OnDispatched(int32_t taskId) override;
  // Unregisters every thread, telling the ones the dispatcher started to quit, and
  // refuses registrations until Open (a thread still starting then ends at once).
  void UnregisterAll();
  void Open();

  int32_t PeekNextTaskId();
  size_t PendingTaskCount();
  size_t RegisteredThreadCount();
  // Runs on a started thread before it registers its key.
  void SetThreadStartHook(std::function<void(int32_t key)> hook);

 private:
  struct ThreadEntry {
    int32_t key = 0;
    bool ownsThread = false;
    DWORD threadId = 0;  // the thread that registered
    std::unique_ptr<DispWnd> window;
    DWORD startedThread = 0;  // told to quit at unregistration when ownsThread
  };
  struct DispatchTask {
    int32_t id = 0;
    bool hasCompletion = false;
    int32_t targetKey = 0;
    TaskDelegate task;
    int32_t originKey = 0;
    TaskDelegate completion;
    void* argument = nullptr;
  };

  void RunNewThreadTask(int32_t id);
  void PostCompletionLocked(const DispatchTask& task);
  void Retire(ThreadEntry entry);

  std::mutex mu_;
  int32_t nextTaskId_ = kFirstTaskId;
  std::map<int32_t, ThreadEntry> threads_;
  std::map<int32_t, DispatchTask> tasks_;
  std::set<int32_t> starting_;  // keys whose started thread has not registered yet
  std::function<void(int32_t)> startHook_;
  bool closed_ = false;
};
