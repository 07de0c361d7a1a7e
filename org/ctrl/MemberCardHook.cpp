#include "org/ctrl/MemberCardHook.h"

namespace {

void* g_object = nullptr;
MemberCardRequestFn g_function = nullptr;

}  // namespace

void SetMemberCardHook(void* object, MemberCardRequestFn function) {
  g_object = object;
  g_function = function;
}

void RequestMemberCard(const CString& jid) {
  if (g_function) g_function(g_object, jid);
}
