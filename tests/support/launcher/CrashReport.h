#pragma once
// What the crash hook in a test program tells the test launcher over a pipe.

inline constexpr char kCrashHookVariable[] = "ZALVO_TEST_CRASH_FDS";

struct CrashReport {
  int signal;
  long thread;
  bool hasAddress;
  void* address;
};
