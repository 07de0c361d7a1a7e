#include "ui/shell/agents/UIAgentImpl.h"

#include <QApplication>

#include "core/file/FileChecks.h"
#include "core/module/ModuleRegistry.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "platform/skin/Dialog.h"
#include "session/records/ImMsgItem.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/SipCallEvent.h"
#include "telephony/conf/ConfRecords.h"
#include "telephony/conf/IData_Conf.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConfWindowHooks.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "platform/base/TextConv.h"
#include "telephony/agent/UCAgentImpl_LoginModule.h"

#include <cstring>
#include <string_view>

namespace {
UIAgentImpl* g_ui = nullptr;
UCAgentListener* g_listener = nullptr;
AgentBundle* g_bundle = nullptr;
// Only the newest original-picture request opens the viewer.
CString g_newestOriginalImage;

}  // namespace

// What the chat needs to find the thumbnail again once the original is in.
class UIAgentImpl::OriImgContext : public AsyContext {
 public:
  CString sessionId;
  CString messageId;
  CString itemId;
  CString localPath;
  CString shownName;
};
// A download whose caller waits for its result code.
class UIAgentImpl::CallbackContext : public AsyContext {
 public:
  std::function<void(int)> done;
};

UIWindowHooks& UIAgentImpl::Windows() {
  static UIWindowHooks hooks;
  return hooks;
}

AgentBundle* AgentBundle::Instance() {
  // The agents and the update and call modules join the bundle as they are built.
  if (!g_bundle) g_bundle = new AgentBundle;
  return g_bundle;
}

AgentBundle* AgentBundle::Existing() { return g_bundle; }

void AgentBundle::DestroyInstance() {
  delete g_bundle;
  g_bundle = nullptr;
}

UIAgentImpl* UIAgentImpl::Instance() {
  if (!g_ui) g_ui = new UIAgentImpl;
  return g_ui;
}

UIAgentImpl* UIAgentImpl::Existing() { return g_ui; }

void UIAgentImpl::DestroyInstance() {
  delete g_ui;
  g_ui = nullptr;
}

UIAgentImpl::~UIAgentImpl() = default;

void UIAgentImpl::RegisterForm(int typeId, CDialog* window) {
  if (typeId >= 1 && typeId <= 9) forms_[typeId] = window;
}

void UIAgentImpl::UnregisterForm(int typeId) {
  if (typeId >= 1 && typeId <= 9) forms_[typeId] = nullptr;
}

CDialog* UIAgentImpl::GetForm(int typeId) const {
  if (typeId < 1 || typeId > 9) return nullptr;
  CDialog* form = forms_[typeId];
  return form && IsWindow(form->GetSafeHwnd()) ? form : nullptr;
}

void UIAgentImpl::OnEvent(int code) {
  CDialog* main = GetForm(kFormMain);
  if (!main) return;
  if (code == 6) main->SetTimer(kCallListTimer, 100);
  if (code == 0 && Windows().reloadCallList) Windows().reloadCallList();
}

void UIAgentImpl::FlashChatWindow(const RuvMessage* notice) {
  auto* session = GetModule<ICtrl_UserSession>();
  if (!notice || !session || !session->IsConnected()) return;
  const UIWindowHooks& hooks = Windows();
  CDialog* chat = hooks.showRuvMessage ? hooks.showRuvMessage(*notice) : nullptr;
  if (!chat || !IsWindow(chat->GetSafeHwnd())) return;
  // Three flashes of the task-bar entry (a cursor blink each).
  const int blink = QApplication::cursorFlashTime() > 0 ? QApplication::cursorFlashTime() : 1000;
  chat->FlashWindow(true, 3 * blink);
}

namespace {

bool IsEndedState(int state) {
  return state == kSipCallEnded || state == kSipCallOver5 || state == kSipCallStopped ||
         state == kSipCallOver9;
}

// One record query for the main window's list at a time; pushes that arrive while it
// runs ask once more when it has answered, so the list ends on the latest state.
enum class ListQuery { kIdle, kRunning, kAgain };
ListQuery g_listQuery = ListQuery::kIdle;

void QueryRecordsForList();

// After the conference agent's record query: the main window's list shows the stored
// records, under the keys that its double click looks up.
void FillListFromRecords(void*, AsyContext*, const ConfListResult*) {
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->RefreshConferenceList();
  const bool again = g_listQuery == ListQuery::kAgain;
  g_listQuery = ListQuery::kIdle;
  if (again) QueryRecordsForList();
}

void QueryRecordsForList() {
  // Only the main window's conference list asks, and it may not be built yet.
  if (!GetConfWindowHooks().fillConferenceList) return;
  if (g_listQuery != ListQuery::kIdle) {
    g_listQuery = ListQuery::kAgain;
    return;
  }
  UIAgentImpl* ui = UIAgentImpl::Existing();
  AgentBundle* bundle = ui ? ui->GetAgentBundle() : nullptr;
  if (!bundle || !bundle->confAgent) return;
  g_listQuery = ListQuery::kRunning;
  bundle->confAgent->QueryConfRecords(ResultDelegate(nullptr, &FillListFromRecords));
}

}  // namespace

