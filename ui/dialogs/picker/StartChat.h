#pragma once
// Starting a conversation with people chosen in the contact picker: from the main
// window, the directory's menus and a one-to-one chat. Two people (the user and one
// other) open the one-to-one chat; more create a chat room named after the members
// when the picker gave no name. UI thread.

#include <functional>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

enum class StartChatOutcome { kCancelled, kOneToOne, kRoomCreated };

// Two people open the one-to-one chat through `WindowOpeners::singleChat`.
// The user fixed, `preselected` chosen; limit 1000, at least two members.
StartChatOutcome StartChatWithPeople(HWND parent, const std::vector<CString>& preselected);
// From a one-to-one chat: the user and the peer fixed; a room is made from three on.
StartChatOutcome AddPeopleToChat(HWND parent, const CString& peer);
// Every member of the department and its sub-departments, then the user.
std::vector<CString> DepartmentPreselection(const CString& departmentId);
