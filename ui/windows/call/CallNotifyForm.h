#pragma once
// The incoming-call notice: slides up in the bottom-right corner of the work area when
// a SIP call comes in, shows the caller (or the conference), and lets the user accept
// or refuse. One notice per dialog id; no close button, no time-out, no keyboard
// dismissal. It deletes itself when it goes. UI thread.

#include <map>

#include "platform/skin/SkinForm.h"

class AsyContext;
class ICtrl_Call;
struct ConfQueryResult;

class CCallNotifyForm : public CSkinForm {
 public:
  static constexpr UINT kTemplateId = 152;
  static constexpr char16_t kFormName[] = u"DuiCallNotify";
  static constexpr UINT_PTR kSlideTimer = 20001;
  static constexpr int kSlideStep = 10;

  // kind 0: a call, 1: a conference call.
  static CCallNotifyForm* ShowCallNotifyForm(int dlgId, const CString& number, int kind);
  static CCallNotifyForm* FindCallNotifyForm(int dlgId);
  static void Unregister(int dlgId);
  static void DestroyFormMap();

  void CloseForm();
  // The conference query's answer (kind 1).
  void OnConferenceAnswer(AsyContext* context, const ConfQueryResult* result);

  int DlgId() const { return dlgId_; }
  int Kind() const { return kind_; }
  int FullHeight() const { return fullHeight_; }

  // Conferences this user started are taken without a click (the conference windows
  // keep the list).
  static void SetStartedConferenceCheck(bool (*takeStarted)(int32_t serialNumber));

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  CCallNotifyForm(int dlgId, const CString& number, int kind);
  ~CCallNotifyForm() override;
  ICtrl_Call* Calls() const;
  void ShowCaller();
  void ShowConference();
  void SlideStep();
  void OnAccept();
  void OnRefuse();
  void Finish();

  int dlgId_;
  CString number_;
  CString chairman_;
  int fullHeight_ = 0;
  int kind_;
  ISkinObjResBase* head_ = nullptr;
  ISkinObjResBase* presence_ = nullptr;
  ISkinObjResBase* name_ = nullptr;
  ISkinObjResBase* phone_ = nullptr;
  ISkinObjResBase* accept_ = nullptr;
  ISkinObjResBase* refuse_ = nullptr;
};
