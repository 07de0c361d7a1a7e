#pragma once
// The main window's calls tab ("UifCall"): the call list, one line per contact or bare
// number with its newest call, and the dial pad whose typed digits search the directory
// by keypad letters and numbers. The main window owns the page, offers it every kit
// message, timer and key, and says when the tab opens. UI thread.

#include <future>
#include <map>
#include <memory>
#include <vector>

#include "platform/base/CString.h"
#include "platform/skin/SkinTypes.h"
#include "telephony/call/CallStateInfo.h"
#include "telephony/call/IStorage_Call.h"

class WavePlayer;

class CDialog;
class IStorage_Call;

class CallsPage {
 public:
  static constexpr UINT_PTR kDialSearchTimer = 20011;
  static constexpr UINT_PTR kHoverTimer = 20018;
  static constexpr UINT_PTR kClearTimer = 20021;
  static constexpr UINT_PTR kStarTimer = 20026;
  static constexpr UINT_PTR kZeroTimer = 20027;
  static constexpr int kMaxLines = 50;
  // The newest calls the list is built from: the history grows with every call that
  // comes in, and a reload reads no more than this of it (as a line's refresh does).
  static constexpr int kListRecords = kNewestCallsRead;
  static constexpr int kMaxMatches = 10;

  explicit CallsPage(CDialog* main);
  ~CallsPage();

  // Binds the elements under "UifCall" and the tab mark; fills the binding combo and
  // registers the number field's input filter.
  void Bind(ISkinObjResBase* callPage, ISkinObjResBase* tabMark);
  // True when the message was the page's.
  bool OnKitMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  bool OnTimer(UINT_PTR id);
  // Enter while the number field has the focus: dials it. False when it has not.
  bool OnEnterKey();

  void SetStore(IStorage_Call* store) { store_ = store; }
  IStorage_Call* Store() const { return store_; }
  // The calls tab was opened.
  void OnTabShown();
  // After login and when the directory changed: the pad is offered only with the
  // tenant's voice gateway.
  void ApplyDialPermission();
  void OpenDialPad();
  void CloseDialPad();
  void ReloadCallList();
  // Deletes the selected line's records (menu command 16).
  void DeleteCallRecords();
  void MarkCallTab();
  void RefreshCallItem(const CString& key);
  void RefreshCallItemPresence(const CString& key);
  void RefreshCallItemHead(const CString& key);
  // At logout: the list emptied, the number cleared and the pad closed.
  void Clear();
  void RefreshDialResults();

  ISkinObjResBase* Element(const CString& name) const;
  // A line's records as the list reads them (key, data 0 contact / 1 bare number).
  std::vector<CallStateInfo> RecordsOf(const CString& key, int data, bool filtered) const;

  // Shows the bind state in the combo without acting on it; an item it lacks is ignored.
  void SelectBindItem(int item);

  // The key tone is read (and the sound library loaded) on a thread of its own when the
  // pad first opens, so that no key press waits for it; true once it is ready to play.
  bool KeyToneReady() const;

 private:
  void FillBindCombo();
  void OnBindComboChanged();
  void OnDialToggle();
  void OnDialKey(char16_t ch, bool tone);
  void OnDialKeyDown(ISkinObjResBase* element);
  void OnDialKeyUp(ISkinObjResBase* element);
  void InsertDialChar(char16_t ch);
  void OnDialCallClicked();
  void OnCallListNotify(const DUINotify* n);
  void OnDialResultNotify(const DUINotify* n);
  void OnHoverTimer();
  void SetHover(ISkinObjResBase* item);
  void FillCallItem(ISkinObjResBase* item);
  void FillCallItem(ISkinObjResBase* item, const std::vector<const CallStateInfo*>& records);
  void PrepareKeyTone();
  void PlayKeyTone();
  bool GatewayEnabled() const;

  CDialog* main_;
  IStorage_Call* store_ = nullptr;
  std::map<CString, ISkinObjResBase*> e_;
  ISkinObjResBase* hovered_ = nullptr;
  int comboGuard_ = 0;
  int zeroLong_ = 0;
  int starLong_ = 0;
  // Null inside when the file cannot be read.
  std::shared_future<std::shared_ptr<WavePlayer>> keyTone_;
};
