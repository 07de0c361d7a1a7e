// Sending: the send button and Enter, the limits of one message, pictures, files,
// @-mentions and the resending of a failed message.

#include <QFileInfo>
#include <QGuiApplication>

#include "core/text/Guid.h"
#include "im/ctrl/ICtrl_Im.h"
#include "im/storage/IStorage_Im.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/FileDialog.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/chatview/checks/ChatChecks.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/htmlctrl/SourceVisitor.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/chatview/module/ChatServices.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/StringResource.h"

namespace {

constexpr int kMaxPictures = 10;
constexpr int kMaxSmileys = 100;
constexpr int kMaxText = 2000;
constexpr int64_t kEditorPictureLimit = 6291456;  // 6 MiB

FileDialogFn g_fileDialog;
std::function<bool()> g_ctrlDown;
std::function<void(HWND)> g_screenshot;

std::vector<CString> RunFileDialog(HWND owner, bool pictures) {
  if (g_fileDialog) return g_fileDialog(owner, pictures);
  FileDialogRequest request;
  if (pictures) {
    request.multiple = true;
    request.title = u"插入图片";
    request.filter = u"图片(*.bmp;*.gif;*.jpg;*.jpeg;*.png)|*.bmp;*.gif;*.jpg;*.jpeg;*.png||";
  } else {
    request.filter = StringTable::DovraDlg::AllFileStyle;
  }
  return DuiRunFileDialog(owner, request);
}

bool CtrlDown() {
  if (g_ctrlDown) return g_ctrlDown();
  return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
}

int64_t FileSize(const CString& path) {
  return QFileInfo(QString::fromUtf16(path.GetString(), path.GetLength())).size();
}

}  // namespace

void SetChatFileDialog(FileDialogFn dialog) { g_fileDialog = std::move(dialog); }
void SetCtrlKeyState(std::function<bool()> ctrlDown) { g_ctrlDown = std::move(ctrlDown); }
void SetScreenshotStarter(std::function<void(HWND)> starter) { g_screenshot = std::move(starter); }

void CChatModule_IM::SendIM() {
  if (!Connected()) {
    Notify(StringTable::MessageBox::CanNotSendMsg);
    return;
  }
  // One read at a time: a second Enter while the editor answers sends nothing, and
  // the first send goes on with the content it asked for.
  if (reading_) return;
  reading_ = true;
  std::weak_ptr<CChatModule_IM*> weak = self_;
  const bool started = editor_.GetContentAsync([weak](int ok) {
    auto alive = weak.lock();
    if (!alive || !*alive) return;
    (*alive)->FinishSend(ok != 0);
  });
  if (!started) reading_ = false;
}

void CChatModule_IM::FinishSend(bool contentRead) {
  reading_ = false;
  if (!contentRead) {
    // The page is gone or hung: nothing went out, and the user must know; the text stays.
    Notify(u"输入框没有响应，消息未能发送，请重新发送。");
    return;
  }
  editor_.KillFocus();
  editor_.SetFocus();
  if (editor_.GetImageCount() > kMaxPictures) {
    Notify(StringTable::MessageBox::InsertImageTooMuch);
    editor_.SetFocus();
    return;
  }
  const CString html = editor_.GetHtml();
  if (html.IsEmpty()) return;
  if (editor_.GetTextLength() > kMaxText || editor_.GetSmileyCount() > kMaxSmileys) {
    // The notice names the limit that was passed, so the user knows how much to cut.
    Notify(editor_.GetTextLength() > kMaxText
               ? CString::Formatted(u"%s，最多可发送%d个字", StringTable::MessageBox::SendContentTooMuch, kMaxText)
               : CString::Formatted(u"%s，最多可发送%d个表情", StringTable::MessageBox::SendContentTooMuch,
                                    kMaxSmileys));
    editor_.SetFocus();
    return;
  }
  ImMsg msg;
  msg.SessionId = sessionId_;
  EditorHtmlToImMsg(html, msg);
  // Only a message that holds something is sent; the editor keeps text that could not
  // be turned into one.
  if (msg.CItems.empty()) return;
  editor_.ClearBody();
  if (im_) im_->Send(msg);
  ShowIM(msg);
}

int CChatModule_IM::PreTranslateMessage(MSG* msg) {
  // Esc leaves an open search first; the next one closes the chat.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && (DuiIsVisible(search_) || locatedShown_)) {
    CloseSearch();
    return 1;
  }
  if (msg->message != WM_KEYDOWN || msg->wParam != VK_RETURN || msg->lParam != 0) return 0;
  const bool ctrl = CtrlDown();
  const bool sends = (ctrl && g_SendKeyMode == 1) || (!ctrl && g_SendKeyMode == 0);
  if (sends) {
    if (inputEnabled_) SendIM();
  } else {
    editor_.InsertNewLine();
  }
  return 1;
}

