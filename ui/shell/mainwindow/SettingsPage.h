#pragma once
// The main window's settings popup ("UIFormSteUp"): start at login, automatic login,
// always on top, the notification mode, the remaining call time, the directory update,
// hot keys, the version check, the management web site, feedback, inviting users and
// creating a team; every change is confirmed by a short fading tip. The main window
// owns the page and offers it every click and its timer. UI thread.

#include <deque>

#include "platform/base/CString.h"
#include "platform/skin/SkinTypes.h"

class CDovraDlg;
struct PrivacyConfig;

class SettingsPage {
 public:
  static constexpr UINT_PTR kSaveTipTimer = 20024;
  static constexpr char16_t kSavedText[] = u"设置已保存！";

  explicit SettingsPage(CDovraDlg* main);
  ~SettingsPage();
  static SettingsPage* Existing();

  // Once per login.
  void InitSettingsPage();
  // Buttons of other parts are enabled only when their window can be opened.
  void EnableHookedButtons();
  // Without a tray the popup offers no notification by the tray: its pair of choices
  // goes, and the check box "新消息弹出提示" alone says whether the corner tip shows.
  void OfferTrayChoice(bool tray);
  bool TrayChoiceOffered() const { return trayChoice_; }
  // A click on one of the page's elements; false for any other element.
  bool OnClick(ISkinObjResBase* element);
  bool OnTimer(UINT_PTR id);

  void QueryRemainingCallTime();
  void OnRemainingCallTime(const PrivacyConfig* answer);
  void ShowVersionInfo(bool updateAvailable);
  void ShowUpdateState();
  void RequestOrganizationUpdate();
  void OnOrganizationUpdated(bool succeeded);
  // Queues a confirmation; the empty text stands for "设置已保存！".
  void ShowSaveTip(const CString& text);
  // The address the server gave, opened in the desktop's browser (http and https only).
  static bool OpenWebAddress(int code, const CString& url);
  // Asks the server for a logged-in address of the management site and opens it.
  void OpenWebPageWithLogin();

  int PendingTips() const { return pending_; }
  int TipStep() const { return step_; }
  bool QuietCheck() const { return quietCheck_ != 0; }

 private:
  ISkinObjResBase* E(const char16_t* name) const;
  void OnAutoRunClicked();
  void OnAutoLoginClicked();
  void OnTopMostClicked();
  void OnNotifyTypeChosen(int type);
  void OnCheckUpdateClicked();
  void OnUpdateOrganizationClicked();
  void OnCmsLoginClicked();
  void OnInviteUserClicked();
  void OnFeedBackClicked();
  void OnCreateTenementClicked();
  void OnHotKeySettingsClicked();
  void OnClientVersionPush();
  bool InEnterprise() const;

  CDovraDlg* main_;
  int quietCheck_ = 0;
  bool trayChoice_ = true;
  int orgUpdateRequested_ = 0;
  int pending_ = 0;
  int step_ = 0;
  std::deque<CString> tips_;
};
