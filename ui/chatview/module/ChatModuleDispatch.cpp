// The chat window's messages as the chat module sees them first: kit notifications
// of its elements, the bridge's messages, the browsers' notices, menus and timers.

#include <memory>

#include "core/log/Log.h"
#include "core/util/UrlHelpers.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/SessionRecords.h"
#include "platform/web/WebDrop.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/menus/PopupMenuManager.h"

namespace {

// Values of menuSource_: which pane opened the last context menu, and so which one OnMenuCommand
// acts on.
constexpr int kSourceViewer = 1000;
constexpr int kSourceEditor = 1001;

// Owned payloads: freed when the handler returns, whatever it did.
struct StringFree {
  void operator()(CString* s) const { FreeString(reinterpret_cast<LPARAM>(s)); }
};
// Separate deleter types keep a string array, a single string and a quad from being released by
// each other's function. The casts match the message parameter each one travels in.
struct StringsFree {
  void operator()(CString* s) const { FreeStrings(reinterpret_cast<WPARAM>(s)); }
};
struct QuadFree {
  void operator()(StringQuad* q) const { FreeQuad(reinterpret_cast<WPARAM>(q)); }
};
using OwnedString = std::unique_ptr<CString, StringFree>;
using OwnedStrings = std::unique_ptr<CString, StringsFree>;
using OwnedQuad = std::unique_ptr<StringQuad, QuadFree>;
// Taking a payload makes the handler its owner, so it is released on early returns too. A null
// parameter gives an empty pointer, for which no deleter runs.
OwnedString TakeString(LPARAM p) { return OwnedString(reinterpret_cast<CString*>(p)); }
OwnedStrings TakeStrings(WPARAM p) { return OwnedStrings(reinterpret_cast<CString*>(p)); }
OwnedQuad TakeQuad(WPARAM p) { return OwnedQuad(reinterpret_cast<StringQuad*>(p)); }

}  // namespace

// Opened by the windows of the one-to-one chat and the contact card; set by them.
std::function<void(const CString& jid)> g_OpenSingleChat;
// Calling an empty std::function throws, so the handlers below test these hooks before each call.
std::function<void(const CString& sessionId, bool show)> g_ChatSidePanel;
std::function<void(const CString& jid)> g_OpenContactCard;
std::function<void()> g_OpenOwnProfile;

