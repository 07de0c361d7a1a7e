#pragma once
// How the agent layer reaches the conference windows and the main window's conference
// list, which live in parts of the program built on top of
// this one. Each part fills its hooks when the windowed program starts; an unset hook
// means that window does not exist (nothing is shown). UI thread.

#include <functional>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/ConfInfo.h"

struct ConfWindowHooks {
  // Running-conference windows, by the SIP dialog id of their call.
  std::function<bool(int dlgId)> isConfWindowAlive;
  std::function<void(const CString& callText, int dlgId, const CString& confKey)> openConfWindow;
  std::function<void(const CString& confKey, const ConfMember& member)> memberStateChanged;
  // True when the user is still connected to that window's conference on a number
  // other than the one whose call ended.
  std::function<bool(int dlgId, const CString& number)> isInConferenceElsewhere;
  std::function<void(int dlgId)> closeConfWindow;
  std::function<void(int dlgId)> markLineHeld;
  std::function<void(int dlgId)> markLineResumed;
  // The main window's conference list.
  std::function<void(const std::vector<ConfInfo>& list)> fillConferenceList;
};

ConfWindowHooks& GetConfWindowHooks();