void UIAgentImpl::RouteCallState(const SipCallEvent* event) {
  // Nothing changes a window while call notices are switched off.
  if (!event || GetSessionGlobals().CallNotify == 0) return;
  if (RouteConferenceCallState(*event)) return;
  const UIWindowHooks& hooks = Windows();
  const int id = event->DlgId;
  const int state = event->State;
  auto setState = [&] {
    if (hooks.setCallChatState) hooks.setCallChatState(id, state);
  };
  auto closeNotice = [&] {
    if (hooks.closeCallNotify) hooks.closeCallNotify(id);
  };
  switch (state) {
    case 0:
      if (hooks.showCallChat) hooks.showCallChat(id, event->Phone, state);
      break;
    case 2:
    case 10:
      if (hooks.showCallChat) hooks.showCallChat(id, event->Phone, state);
      closeNotice();
      break;
    case 3:
    case 5:
    case 6:
    case 9:
      closeNotice();
      if (!event->Extra.IsEmpty()) {
        // A call that could not be placed: its window and its chat say why.
        if (hooks.showCallFailure) hooks.showCallFailure(id, event->Extra);
        if (hooks.addCallNotice) hooks.addCallNotice(event->Phone, event->Extra);
      } else {
        setState();
      }
      CloseConferenceWindowOfEndedCall(*event);
      // A missed call (record-state flag 0) marks the main window's call tab.
      if (event->RecordState == 0 && GetForm(kFormMain) && hooks.markCallTab) hooks.markCallTab();
      break;
    case 7:
      if (hooks.showCallNotify) hooks.showCallNotify(id, event->Phone, 0);
      break;
    default:
      setState();
      break;
  }
}

// ---- conference calls ------------------------------------------------------------
bool UIAgentImpl::RouteConferenceCallState(const SipCallEvent& event) {
  if (event.Phone.Find(u"met") < 0) return false;
  const ConfWindowHooks& hooks = GetConfWindowHooks();
  const bool alive = hooks.isConfWindowAlive && hooks.isConfWindowAlive(event.DlgId);
  if (event.State == 8) {
    if (alive && hooks.markLineResumed) hooks.markLineResumed(event.DlgId);
  } else if (event.State == 14) {
    if (alive && hooks.markLineHeld) hooks.markLineHeld(event.DlgId);
  } else if (IsEndedState(event.State)) {
    // A conference call that ends (or is cancelled while it rings) takes its notice
    // and its window with it.
    if (const auto& close = Windows().closeCallNotify) close(event.DlgId);
    CloseConferenceWindowOfEndedCall(event);
  }
  return true;
}

void UIAgentImpl::CloseConferenceWindowOfEndedCall(const SipCallEvent& event) {
  const ConfWindowHooks& hooks = GetConfWindowHooks();
  if (!hooks.isConfWindowAlive || !hooks.isConfWindowAlive(event.DlgId)) return;
  if (hooks.isInConferenceElsewhere && hooks.isInConferenceElsewhere(event.DlgId, event.Phone))
    return;
  if (hooks.closeConfWindow) hooks.closeConfWindow(event.DlgId);
}

void UIAgentImpl::CloseConferenceNotice(const SipCallEvent& call) {
  if (const auto& close = Windows().closeCallNotify) close(call.DlgId);
  CloseConferenceWindowOfEndedCall(call);
}

void UIAgentImpl::RefreshConferenceList() {
  // The main window's conference list fills itself through the hook while it exists.
  const auto& fill = GetConfWindowHooks().fillConferenceList;
  auto* data = GetModule<IData_Conf>();
  if (!fill || !data) return;
  std::vector<ConfInfo> all;
  data->GetAll(all);
  fill(all);
}
// ---------------------------------------------------------------------------------

void UIAgentImpl::DownloadOriginalImage(const CString& remoteRef, const CString& sessionId,
                                        const CString& messageId, const CString& itemId,
                                        const CString& localPath, const CString& shownName) {
  auto* transfers = GetModule<ICtrl_FileTransfer>();
  if (!transfers || transfers->FindTransferByPath(localPath)) return;
  g_newestOriginalImage = localPath;
  auto* context = new OriImgContext;
  context->sessionId = sessionId;
  context->messageId = messageId;
  context->itemId = itemId;
  context->localPath = localPath;
  context->shownName = shownName;
  transfers->DownloadFileAtMost(remoteRef, localPath, kChatPictureMaxBytes,
                                ResultDelegate(this, &UIAgentImpl::OnOriginalImage), context);
}

