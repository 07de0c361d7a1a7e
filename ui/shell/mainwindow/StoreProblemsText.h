#pragma once

#include <vector>

#include "core/sqlite/IDbManager.h"

// The main window's line about the stores: received messages that could not be
// stored first (the user misses them until the next login), then other files a write
// failed on, then files not opened, then damaged files set aside. Empty when nothing is
// wrong.
CString StoreProblemsText(const std::vector<IDbManager::StoreProblem>& problems);
