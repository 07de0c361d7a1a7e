/*
 * Gives the calling thread an alternate signal stack, so a handler installed with SA_ONSTACK can
 * still run after the thread's own stack has overflowed.
 */
#include "platform/base/SignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace {

// Room for the crash handler's backtrace and writes.
constexpr size_t kStackBytes = 64 * 1024;

class ThreadSignalStack {
 public:
  ThreadSignalStack() {
    stack_t current{};
    // A stack set up elsewhere is kept; memory_ stays null, so the destructor leaves it alone.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* memory = ::mmap(nullptr, kStackBytes + page, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    ::mprotect(memory, page, PROT_NONE);  // an overflow of the handler itself faults at once
    stack_t stack{};
    // The guard page lies below the usable bytes because stacks grow downwards.
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = kStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, kStackBytes + page);
      return;
    }
    memory_ = memory;
    bytes_ = kStackBytes + page;
  }
  // The stack is switched off before it is unmapped, or a signal in between would run on missing
  // pages.
  ~ThreadSignalStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, bytes_);
  }
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  void* memory_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace

void GiveThreadSignalStack() {
  // Built on a thread's first call and destroyed when that thread ends; later calls change
  // nothing.
  thread_local ThreadSignalStack stack;
  (void)stack;
}
