#pragma once
// A test that runs into CTest's time limit is killed without a word about where it
// stood. InstallTestWatchdog() arms a thread that, shortly before the limit that CTest
// passes in ZALVO_TEST_TIME_LIMIT (seconds), prints the running test's name and every
// thread's stack to standard error and ends the process. Without the variable (a test
// program run by hand) nothing is armed.

void InstallTestWatchdog();
