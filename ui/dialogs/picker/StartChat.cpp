/*
 * Runs the contact picker for a new or a growing conversation and turns its answer into an action.
 * Both entry points fix the user as a member, let the picker write into local variables and read
 * these once it returns confirmed. The number of people returned then decides between the
 * one-to-one chat, a new room and no action. DepartmentPreselection supplies the ids when the
 * start is a whole department.
 */
#include "ui/dialogs/picker/StartChat.h"

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/ICtrl_Group.h"
#include "ui/chatview/checks/ChatChecks.h"
#include "ui/dialogs/picker/CSelectContactsForm.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/WindowOpeners.h"

namespace {
CString StartChatMyJid() {
  auto* org = GetModule<ICtrl_Org>();
  return org ? org->GetMyJid() : CString();
}

void CreateRoom(const std::vector<CString>& members, const CString& subject, int groupRight) {
  auto* group = GetModule<ICtrl_Group>();
  if (!group) return;
  const CString name = subject.IsEmpty() ? JoinContactNames(members) : subject;
  group->CreateChatRoom(name, CString(), members, groupRight != 0);
}

constexpr int kStartChatMemberLimit = 1000;
}  // namespace

StartChatOutcome StartChatWithPeople(HWND parent, const std::vector<CString>& preselected) {
  // The user is the only fixed member, and fixed members are returned first: result[0] is the
  // user, result[1] the first person chosen.
  const std::vector<CString> fixed{StartChatMyJid()};
  std::vector<CString> result;
  CString subject;
  int groupRight = 0;
  SelectContactsParam param;
  param.result = &result;
  param.subject = &subject;
  param.groupRight = &groupRight;
  param.preselected = &preselected;
  param.fixedMembers = &fixed;
  param.limit = kStartChatMemberLimit;
  param.minCount = 2;
  param.centerOnDesktop = 1;
  if (!CSelectContactsForm::ShowSelectContactsForm(parent, param)) return StartChatOutcome::kCancelled;
  // The user and one other; a subject typed or a room option checked is not used here.
  if (result.size() == 2) {
    if (GetWindowOpeners().singleChat) GetWindowOpeners().singleChat(result[1]);
    return StartChatOutcome::kOneToOne;
  }
  if (result.size() < 2) return StartChatOutcome::kCancelled;
  CreateRoom(result, subject, groupRight);
  return StartChatOutcome::kRoomCreated;
}

StartChatOutcome AddPeopleToChat(HWND parent, const CString& peer) {
  const std::vector<CString> fixed{StartChatMyJid(), peer};
  std::vector<CString> result;
  CString subject;
  int groupRight = 0;
  SelectContactsParam param;
  param.result = &result;
  param.subject = &subject;
  param.groupRight = &groupRight;
  // The same list is preselected and fixed: the picker opens with the user and the peer, and
  // `minCount` 3 asks for at least one more.
  param.preselected = &fixed;
  param.fixedMembers = &fixed;
  param.limit = kStartChatMemberLimit;
  param.minCount = 3;
  param.centerOnDesktop = 1;
  if (!CSelectContactsForm::ShowSelectContactsForm(parent, param) || result.size() < 3)
    return StartChatOutcome::kCancelled;
  CreateRoom(result, subject, groupRight);
  return StartChatOutcome::kRoomCreated;
}

std::vector<CString> DepartmentPreselection(const CString& departmentId) {
  std::vector<CString> ids;
  auto* org = GetModule<ICtrl_Org>();
  if (!org) return ids;
  // Depth first, the department's own members before its sub-departments'.
  std::vector<CString> stack{departmentId};
  // Bounds the walk if the departments form a cycle; the duplicate test below keeps repeated
  // visits from adding anyone twice.
  int guard = 0;
  while (!stack.empty() && ++guard < 100000) {
    const CString id = stack.back();
    stack.pop_back();
    const DepartmentNode* node = org->GetDepartment(id);
    if (!node) continue;
    for (const CString& m : node->MemberIds)
      if (std::find(ids.begin(), ids.end(), m) == ids.end()) ids.push_back(m);
    // Pushed in reverse because the stack gives back the last one first: for children A, B it
    // takes B, then A, and A is visited next.
    for (auto it = node->ChildIds.rbegin(); it != node->ChildIds.rend(); ++it) stack.push_back(*it);
  }
  const CString me = org->GetMyJid();
  // The user is appended only when the walk has not met them already, so their place in the list
  // varies.
  if (std::find(ids.begin(), ids.end(), me) == ids.end()) ids.push_back(me);
  return ids;
}
