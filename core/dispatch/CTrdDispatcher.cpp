/*
 * Forwards the dispatcher calls to a shared DispatchState, which the threads it starts can keep
 * alive after this object is gone.
 */
#include "core/dispatch/CTrdDispatcher.h"

CTrdDispatcher::CTrdDispatcher() : state_(std::make_shared<DispatchState>()) {}

// Released without Uninit (tests): the threads still go, so no window outlives us.
CTrdDispatcher::~CTrdDispatcher() { state_->UnregisterAll(); }

int CTrdDispatcher::RegisterThread(int32_t key, DWORD startedThread) {
  return state_->RegisterThread(key, startedThread);
}

int CTrdDispatcher::UnregisterThread(int32_t key) { return state_->UnregisterThread(key); }

int CTrdDispatcher::Post(TaskDelegate task, int32_t targetKey, void* argument,
                         TaskDelegate completion, int32_t originKey) {
  return state_->Post(task, targetKey, argument, completion, originKey);
}

int CTrdDispatcher::StartThread(int32_t key) { return state_->StartThread(key); }

int32_t CTrdDispatcher::GetCurrentThreadKey() { return state_->GetCurrentThreadKey(); }

void CTrdDispatcher::OnDispatched(int32_t taskId) { state_->OnDispatched(taskId); }

void CTrdDispatcher::Init() {
  // Open comes first because registration is refused while the state is closed, as it is after
  // Uninit. RegisterThread binds the calling thread, and the 0 marks it as not started here, so
  // Uninit sends it no quit message.
  state_->Open();
  RegisterThread(UiThread, 0);
  StartThread(BackgroundThread);
}

void CTrdDispatcher::Uninit() { state_->UnregisterAll(); }
