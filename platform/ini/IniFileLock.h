#pragma once
// One reader-writer lock per INI file of the process, so that any thread may read and
// write profile values: reads share the lock, a read-modify-write holds it alone.
// Files are told apart by their absolute, normalised path. Locks live for the run.

#include <memory>
#include <shared_mutex>
#include <string>

std::shared_ptr<std::shared_mutex> IniFileLock(const std::string& utf8Path);
