/*
 * Passes card requests to the function set for them and counts the live batches, so that the flush
 * runs only when the outermost one ends.
 */
#include "org/ctrl/MemberCardHook.h"

namespace {

void* g_object = nullptr;
MemberCardRequestFn g_function = nullptr;
MemberCardFlushFn g_flush = nullptr;
int g_batchDepth = 0;

}  // namespace

void SetMemberCardHook(void* object, MemberCardRequestFn function, MemberCardFlushFn flush) {
  g_object = object;
  g_function = function;
  g_flush = flush;
}

void RequestMemberCard(const CString& jid) {
  if (g_function) g_function(g_object, jid);
}

MemberCardBatch::MemberCardBatch() { ++g_batchDepth; }

MemberCardBatch::~MemberCardBatch() {
  // Two nested batches count 2, 1, 0, so only the second end flushes.
  if (--g_batchDepth == 0 && g_flush) g_flush(g_object);
}

bool MemberCardBatch::Open() { return g_batchDepth > 0; }
