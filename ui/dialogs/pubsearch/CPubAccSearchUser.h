#pragma once
// Finds the subscribers of a public account that the user serves, by a keyword sent
// to the server, shows one subscriber's details and starts a consult chat with them.
// A single window, reused for another account. UI thread.

#include <functional>

#include "platform/skin/SkinForm.h"

class ICtrl_UserSession;

class CPubAccSearchUser : public CSkinForm {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiPubAccSearchUser";
  static constexpr int kKeywordUnits = 32;

  static CPubAccSearchUser* ShowPubAccSearchUser(const CString& accountJid);
  static CPubAccSearchUser* Existing();
  static const CString& CurrentAccount();
  // The consult chat window lives above this library; the program sets the opener.
  static void SetConsultChatOpener(std::function<void(const CString& sessionId)> opener);

  CPubAccSearchUser(const CString& accountJid, HWND parent);
  ~CPubAccSearchUser() override;

  // Called by the search agent.
  void ShowSearchResult();
  void OnHeadImageReady(const CString& jid);
  void CloseForm();

  ISkinObjResBase* DetailElement(const CString& name) const;
  const CString& DetailJid() const { return detailJid_; }

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* notify) override;
  void OnEditChange(ISkinObjResBase* edit) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Reset();
  void Search();
  void ShowDetail();
  void BackToList();
  void OnLogout(int);

  int detailIndex_ = 0;
  ISkinObjResBase* hovered_ = nullptr;
  CString detailJid_;
  CString scratch_;
  CString searched_;  // the keyword of the last search
  ICtrl_UserSession* session_ = nullptr;
  bool closing_ = false;

  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* cancel_ = nullptr;
  ISkinObjResBase* search_ = nullptr;
  ISkinObjResBase* searchClose_ = nullptr;
  ISkinObjResBase* searchButton_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* noMatch_ = nullptr;
  ISkinObjResBase* noMatchText_ = nullptr;
  ISkinObjResBase* detail_ = nullptr;
  ISkinObjResBase* info_ = nullptr;
  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* sendMsg_ = nullptr;
};