int CChatModule_IM::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // Means an element just for the kit notifications. Other messages carry a payload, a timer or a
  // flag in wParam, so the pointer must not be followed outside those cases.
  auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
  switch (msg) {
    case DUISM_LBUTTONUP: {
      // The element's address is looked up and not dereferenced; one without an entry returns 0.
      auto it = clickMap_.find(element);
      if (it == clickMap_.end()) return 0;
      (this->*(it->second))();
      return 1;
    }
    case DUISM_HOVERTIP:
      if (element && element == btnScreen_) UpdateScreenshotTip();
      return 0;
    case DUISM_COMBOSELENDOK:
      // The null test stops a notification without an element from matching a control pointer that
      // is itself null.
      if (element && element == cmbFont_) {
        OnChatFontFace(DuiGetComboText(cmbFont_));
        return 1;
      }
      if (element && element == cmbSize_) {
        // The list starts at size 8, so entry 0 gives 8 and entry 4 gives 12.
        OnChatFontSize(static_cast<int>(lParam) + 8);
        return 1;
      }
      return 0;
    case DUISM_LBUTTONDOWN:
      if (element && element == ckbFace_) {
        ToggleSmileyPicker();
        return 1;
      }
      // Capturing the mouse keeps the moves coming to OnSplitterDrag after the pointer leaves the
      // narrow handle. The read-only view has no drag.
      if (element && element == staMove_ && !readOnly_) {
        DuiSetCapture(window_);
        dragging_ = 1;
        return 1;
      }
      return 0;
    case DUISM_MENUCOMMAND:
      OnMenuCommand(static_cast<int>(wParam));
      // Every command is passed on, but just 71 to 77 return 1; the others, such as 61 or 111,
      // return 0 even after acting.
      return wParam >= 71 && wParam <= 77 ? 1 : 0;
    case WM_JS_EDITOR_RIGHT_CLICK:
      // The string's ownership passes to the handler, which frees it.
      OnEditorContextMenu(wParam, reinterpret_cast<CString*>(lParam));
      return 0;
    case WM_JS_RIGHT_CLICK:
      OnViewerContextMenu(wParam, reinterpret_cast<CString*>(lParam));
      return 0;
    case WM_JS_RESEND_MSG: {
      auto id = TakeString(lParam);
      if (id && !id->IsEmpty()) ResendFailedMessage(*id);
      return 1;
    }
    case WM_SCREENSHOT_READY:
      editor_.Paste();
      editor_.SetFocus();
      return 1;
    case WM_JS_PLAY_VOICE: {
      auto strings = TakeStrings(wParam);
      // The strings are lent for this call and freed right after it, so whatever has to outlive it
      // must be copied.
      PlayVoice(strings.get());
      return 1;
    }
    case WM_JS_IMAGE_DBLCLICK:
      // The record is the sender's (a sent message): not freed here.
      if (wParam) OnImageDoubleClick(*reinterpret_cast<const ImageClickArgs*>(wParam));
      return 1;
    case WM_JS_FILE_BUTTON:
    case WM_JS_FILE_MANAGE_CLICK: {
      auto strings = TakeStrings(wParam);
      // An empty third string means there is no action to run; the strings are still freed on this
      // return.
      if (!strings || strings.get()[2].IsEmpty()) return 0;
      const CString* s = strings.get();
      if (msg == WM_JS_FILE_BUTTON) {
        OnFileButton(s[0], s[1], s[2]);
      } else {
        OnFileManageAction(s[0], s[1], s[2]);
      }
      return 1;
    }
    case WM_JS_GET_MORE_IM: {
      auto id = TakeString(lParam);
      if (id) OnGetMore(*id);
      return 1;
    }
    case DUISM_LISTNOTIFY:
    case DUISM_EDITSETFOCUS:
    case DUISM_EDITCHANGE:
    case DUISM_EDITKILLFOCUS:
      return OnSearchMessage(msg, wParam, lParam);
    case WM_TIMER:
      // The voice timer gets the first look, and a timer it does not claim goes on to the search.
      if (OnVoiceTimer(wParam)) return 1;
      return OnSearchMessage(msg, wParam, lParam);
    case WM_MOUSEMOVE:
      // Each half is read as a signed 16-bit number, since a captured pointer can be left of or
      // above the window: 0xFFFF means -1, not 65535.
      OnSplitterDrag(wParam, static_cast<int16_t>(lParam & 0xFFFF),
                     static_cast<int16_t>((lParam >> 16) & 0xFFFF));
      return 0;
    case WM_DROPFILES: {
      // lParam 1: the sender keeps the files; 0: a desktop drop, finished here.
      auto* drop = reinterpret_cast<HDROP>(wParam);
      // Holds the drop just when it has to be deleted here; otherwise it stays empty and the
      // sender's files survive.
      std::unique_ptr<DropFiles> owned(lParam == 0 ? drop : nullptr);
      if (drop) OnDropFiles(drop->files);
      return 1;
    }
    case WM_SHOWWINDOW:
      if (wParam) editor_.SetFocus();
      return 0;
    case WM_SIZE:
      OnSize(wParam);
      return 0;
    case WM_APP_CEF_NEW_BROWSER:
      // Logs just whether a browser came, as 1 or 0.
      LogPrint(u"WM_APP_CEF_NEW_BROWSER:%d", static_cast<int>(lParam != 0));
      viewer_.SetBrowser(reinterpret_cast<WebBrowser*>(lParam));
      return 0;
    case WM_APP_CEF_NEW_EDITOR:
      LogPrint(u"WM_APP_CEF_NEW_EDITOR:%d", static_cast<int>(lParam != 0));
      editor_.SetBrowser(reinterpret_cast<WebBrowser*>(lParam));
      return 0;
    case WM_APP_CEF_CLOSE_BROWSER:
      viewer_.ReleaseBrowser();
      return 0;
    case WM_APP_CEF_CLOSE_EDITOR:
      editor_.ReleaseBrowser();
      return 0;
    case WM_APP_CEF_EDITOR_PASTE:
      editor_.Paste();
      return 0;
    case WM_EDITOR_DROP_DATA:
      // The data is not taken over or freed here; wParam is the pointer and lParam the format, the
      // reverse of the argument order.
      editor_.OnDropData(static_cast<UINT>(lParam), reinterpret_cast<const WebDropData*>(wParam));
      return 1;
    case WM_JS_HEAD_IMG_CLICK: {
      auto quad = TakeQuad(wParam);
      if (quad) OnHeadClick(quad->s[0], quad->s[1], quad->s[2]);
      return 1;
    }
    case WM_JS_MAIN_HEAD_MENU: {
      auto quad = TakeQuad(wParam);
      // The menu's command sits in the fourth string, while the head click above reads the first
      // three.
      if (quad) OnHeadMenu(quad->s[0], quad->s[3]);
      return 1;
    }
    case WM_JS_MAIN_MESSAGE_MENU: {
      auto strings = TakeStrings(wParam);
      if (strings) OnPageMenu(strings.get()[0], strings.get()[1]);
      return 1;
    }
    case WM_JS_PAGE_LOADED: {
      auto mode = TakeString(lParam);
      // A missing mode is passed as an empty string, so the page's load is handled in any case.
      OnPageLoaded(mode ? *mode : CString());
      return 1;
    }
    case WM_JS_EDITOR_LOADED:
      OnEditorLoaded();
      return 1;
    case WM_JS_LIST_TOP: {
      auto mode = TakeString(lParam);
      if (mode) OnListTop(*mode);
      return 1;
    }
    case WM_JS_IMAGE_RETRY: {
      auto id = TakeString(lParam);
      if (id && !id->IsEmpty()) RetryPictures(*id);
      return 1;
    }
    case WM_JS_IMG_MANAGE_MENU: {
      auto strings = TakeStrings(wParam);
      // Matches "copy" anywhere in the second string, not just as the whole of it.
      if (strings && strings.get()[1].Find(u"copy") >= 0) viewer_.Copy();
      return 0;
    }
    case WM_JS_CLOSE_SEARCH_RESULT:
      OnSearchClose();
      return 0;
    default:
      (void)result;
      return 0;
  }
}

