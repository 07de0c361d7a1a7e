/*
 * Ties the chat windows, dialogs and agents together through function hooks, so that callers need
 * not know the chat window classes. ConnectChatWindows fills the shared hook structures and
 * connects the signals; DisconnectChatWindows empties hooks and disconnects the signals. Hooks
 * that need the main window capture its pointer and compare it with CDovraDlg::Existing first, so
 * they do nothing once that window is gone or replaced. Hooks that update an open chat look it up
 * by session id at the time of the call and do nothing when there is none.
 */
#include "ui/shell/mainwindow/ChatWiring.h"

#include "core/util/UrlHelpers.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/MessageTipForm.h"
#include "ui/dialogs/contact/CContactsInfoForm.h"
#include "ui/dialogs/forward/CFileForwardContactsForm.h"
#include "ui/dialogs/profile/CPersonalInfoForm.h"
#include "ui/shell/common/WindowOpeners.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/ChatHooks.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/ConsultChatForm.h"
#include "ui/windows/chat/GroupChatForm.h"
#include "ui/windows/chat/PublicChatForm.h"
#include "ui/windows/chat/SingleChatForm.h"
#include "ui/dialogs/groupset/CGroupSetForm.h"
#include "ui/dialogs/picker/StartChat.h"
#include "ui/dialogs/pubsearch/CPubAccSearchUser.h"
#include "ui/dialogs/screenshot/CScreenShotForm.h"
#include "ui/dialogs/hotkey/CHotKeySetForm.h"
#include "ui/dialogs/imageview/ImageViewer.h"

// The hooks are global and can outlive main, so this call is paired with DisconnectChatWindows.
// For the hooks that capture main to act, it has to be the window that CDovraDlg::Existing
// returns.
void ConnectChatWindows(CDovraDlg* main) {
  ChatHooks& hooks = GetChatHooks();
  hooks.showSingleChat = [](const CString& jid) { CSingleChatForm::ShowSingleChatForm(jid); };
  hooks.showGroupChat = [](const CString& roomJid) { CGroupChatForm::ShowGroupChatForm(roomJid); };
  hooks.showPublicChat = [](const CString& accountJid) { CPublicChatForm::ShowPublicChatForm(accountJid); };
  hooks.showConsultChat = [](const CString& consultId) { CConsultChatForm::ShowConsultChatForm(consultId); };
  // The chat is looked up anew at each call, here and in the hooks below. No pointer is kept,
  // because a chat window can close between two calls.
  hooks.isOpen = [](const CString& sessionId) { return FindChatModule(sessionId) != nullptr; };
  hooks.show = [](const CString& sessionId, const ImMsg& msg) {
    // A message for a session without a chat window opens nothing here; isOpen lets the caller
    // find that out first.
    if (CChatModule_IM* chat = FindChatModule(sessionId)) chat->ShowIM(msg);
  };
  hooks.locateMessage = [](const CString& sessionId, const Poco::LocalDateTime& time, const CString& msgId) {
    LocateMessageInChat(sessionId, time, msgId);
  };
  hooks.reloadView = [](const CString& sessionId) {
    if (CChatModule_IM* chat = FindChatModule(sessionId)) chat->ReloadView();
  };
  hooks.hideAllReminders = [] { HideAllChatReminders(); };
  hooks.markUnread = [](const CString& sessionId, int flag) { MarkChatUnread(sessionId, flag); };
  // The same opener is set in three places, the chat hooks, this global and open.singleChat below,
  // as callers read different ones: CallsPage goes through WindowOpeners.
  g_OpenSingleChat = [](const CString& jid) { CSingleChatForm::ShowSingleChatForm(jid); };
  // File and picture notices go to the open chat of their session, which then flashes.
  UIAgentImpl::Windows().showRuvMessage = [](const RuvMessage& notice) -> CDialog* {
    // Null tells the caller that no chat took the notice. The lambda spells out its return type
    // because nullptr and a CDialog pointer would not deduce to one type.
    CChatModule_IM* chat = FindChatModule(notice.SessionId);
    if (!chat) return nullptr;
    chat->ShowRuvMessage(notice);
    return CDialog::FromHandle(chat->Window());
  };
  // Pictures open in the program's own viewer.
  UIAgentImpl::Windows().openPicture = [](const CString& path, const CString& name) { OpenPicture(path, name); };
  // A downloaded original replaces its thumbnail where the view shows pictures.
  UIAgentImpl::Windows().originalImageReady = [](const CString& sessionId, const CString&,
                                                 const CString& itemId, const CString& path) {
    CChatModule_IM* chat = FindChatModule(sessionId);
    // The path becomes a URL because it is set as an image source in the view.
    if (chat && (chat->Tab() == kTabAll || chat->Tab() == kTabImages))
      chat->Viewer().SetImageSrc(itemId, PathToFileUrl(path));
  };
  // Cards and the own profile, from the chats and the popup menus.
  g_OpenContactCard = [](const CString& jid) { OpenMemberInfo(jid); };
  g_OpenOwnProfile = [] { CPersonalInfoForm::ShowPersonalInfoForm(); };
  WindowOpeners& open = GetWindowOpeners();
  open.singleChat = [](const CString& jid) { CSingleChatForm::ShowSingleChatForm(jid); };
  // Opens the card form directly, while g_OpenContactCard above goes through OpenMemberInfo.
  open.contactCard = [](const CString& jid) { CContactsInfoForm::ShowContactsInfoForm(jid); };
  open.ownProfile = [] { CPersonalInfoForm::ShowPersonalInfoForm(); };
  open.roomOfWindow = [](HWND window) { return CGroupChatForm::RoomOfWindow(window); };
  open.locateMember = [main](const CString& userPart) {
    // The window may be gone when the hook runs. The comparison uses the pointer's value without
    // following it, so the call is dropped unless main is still the current window. The chat-room
    // agent's hooks below do the same.
    if (CDovraDlg::Existing() == main) main->LocateMember(userPart);
  };
  CGroupSetForm::SetChatViewClearer([](const CString& room) {
    if (CChatModule_IM* chat = FindChatModule(room)) chat->Viewer().ClearContent();
  });
  SetScreenshotStarter([](HWND chat) { StartScreenshotFrom(chat); });
  CHotKeySetForm::SetSendKeyModeHook([](int mode) { SetSendKeyMode(mode); });
  CPubAccSearchUser::SetConsultChatOpener([](const CString& sessionId) {
    // Goes through the hook and tests it at call time, since calling an empty std::function
    // throws.
    if (GetChatHooks().showConsultChat) GetChatHooks().showConsultChat(sessionId);
  });
  // A file forwarded to a public account or a consultation opens that chat.
  GetFileForwardHooks().openOtherChat = [](const CString& sessionId, int kind) {
    const ChatHooks& chats = GetChatHooks();
    // Other kinds pass both tests by and open nothing.
    if (kind == 2 && chats.showPublicChat) chats.showPublicChat(sessionId);
    if (kind == 3 && chats.showConsultChat) chats.showConsultChat(sessionId);
  };
  open.roomChat = [](const CString& roomJid) { CGroupChatForm::ShowGroupChatForm(roomJid); };
  // The signals connected from here on are not part of a hook structure, so each Connect call
  // needs its own Disconnect call in DisconnectChatWindows.
  CGroupChatForm::ConnectSignals();
  CConsultChatForm::ConnectSignals();
  // A public account's picture changed: its chat shows the new one.
  GetContactWindowHooks().publicChatHead = [](const CString& jid) {
    if (CPublicChatForm* form = CPublicChatForm::FindPublicChatForm(jid)) {
      // The picture is refreshed in the chat itself first, then on its tab in the window that
      // holds it. Without an open chat for the account, nothing happens.
      form->Module()->RefreshHeadLogo(jid);
      CChatFoundation::RefreshTab(CChatFoundation::FindFoundation(jid), jid, CChatFoundation::kPartName);
    }
  };
  CSingleChatForm::ConnectAgents();
  CGroupSetForm::ConnectGroupAgent();
  // The chat-room agent's way to the main window's lists and its message tip.
  GroupWindowHooks& rooms = GroupAgent::Windows();
  rooms.refreshConversationItem = [main](const CString& roomJid) {
    if (CDovraDlg::Existing() == main) main->RefreshConversationItem(roomJid);
  };
  rooms.refreshTopContacts = [main] {
    if (CDovraDlg::Existing() == main) main->RefreshTopContacts();
  };
  rooms.removeTopContact = [main](const CString& key) {
    if (CDovraDlg::Existing() == main) main->RemoveTopContact(key);
  };
  rooms.renameTopRoom = [main](const CString& roomJid) {
    if (CDovraDlg::Existing() == main) main->RefreshTopRoomName(roomJid);
  };
  rooms.renameTipRoom = [main](const CString& roomJid) {
    // MessageTip can be null while the main window exists, so it has a test of its own.
    if (CDovraDlg::Existing() == main && main->MessageTip()) main->MessageTip()->UpdateTipGroupName(roomJid);
  };
  rooms.showMessage = [main](const ImMsg& msg) {
    if (CDovraDlg::Existing() == main) main->OnMessageReceived(msg);
  };
  // The chat takes over what the main window holds unread when it opens.
  SetUnreadSource([main](const CString& sessionId, std::vector<ImMsg>& out, int take) {
    // The int flag becomes a bool here. If main is no longer the current window, out is left as it
    // was and the chat gets no unread messages from this source.
    if (CDovraDlg::Existing() == main) main->TakeUnreadMessages(sessionId, out, take != 0);
  });
}

