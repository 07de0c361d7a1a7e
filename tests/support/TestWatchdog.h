#pragma once
// A test that runs into CTest's time limit is killed without a word about where it
// stood. InstallTestWatchdog() arms a thread that, shortly before the limit that CTest
// passes in ZALVO_TEST_TIME_LIMIT (seconds), prints the running test's name and every
// thread's stack to standard error and ends the process. A crash (a fault, an abort)
// prints the crashing thread's frames and every thread's stack, then ends by its signal
// (only where no sanitizer handles the signal). Without the variable (a test program
// run by hand) nothing is armed.

void InstallTestWatchdog();
