/*
 * Implements the shared life of a chat window, from its entry in a registry and its place in the
 * container to its delayed deletion. OnCreate builds the skin form, finds the elements, gives the
 * form to the chat module and ties buttons to handlers. WindowProc then offers each message to the
 * module, the container and the concrete window before handling it here. Closing by the user goes
 * through OnCloseRequest, which asks first; logout goes straight to CloseForm. Both end in
 * FinishClose, which deletes the object, at once or when the module reports ready.
 */
#include "ui/windows/chat/ChatFormBase.h"

#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/ICtrl_Im.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/dialogs/export/CExportForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/FileForwardWiring.h"

namespace {

// The export's completion closes the export dialog when it is still open.
class ExportSink {
 public:
  void OnDone(AsyContext*, void*) {
    ended = true;
    CExportForm::OnExportDone();
  }
  bool ended = false;
};
// Has static lifetime because the export's delegate points to it: the completion may come after
// the chat window that started the export is gone.
ExportSink g_export;

constexpr UINT kMenuExport = 114;

void LogNotReady() {
  Logger::Instance().Write(Logger::kWarning, u"CChatModule_IM::IsReadyState State=False");
}

}  // namespace

CChatFormBase::CChatFormBase(const CString& sessionId, const char16_t* formName, Registry& registry)
    : CDialog(kTemplateId, nullptr), session_id_(sessionId), form_name_(formName), registry_(registry) {
  registry_[session_id_] = this;
  module_ = std::make_unique<CChatModule_IM>(session_id_);
  ConnectFileForwarding();
  im_ = GetModule<ICtrl_Im>();
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CChatFormBase::OnLogout));
}

// The window is destroyed while module_ still exists, because WindowProc uses module_ without a
// check and destruction can still send messages.
CChatFormBase::~CChatFormBase() {
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CChatFormBase::OnLogout));
  Unregister();
  DestroyWindow();
  module_.reset();
  if (ChatWindowCount() > 0) --ChatWindowCount();
}

// Runs both in CloseForm and in the destructor. In between, a new window of the same conversation
// may have taken the entry, so only an entry pointing to this form is erased.
void CChatFormBase::Unregister() {
  auto it = registry_.find(session_id_);
  if (it != registry_.end() && it->second == this) registry_.erase(it);
}

CChatFormBase* CChatFormBase::FindIn(const Registry& registry, const CString& sessionId) {
  auto it = registry.find(sessionId);
  return it == registry.end() ? nullptr : it->second;
}

CChatFormBase* CChatFormBase::ActivateIn(const Registry& registry, const CString& sessionId) {
  CChatFormBase* form = FindIn(registry, sessionId);
  if (form) CChatFoundation::ActivateTab(sessionId);
  return form;
}

void CChatFormBase::OpenInContainer(CChatFormBase* form, const char16_t* who) {
  CChatFoundation::GetFoundation();
  form->SetAgentBundle(UIAgentImpl::Instance()->GetAgentBundle());
  if (!form->Create(kTemplateId, nullptr)) {
    Logger::Instance().Log(Logger::kError, u"%s CreateError Error=%d", who, 0);
  }
  CChatFoundation::AttachForm(form, form->session_id_);
}

// Goes from session to module to window afresh on each call, so the hook holds no form pointer
// that could go stale. An unknown session, or a window that is not a CChatFormBase, is ignored.
void CChatFormBase::InstallSidePanelHook() {
  g_ChatSidePanel = [](const CString& sessionId, bool show) {
    CChatModule_IM* chat = FindChatModule(sessionId);
    auto* form = chat ? dynamic_cast<CChatFormBase*>(CDialog::FromHandle(chat->Window())) : nullptr;
    if (form) form->OnSidePanelTab(show);
  };
}

ISkinObjResBase* CChatFormBase::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

// A null element is ignored, so a skin form without a given button just gets no handler. Setting a
// handler twice for one element keeps the later one.
void CChatFormBase::OnClick(ISkinObjResBase* element, std::function<void()> handler) {
  if (element) handlers_[element] = std::move(handler);
}

