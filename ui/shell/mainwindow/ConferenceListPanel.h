#pragma once
// The main window's conferences tab ("UifConf"): the user's planned, running and ended
// conferences with subject, state, start time and a mark on those the user chairs, and
// the button that opens the member picker for a new one. A double click brings a
// running conference's window to the front, or opens the preparation window with the
// conference's members. The main window owns the panel and offers it every kit
// message. UI thread.

#include <vector>

#include "platform/skin/SkinTypes.h"
#include "session/records/ConfInfo.h"

class IData_Conf;

class ConferenceListPanel {
 public:
  ConferenceListPanel();
  ~ConferenceListPanel();
  static ConferenceListPanel* Existing();

  void Bind(ISkinObjResBase* confPage);
  void SetTabMark(ISkinObjResBase* mark) { mark_ = mark; }
  // The tab's mark shows while the page is hidden (a conference call rang), and goes
  // when the page opens.
  void MarkTab();
  void OnTabShown();
  // Message 1028 from "BtnConf" and 3200 from "LisConf"; false for every other one.
  bool OnKitMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // Replaces every line, in the given order.
  void FillConferenceList(const std::vector<ConfInfo>& list);
  void OpenConference(const CString& key);

  ISkinObjResBase* List() const { return list_; }

 private:
  ISkinObjResBase* page_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* action_ = nullptr;
  ISkinObjResBase* button_ = nullptr;
  ISkinObjResBase* mark_ = nullptr;
  IData_Conf* data_ = nullptr;
};
