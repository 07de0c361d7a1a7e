/*
 * Numbers new records from 1 each run; copies keep their source's number.
 */
#include "im/lastconv/NormalRecord.h"

#include <atomic>

namespace {
std::atomic<int64_t> g_nextRecordId{1};
}  // namespace

NormalRecord::NormalRecord() : recordId(g_nextRecordId.fetch_add(1)) {}