int CChatFormBase::OnCreate() {
  SetFormIcons(GetSafeHwnd());
  module_->CreateIMCtrl(GetSafeHwnd());
  root_ = DuiCreateForm(form_name_, GetSafeHwnd(), CurrentSkin());
  // A result of -1 makes the window creation fail, so the element lookups below can rely on a
  // root.
  if (!root_) return -1;
  back_ = DuiFindChild(root_, u"UifBack", false);
  title_ = DuiFindChild(back_, u"UifTitle", false);
  info_ = DuiFindChild(title_, u"UifInfo", false);
  name_ = DuiFindChild(info_, u"BtnName", false);
  describe_ = DuiFindChild(info_, u"StaDescribe", false);
  sysMenu_ = DuiFindChild(title_, u"UifSysMenu", false);
  close_ = DuiFindChild(sysMenu_, u"BtnClose", false);
  min_ = DuiFindChild(sysMenu_, u"BtnMin", false);
  max_ = DuiFindChild(sysMenu_, u"BtnMax", false);
  restore_ = DuiFindChild(sysMenu_, u"BtnRestore", false);
  saveRecord_ = DuiFindChild(sysMenu_, u"BtnSaveRecord", false);
  function_ = DuiFindChild(title_, u"UifFunction", false);
  content_ = DuiFindChild(back_, u"UifContent", false);
  FindElements();
  module_->InitIMCtrl(back_, GetSafeHwnd());
  OnClick(close_, [this] { OnButtonClose(); });
  OnClick(min_, [this] { Frame()->ShowWindow(SW_MINIMIZE); });
  OnClick(max_, [this] { Frame()->ShowWindow(SW_SHOWMAXIMIZED); });
  OnClick(restore_, [this] { Frame()->ShowWindow(SW_RESTORE); });
  OnClick(saveRecord_, [this] { OnExport(); });
  OnModuleReady();
  return 0;
}

BOOL CChatFormBase::OnInitDialog() {
  CDialog::OnInitDialog();
  InitInfo();
  RECT rect = GetWindowRect();
  CascadeChatWindow(rect);
  // Only a window without a host is placed on the screen; a tab keeps the place its container
  // gives it.
  if (!DuiGetHostingWindow(GetSafeHwnd())) MoveWindow(rect.left, rect.top, rect.Width(), rect.Height());
  return TRUE;
}

// Gives the container when the window is a tab in one, else the window itself, so minimizing,
// maximizing and restoring act on the whole frame.
CDialog* CChatFormBase::Frame() const {
  CChatFoundation* container = CChatFoundation::FindFoundation(GetSafeHwnd());
  return container ? static_cast<CDialog*>(container) : const_cast<CChatFormBase*>(this);
}

// In a container the title bar's close button closes the container, not just this tab. The message
// is posted, so the click handler returns before the closing begins.
void CChatFormBase::OnButtonClose() {
  if (CChatFoundation* container = CChatFoundation::FindFoundation(GetSafeHwnd())) {
    (void)container->PostMessage(WM_CLOSE);
  } else {
    OnCloseRequest();
  }
}

void CChatFormBase::OnTitleDoubleClick() {
  CDialog* frame = Frame();
  frame->ShowWindow(frame->IsZoomed() ? SW_RESTORE : SW_SHOWMAXIMIZED);
}

void CChatFormBase::OnSize() {
  // A size message can arrive before OnCreate has found the buttons.
  if (!max_ || !restore_) return;
  const bool zoomed = Frame()->IsZoomed();
  // Visibility is set only when it differs from the wanted state. When zoomed, a visible maximize
  // button is hidden and a hidden restore button is shown; otherwise the reverse.
  if (DuiIsVisible(max_) == zoomed) DuiSetVisible(max_, !zoomed);
  if (DuiIsVisible(restore_) != zoomed) DuiSetVisible(restore_, zoomed);
}

void CChatFormBase::OnExport() {
  CString path;
  if (!ChooseExportFile(ExportName() + u"的消息记录.mht", GetSafeHwnd(), path)) return;
  // Must be reset before the export starts, as OnDone may already run inside ExportHistory.
  g_export.ended = false;
  if (im_ && im_->ExportHistory(session_id_, path, MakeDelegate(&g_export, &ExportSink::OnDone),
                                nullptr)) {
    // An export that ended at once (no task thread) leaves no dialog waiting for ever.
    if (!g_export.ended) CExportForm::RunExportDialog(GetSafeHwnd());
  }
}

void CChatFormBase::OnLogout(int) { CloseForm(); }