void DisconnectChatWindows() {
  // A default ChatHooks has empty functions, so this clears the whole structure at once, including
  // members added to it later.
  GetChatHooks() = ChatHooks();
  g_OpenSingleChat = nullptr;
  UIAgentImpl::Windows().showRuvMessage = nullptr;
  UIAgentImpl::Windows().originalImageReady = nullptr;
  UIAgentImpl::Windows().openPicture = nullptr;
  g_OpenContactCard = nullptr;
  g_OpenOwnProfile = nullptr;
  // These openers are cleared one by one, so a new one set in ConnectChatWindows needs its own
  // line here.
  WindowOpeners& open = GetWindowOpeners();
  open.singleChat = nullptr;
  open.contactCard = nullptr;
  open.ownProfile = nullptr;
  open.locateMember = nullptr;
  open.roomOfWindow = nullptr;
  CGroupSetForm::SetChatViewClearer(nullptr);
  CPubAccSearchUser::SetConsultChatOpener(nullptr);
  GetFileForwardHooks().openOtherChat = nullptr;
  open.roomChat = nullptr;
  CGroupChatForm::DisconnectSignals();
  CConsultChatForm::DisconnectSignals();
  GetContactWindowHooks().publicChatHead = nullptr;
  CSingleChatForm::DisconnectAgents();
  CGroupSetForm::DisconnectGroupAgent();
  // Replaces the whole structure, which drops the hooks that captured main together with whatever
  // else was set in it.
  GroupAgent::Windows() = GroupWindowHooks();
  // The unread source holds main as well, so it is released with the rest.
  SetUnreadSource(nullptr);
}
