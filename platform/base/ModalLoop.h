#pragma once
// A nested message loop that runs until it is ended with a result (the stand-in for a
// modal dialog's loop). Posted messages, sent messages and timers of the thread's
// windows keep being handled while it runs; loops may nest.
//
// A quit (PostQuitMessage) ends every loop of the thread, and a loop started while they
// unwind returns at once.
//
// Owned by the thread that runs it; End may be called from any thread.

#include <mutex>

class QEventLoop;
struct ModalLoopFrame;

class ModalLoop {
 public:
  // Run's result when the thread was told to quit (PostQuitMessage) instead.
  static constexpr int kQuit = -1;

  ModalLoop() = default;
  ~ModalLoop();
  ModalLoop(const ModalLoop&) = delete;
  ModalLoop& operator=(const ModalLoop&) = delete;

  // Runs until End; returns End's result. A loop runs once: when End came before Run,
  // or Run is called again after it ended, Run returns the result at once.
  int Run();
  void End(int result);
  bool IsRunning() const;
  bool IsEnded() const;

  // Called by Run on its thread just before its event loop starts (tests reach that
  // moment with it); null for none.
  static void SetBeforeExecHookForTests(void (*hook)());

 private:
  mutable std::mutex mu_;
  QEventLoop* loop_ = nullptr;  // while Run is inside exec
  bool ended_ = false;
  int result_ = 0;
};