void CChatFormBase::OnCloseRequest() {
  // A second close while the first still reads the editor or asks is the same close:
  // run inside the first one's wait, it closed the window under it.
  if (closing_ || confirming_) return;
  // The question is modal: the window may be gone (logout, another close) on return.
  const HWND self = GetSafeHwnd();
  confirming_ = true;
  int keep = 0;
  {
    // The read of the editor waits in a loop of its own: a logout or another close run
    // meanwhile ends the wait and closes the window after it, never under it.
    ModalOverWindow reading(self, [this] { module_->Editor().StopWaiting(); });
    keep = module_->ConfirmClose();
  }
  // Returns without clearing confirming_, since the object that holds it may be gone with the
  // window.
  if (!IsWindow(self)) return;
  confirming_ = false;
  if (keep) return;
  CloseForm();
}

// closing_ is never cleared again, so the closing steps are set going once, however many closes
// come in.
void CChatFormBase::CloseForm() {
  if (closing_) return;
  closing_ = true;
  // A dialog still running over the window (the file dialog) is cancelled first: the
  // window closes once the code that opened it has returned.
  AfterModalsOver([this] {
    // Leaves the registry first, so that reopening the conversation makes a new window and does
    // not find this one while it waits, hidden, for its module.
    Unregister();
    module_->Uninit();
    module_->MarkRead();
    CChatFoundation::RemoveTab(session_id_);
    if (module_->IsReadyState()) {
      FinishClose();
      return;
    }
    LogNotReady();
    ShowWindow(SW_HIDE);
    // WM_TIMER asks the module again every 100 ms and calls FinishClose once it is ready.
    SetTimer(kCloseTimer, 100);
  });
}

// Also reached without a timer running, when the module was ready at once. Callers must return
// without touching members, as the object deletes itself here.
void CChatFormBase::FinishClose() {
  KillTimer(kCloseTimer);
  OnCancel();
  DestroyAndDelete();
}

// The module sees keys first and may consume them. Of the rest, Return is swallowed and Escape
// asks to close this conversation only, not the container.
BOOL CChatFormBase::PreTranslateMessage(MSG* msg) {
  if (module_ && module_->PreTranslateMessage(msg)) return TRUE;
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_RETURN) return TRUE;
  if (msg->wParam == VK_ESCAPE) {
    OnCloseRequest();
    return TRUE;
  }
  return FALSE;
}

bool CChatFormBase::OnChatMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

LRESULT CChatFormBase::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // While a closing window waits, its pages' load reports still reach the module.
  if (module_->OnWndMsg(msg, wParam, lParam, &result)) return result;
  if (CChatFoundation* container = CChatFoundation::FindFoundation(GetSafeHwnd())) {
    if (container->OnFormWndMsg(msg, session_id_, wParam, &result, lParam)) return result;
  }
  if (OnChatMessage(msg, wParam, lParam, &result)) return result;
  switch (msg) {
    case WM_KEYDOWN: {
      // Keys the editor forwards arrive posted, as the message loop would have
      // shown them to PreTranslateMessage.
      MSG key;
      key.hwnd = GetSafeHwnd();
      key.message = msg;
      key.wParam = wParam;
      key.lParam = lParam;
      PreTranslateMessage(&key);
      return 0;
    }
    case DUISM_LBUTTONUP: {
      auto it = handlers_.find(reinterpret_cast<ISkinObjResBase*>(wParam));
      if (it != handlers_.end()) {
        // The handler may close the window: run a copy.
        const std::function<void()> handler = it->second;
        handler();
      }
      return 0;
    }
    case DUISM_LBUTTONDBCLICK: {
      auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
      // Only the bare parts of the title bar act like a caption; a double click on the name or a
      // system button does not change the window size.
      if (element && (element == title_ || element == info_ || element == sysMenu_ ||
                      element == function_ || element == describe_)) {
        OnTitleDoubleClick();
      }
      return 0;
    }
    case WM_SIZE:
      OnSize();
      return 0;
    case WM_NCACTIVATE:
      // Messages count as read when the window is activated while visible, so a hidden one waiting
      // to close does not mark them.
      if (wParam && IsWindowVisible()) module_->MarkRead();
      return 0;
    case WM_TIMER:
      if (wParam == kCloseTimer) {
        if (module_->IsReadyState()) {
          FinishClose();
        } else {
          LogNotReady();
        }
      }
      return 0;
    case WM_CLOSE:
      OnCloseRequest();
      return 0;
    case DUISM_MENUCOMMAND:
      // Commands that the popup menu manager does not take are checked against the export entry,
      // and others are dropped.
      if (PopupMenuManager::Instance()->Dispatch(static_cast<int>(wParam))) return 0;
      if (wParam == kMenuExport) OnExport();
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