void CChatModule_IM::OnSendMenu() {
  PopupMenuManager::Instance()->ShowSendMenu(window_, g_SendKeyMode != 0);
}

void CChatModule_IM::InsertPictures() {
  InsertPicturePaths(RunFileDialog(window_, true));
}

void CChatModule_IM::InsertPicturePaths(const std::vector<CString>& paths) {
  for (const CString& path : paths) {
    if (FileSize(path) < kEditorPictureLimit) {
      if (!editor_.InsertImageFile(path)) Notify(PictureNotReadableText(path));
      continue;
    }
    if (!inputEnabled_ || !(features_ & 4)) {
      Notify(u"图片文件不能超过6M！");
      break;
    }
    const HWND self = window_;
    const int answer =
        ShowMessageBox(window_, u"图片文件不能超过6M，是否改用文件的方式发送？", 1, 0);
    if (!IsWindow(self)) return;
    if (answer != IDOK) continue;
    if (!Connected()) {
      Notify(StringTable::MessageBox::DisconnectAndSendFail);
      break;
    }
    SendFile(path);
  }
  editor_.SetFocus();
}

void CChatModule_IM::StartScreenshot() {
  if (g_screenshot) g_screenshot(window_);
}

void CChatModule_IM::UpdateScreenshotTip() {
  const CString text =
      CString::Formatted(u"屏幕截图(%s)", GetSessionGlobals().HotKeyScreenShot);
  DuiSetText(btnScreen_, text);
  DuiSetToolTipText(btnScreen_, text);
}

void CChatModule_IM::ChooseAndSendFile() {
  const std::vector<CString> files = RunFileDialog(window_, false);
  if (files.empty()) return;
  if (inputEnabled_ && (features_ & 4) && ConfirmGroupFile()) SendFile(files.front());
}

void CChatModule_IM::OnDropFiles(const std::vector<CString>& paths) {
  if (!inputEnabled_ || !(features_ & 4)) return;
  if (!ConfirmGroupFile()) return;
  for (const CString& path : paths) SendFile(path);
}

int CChatModule_IM::ConfirmGroupFile() {
  if (GetSessionKind(sessionId_) != 1) return 1;
  return ShowMessageBox(window_, u"您将群发文件，是否继续？", 1, 0) == IDOK ? 1 : 0;
}

void CChatModule_IM::SendFile(const CString& path) {
  if (!Connected()) {
    Notify(StringTable::MessageBox::CanNotSendMsg);
    return;
  }
  if (!CheckFileSendable(path, window_)) return;
  ImMsgItem item;
  if (sessionId_.Find(u"wypublic") >= 0) {
    item[kAttrType] = kItemMsgFile;
    item[kAttrFileType] = kFileTypeSession;
  } else {
    item[kAttrType] = kItemFile;
  }
  item[kAttrLocalPath] = path;
  ImMsg msg;
  msg.SessionId = sessionId_;
  msg.CItems.push_back(item);
  if (im_) im_->Send(msg);
  ShowIM(msg);
}

void CChatModule_IM::ResendFailedMessage(const CString& itemId) {
  if (!store_ || !im_) return;
  const int underscore = itemId.ReverseFind(u'_');
  const CString noticeId = underscore < 0 ? itemId : itemId.Left(underscore);
  ImMsg notice;
  if (!store_->Get(sessionId_, noticeId, notice) || notice.CItems.empty()) return;
  ImMsgItem& first = notice.CItems.front();
  if (first[u"Resend"] == u"true") return;  // sent again already
  const CString failedId = first[u"ResendId"];
  // Only what the server is known not to have goes again: a link on a message it took,
  // or one it is still asked about, sends nothing.
  if (im_->GetSendState(failedId) != ICtrl_Im::kSendFailed) return;
  first[u"Resend"] = u"true";
  store_->Set(notice);
  // The notice now draws its link as used.
  viewer_.ReplaceElementById(noticeId, BuildMessageHtml(notice), false);
  ImMsg failed;
  if (!store_->Get(sessionId_, failedId, failed)) return;
  for (ImMsgItem& item : failed.CItems) {
    const CString& type = item[kAttrType];
    if (type == kItemImage || type == kItemVoice) item[kAttrId] = NewGuidString();
  }
  im_->Send(failed);
  ShowIM(failed);
}

void CChatModule_IM::InsertMention(const CString& jid) {
  if (jid.IsEmpty()) return;
  editor_.InsertHtmlAtCaret(
      CString::Formatted(u"<font style=\"color:#C00000;\">@%s</font><font>&nbsp;</font>",
                         EscapeHtml(GetDisplayName(jid))));
  editor_.SetFocus();
}