// Serves both panes. Commands 71, 74 and 77 follow the pane whose context menu was opened last,
// cut and paste go to the editor whichever that was, and saving a picture applies to the history
// pane alone.
void CChatModule_IM::OnMenuCommand(int command) {
  const bool viewer = menuSource_ == kSourceViewer;
  switch (command) {
    case 61:
    case 63: {
      SaveEnterAction(command == 61 ? 0 : 1);
      break;
    }
    case 71:
      if (viewer) viewer_.Copy(); else editor_.Copy();
      break;
    case 72: editor_.Cut(); break;
    case 73: editor_.Paste(); break;
    case 74:
      if (viewer) viewer_.SelectAll(); else editor_.SelectAll();
      break;
    case 76:
      // The target is the path stored when the menu was opened, so the context menu handler has to
      // run before this.
      if (viewer) SaveImageAs(viewer_.GetMenuTarget());
      break;
    case 77:
      if (viewer) viewer_.ClearContent(); else editor_.ClearBody();
      break;
    case 111:
    case 112:
    case 113:
      // The three states are set as a group so that exactly one is on: 112 gives off, on, off.
      // This happens before SwitchTab, which is told nothing about the chosen tab.
      DuiSetCheckState(rdbAll_, command == 111);
      DuiSetCheckState(rdbFile_, command == 112);
      DuiSetCheckState(rdbImage_, command == 113);
      DuiSetText(toolbarMore_, command == 111   ? u"全部消息 ▾"
                               : command == 112 ? u"文件管理 ▾"
                                                : u"图片相册 ▾");
      SwitchTab();
      break;
    default:
      break;
  }
}

