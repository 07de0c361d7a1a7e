#pragma once
// The schedule editor: creates a schedule (a text, a start time, the receivers) or
// shows an existing one read-only. One editor per schedule id (one for a new
// schedule, the empty id); a logout does not close it. UI thread.

#include <cstdint>
#include <vector>

#include "platform/skin/SkinForm.h"

class IScheduleService;

class CScheduleInfoForm : public CSkinForm {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiScheduleInfo";
  // A start further back than this is refused.
  static constexpr int64_t kMaxAge = 604800;

  // Opens (or brings forward) the editor of the id; an empty id is a new schedule
  // starting at `start` (its seconds dropped), with the text and receivers when given.
  static CScheduleInfoForm* ShowScheduleInfoForm(const CString& id, int64_t start,
                                                 const CString& text = CString(),
                                                 const std::vector<CString>* receivers = nullptr);
  static CScheduleInfoForm* Find(const CString& id);
  // The current time the 7-day check uses (tests set it).
  static void SetClockForTests(int64_t (*clock)());

  CScheduleInfoForm(const CString& id, int64_t start);
  ~CScheduleInfoForm() override;

  void CloseForm();
  void FillReceivers(const std::vector<CString>& jids, bool clear);
  int64_t Start() const { return start_; }
  const CString& Id() const { return id_; }

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* notify) override;
  void OnEditChange(ISkinObjResBase* edit) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void UpdateConfirm();
  void ShowTime();
  void CreateSchedule();
  void AddReceivers();
  // The text and the receivers, to tell whether the user changed them since the open.
  CString Entered() const;

  CString id_;
  int64_t start_ = 0;
  bool closing_ = false;
  CString shown_;  // Entered() when the editor opened
  IScheduleService* service_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
};

// "%04d-%02d-%02d %02d:%02d" of the local time; empty when it cannot be broken down.
CString FormatScheduleTime(int64_t t);
