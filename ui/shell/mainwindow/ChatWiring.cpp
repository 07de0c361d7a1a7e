#include "ui/shell/mainwindow/ChatWiring.h"

#include "core/util/UrlHelpers.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/ChatHooks.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/windows/chat/GroupChatForm.h"
#include "ui/windows/chat/SingleChatForm.h"

void ConnectChatWindows(CDovraDlg* main) {
  ChatHooks& hooks = GetChatHooks();
  hooks.showSingleChat = [](const CString& jid) { CSingleChatForm::ShowSingleChatForm(jid); };
  hooks.showGroupChat = [](const CString& roomJid) { CGroupChatForm::ShowGroupChatForm(roomJid); };
  hooks.isOpen = [](const CString& sessionId) { return FindChatModule(sessionId) != nullptr; };
  hooks.show = [](const CString& sessionId, const ImMsg& msg) {
    if (CChatModule_IM* chat = FindChatModule(sessionId)) chat->ShowIM(msg);
  };
  g_OpenSingleChat = [](const CString& jid) { CSingleChatForm::ShowSingleChatForm(jid); };
  // File and picture notices go to the open chat of their session, which then flashes.
  UIAgentImpl::Windows().showRuvMessage = [](const RuvMessage& notice) -> CDialog* {
    CChatModule_IM* chat = FindChatModule(notice.SessionId);
    if (!chat) return nullptr;
    chat->ShowRuvMessage(notice);
    return CDialog::FromHandle(chat->Window());
  };
  // A downloaded original replaces its thumbnail where the view shows pictures.
  UIAgentImpl::Windows().originalImageReady = [](const CString& sessionId, const CString&,
                                                 const CString& itemId, const CString& path) {
    CChatModule_IM* chat = FindChatModule(sessionId);
    if (chat && (chat->Tab() == kTabAll || chat->Tab() == kTabImages))
      chat->Viewer().SetImageSrc(itemId, PathToFileUrl(path));
  };
  PopupMenuManager::Instance()->SetRoomChatOpener(
      [](const CString& roomJid) { CGroupChatForm::ShowGroupChatForm(roomJid); });
  SetGroupLoadedHandler([](const CString& roomJid) { CGroupChatForm::OnRoomChanged(roomJid); });
  CGroupChatForm::ConnectSignals();
  // The chat takes over what the main window holds unread when it opens.
  SetUnreadSource([main](const CString& sessionId, std::vector<ImMsg>& out, int take) {
    if (CDovraDlg::Existing() == main) main->TakeUnreadMessages(sessionId, out, take != 0);
  });
}

void DisconnectChatWindows() {
  GetChatHooks() = ChatHooks();
  g_OpenSingleChat = nullptr;
  UIAgentImpl::Windows().showRuvMessage = nullptr;
  UIAgentImpl::Windows().originalImageReady = nullptr;
  if (PopupMenuManager* menus = PopupMenuManager::Existing()) menus->SetRoomChatOpener(nullptr);
  SetGroupLoadedHandler(nullptr);
  CGroupChatForm::DisconnectSignals();
  SetUnreadSource(nullptr);
}
