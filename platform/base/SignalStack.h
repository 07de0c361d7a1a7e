#pragma once
// A signal handler installed with SA_ONSTACK (the crash handler) runs on the thread's
// alternate signal stack; a thread without one that overflows its own stack dies
// without the handler ever running. Every thread the program starts calls this first.

// Gives the calling thread an alternate signal stack, unless it has one already; the
// stack is freed when the thread ends.
void GiveThreadSignalStack();
