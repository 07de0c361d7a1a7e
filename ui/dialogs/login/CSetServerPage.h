#pragma once
// The login dialog's server settings page: an external and an internal address and one
// port become the ";"-separated server list of the login, saved in the server
// configuration, and "CkbUnencrypted" lets that server be logged in to without TLS (a
// lab server; off unless the user ticks it for the server). Results show as a short
// fading tip. Elements live in "UifSetServer" of the dialog's form. UI thread.

#include <array>
#include <functional>
#include <list>
#include <map>

#include "platform/skin/SkinTypes.h"

class CDialog;

class CSetServerPage {
 public:
  static constexpr UINT_PTR kTipTimer = 20003;

  CSetServerPage(CDialog* owner, std::function<void()> done);
  void Init(ISkinObjResBase* container);
  void Show();
  // The dialog's clicks and timer ticks; true when the page handled the message.
  bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam);
  // Keys while the page shows; true when consumed.
  bool PreTranslate(const MSG& msg);
  void OnSave();

  // One address: empty, a host name, or four dot-separated numbers up to 255.
  static bool IsIpText(const CString& text);
  static bool IsPortText(const CString& text);
  // The server list of the three fields ("" when a field is refused), with the tip text.
  static CString BuildServerList(const CString& wan, const CString& lan, const CString& port,
                                 CString* refusal);

  ISkinObjResBase* Element(const CString& name) const;
  const std::list<CString>& PendingTips() const { return tips_; }

 private:
  void ShowTip(const CString& text);
  void OnTipTimer();
  // The fields as the user sees them (addresses, port, the allowance).
  std::array<CString, 4> Fields() const;
  // Back to the login page (Escape), asking first when what was typed is not saved.
  void GoBack();

  CDialog* owner_;
  std::function<void()> done_;
  ISkinObjResBase* container_ = nullptr;
  ISkinObjResBase* wan_ = nullptr;
  ISkinObjResBase* lan_ = nullptr;
  ISkinObjResBase* port_ = nullptr;
  ISkinObjResBase* unencrypted_ = nullptr;
  ISkinObjResBase* save_ = nullptr;
  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* tip_ = nullptr;
  std::map<ISkinObjResBase*, void (CSetServerPage::*)()> handlers_;
  std::list<CString> tips_;
  std::array<CString, 4> shown_;  // as shown or last saved
  int pending_ = 0;
  int tick_ = 0;
};