void UIAgentImpl::OnOriginalImage(OriImgContext* image, const TransferCodeResult* code) {
  if (!image) return;
  if (!code || code->Code != 0) {
    DeleteFileLogged(image->localPath);
    return;
  }
  const UIWindowHooks& hooks = Windows();
  if (hooks.originalImageReady)
    hooks.originalImageReady(image->sessionId, image->messageId, image->itemId, image->localPath);
  if (image->localPath == g_newestOriginalImage && hooks.openPicture)
    hooks.openPicture(image->localPath, image->shownName);
}

void UIAgentImpl::DownloadWithCallback(const CString& remoteRef, const CString& localPath,
                                       std::function<void(int code)> done, int64_t maxBytes) {
  auto* transfers = GetModule<ICtrl_FileTransfer>();
  if (!transfers) {
    if (done) done(-1);
    return;
  }
  auto* context = new CallbackContext;
  context->done = std::move(done);
  transfers->DownloadFileAtMost(remoteRef, localPath, maxBytes,
                                ResultDelegate(this, &UIAgentImpl::OnDownloadDone), context);
}

void UIAgentImpl::OnDownloadDone(CallbackContext* call, const TransferCodeResult* code) {
  if (call && call->done) call->done(code ? code->Code : -1);
}

void UIAgentImpl::OnBindState(int code, const CString&) {
  if (code != 2) return;
  if (GetForm(kFormBindNotice) && Windows().closeBindNotice) Windows().closeBindNotice();
  if (GetForm(kFormMain) && Windows().selectBindItem) Windows().selectBindItem(2);
}

void UIAgentImpl::OnBindPhoneAckUI(const char* answer, size_t size) {
  // The text follows the answer's flag and result bytes.
  if (!answer || size <= 2) return;
  const CString text = Utf8ToCString(std::string_view(answer + 2, strnlen(answer + 2, size - 2)));
  if (text.IsEmpty()) return;
  UCAgentImpl_LoginModule* login = UCAgentImpl_LoginModule::Existing();
  if (!login || login->LoginState() != 6) return;
  if (Windows().showBindNotice) Windows().showBindNotice(text);
}

void UIAgentImpl::OnBindPhoneNtyUI(int flag) {
  const int bindType = GetSessionGlobals().BindType;
  if (bindType == 2 && GetForm(kFormBindNotice) && Windows().closeBindNotice)
    Windows().closeBindNotice();
  if (GetForm(kFormMain) && flag == 0 && Windows().selectBindItem)
    Windows().selectBindItem(bindType == 1 ? 0 : 1);
}

void UIAgentImpl::ShowBindFailure() {
  CDialog* main = GetForm(kFormMain);
  if (!main || GetForm(kFormLogin)) return;
  ShowMessageBox(main->GetSafeHwnd(), u"绑定软电话失败，可能是系统没有音频输入输出设备", 0);
}

void UIAgentImpl::OnPasswordResult(int result, const CString& text) {
  if (passwordSink_) passwordSink_(result, text);
}

UCAgentListener::UCAgentListener() : ui_(UIAgentImpl::Instance()) {
  // A query of an agent that went before this listener answers no more.
  g_listQuery = ListQuery::kIdle;
}

UCAgentListener::~UCAgentListener() {
  if (UCAgentImpl_Conf* agent = UCAgentImpl_Conf::Existing()) agent->SetSink(nullptr);
}

void UCAgentListener::CloseConferenceNotice(const SipCallEvent& call) {
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->CloseConferenceNotice(call);
}

void UCAgentListener::OpenJoinedConference(const CString& confKey, const SipCallEvent& call) {
  if (const auto& close = UIAgentImpl::Windows().closeCallNotify) close(call.DlgId);
  const ConfWindowHooks& hooks = GetConfWindowHooks();
  if (hooks.openConfWindow) hooks.openConfWindow(call.Phone, call.DlgId, confKey);
}

// Only the server knows when a conference starts and ends: every push about a
// conference asks it for the list again.
void UCAgentListener::RefreshConferenceRecords(const CString&, int) { QueryRecordsForList(); }

void UCAgentListener::UpdateConferenceWindow(const CString& confKey, const ConfMember& member) {
  if (const auto& update = GetConfWindowHooks().memberStateChanged) update(confKey, member);
  QueryRecordsForList();
}

void UCAgentListener::RefreshConferenceList() {
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->RefreshConferenceList();
}

UCAgentListener* UCAgentListener::Instance() {
  if (!g_listener) g_listener = new UCAgentListener;
  return g_listener;
}

UCAgentListener* UCAgentListener::Existing() { return g_listener; }

void UCAgentListener::ShowConferenceCallNotice(const CString&, const SipCallEvent& call) {
  const UIWindowHooks& hooks = UIAgentImpl::Windows();
  if (hooks.showCallNotify) hooks.showCallNotify(call.DlgId, call.Phone, 1);
  if (hooks.markConfTab) hooks.markConfTab();
}

void UCAgentListener::DestroyInstance() {
  delete g_listener;
  g_listener = nullptr;
}
