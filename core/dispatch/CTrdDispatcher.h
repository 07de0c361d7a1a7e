#pragma once
// The thread dispatcher module. Any thread may call its operations; Init and Uninit
// run on the UI thread. The state lives in a DispatchState shared with the task
// threads of key 1.

#include <functional>
#include <memory>

#include "core/dispatch/DispatchState.h"
#include "core/dispatch/IDispWndHolder.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/module/IModule.h"

class CTrdDispatcher : public ITrdDispatch,
                       public ModuleBase<CTrdDispatcher>,
                       public IDispWndHolder {
 public:
  CTrdDispatcher();
  ~CTrdDispatcher() override;

  int RegisterThread(int32_t key, DWORD startedThread) override;
  int UnregisterThread(int32_t key) override;
  int Post(TaskDelegate task, int32_t targetKey, void* argument, TaskDelegate completion,
           int32_t originKey) override;
  int StartThread(int32_t key) override;
  int32_t GetCurrentThreadKey() override;

  void OnDispatched(int32_t taskId) override;

  // Registers the UI thread (key 2) and starts the background thread (key 3).
  void Init() override;
  // Unregisters every thread; the started ones are told to quit.
  void Uninit() override;

  // For tests: the id the next task will get, tasks not finished, threads registered,
  // and a hook run on a started thread just before it registers its key.
  int32_t PeekNextTaskId() const { return state_->PeekNextTaskId(); }
  size_t PendingTaskCount() const { return state_->PendingTaskCount(); }
  size_t RegisteredThreadCount() const { return state_->RegisteredThreadCount(); }
  void SetThreadStartHookForTests(std::function<void(int32_t key)> hook) {
    state_->SetThreadStartHook(std::move(hook));
  }

 private:
  std::shared_ptr<DispatchState> state_;
};
