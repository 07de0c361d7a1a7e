#pragma once
// Calls of this process to fdatasync and fsync so far (SyncCounter.cpp).
long SyncCounterFdatasync();
long SyncCounterFsync();