void CChatModule_IM::OnEditorContextMenu(WPARAM kind, CString* path) {
  // Owns the path from the start. A null path leaves the earlier menu target in place, while the
  // menu source still changes.
  std::unique_ptr<CString> owned(path);
  if (owned) editor_.SetMenuTarget(*owned);
  menuSource_ = kSourceEditor;
  PopupMenuManager::Instance()->ShowEditMenu(window_, true, true, true);
  (void)kind;
}

void CChatModule_IM::OnViewerContextMenu(WPARAM kind, CString* path) {
  // Taken over before the tab test, so the path is freed even when no menu is shown on the other
  // tabs.
  std::unique_ptr<CString> owned(path);
  if (tab_ != kTabAll) return;
  if (owned) viewer_.SetMenuTarget(*owned);
  menuSource_ = kSourceViewer;
  // Kind 3 closes open menus instead of showing one, though the target and source are already
  // updated by then.
  if (kind == 3) {
    PopupMenuManager::Instance()->CloseAll();
  } else {
    PopupMenuManager::Instance()->ShowEditMenu(window_, true, false, false);
  }
  // An open size list would otherwise stay dropped down beside the menu.
  if (DuiIsComboDropped(cmbSize_)) DuiShowComboDropDown(cmbSize_, false);
}

void CChatModule_IM::OnToolbarMore() {
  const RECT r = DuiGetScreenRect(toolbarMore_);
  // Anchors the menu at the middle of the button's lower edge: left 100 and right 160 give x 130.
  const int x = (r.left + r.right) / 2;
  const int y = r.bottom;
  auto* menus = PopupMenuManager::Instance();
  // The number passed is the command that OnMenuCommand ties to the current tab.
  if (tab_ == kTabFiles) {
    menus->ShowToolbarMenu(window_, 112, x, y);
  } else if (tab_ == kTabImages) {
    menus->ShowToolbarMenu(window_, 113, x, y);
  } else {
    menus->ShowToolbarMenu(window_, 111, x, y);
  }
}

// On the "me" side, "public" does nothing, "self" opens the own profile, and other kinds open a
// chat just when the JID is the logged-in one. On the "you" side, members and consultants open the
// contact card and groups open a chat.
void CChatModule_IM::OnHeadClick(const CString& jid, const CString& side, const CString& kind) {
  const CString& own = CurrentLoginInfo().BareJid;
  if (side == u"me") {
    if (kind == u"public") return;
    if (kind == u"self") {
      if (g_OpenOwnProfile) g_OpenOwnProfile();
    } else if (jid == own && g_OpenSingleChat) {
      g_OpenSingleChat(jid);
    }
  } else if (side == u"you") {
    if ((kind == u"member" || kind == u"consult") && g_OpenContactCard) g_OpenContactCard(jid);
    if (kind == u"group" && g_OpenSingleChat) g_OpenSingleChat(jid);
  }
}

void CChatModule_IM::OnHeadMenu(const CString& jid, const CString& command) {
  // Every command here needs a JID, so an empty one ends the call before any hook is tried.
  if (jid.IsEmpty()) return;
  if (command == u"send" && g_OpenSingleChat) g_OpenSingleChat(jid);
  if (command == u"info" && g_OpenContactCard) g_OpenContactCard(jid);
  if (command == u"at") InsertMention(jid);
}

void CChatModule_IM::OnPageMenu(const CString& command, const CString& path) {
  // The target is stored before the command runs and stays set for later use; an empty path keeps
  // the earlier one.
  if (!path.IsEmpty()) viewer_.SetMenuTarget(path);
  if (command == u"copy") viewer_.Copy();
  if (command == u"selectall") viewer_.SelectAll();
  if (command == u"clear") viewer_.ClearContent();
}

// Clicking a tab directly ends in the same switch as commands 111 to 113, which set the radio
// buttons themselves first.
void CChatModule_IM::OnTabRadio() { SwitchTab(); }
