#pragma once
// The chat module: the part of every chat window that shows and composes its
// conversation. It owns the history viewer and the message editor of its window,
// binds the chat elements of the window's form, lays out the history and input
// panes, sends what the user wrote, shows messages as they come and pages back
// through the stored history. The open chats are found by session id through
// g_ChatModules. UI thread only: the browsers reach it only as window messages.

#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/skin/SkinTypes.h"
#include "session/records/ImMsg.h"
#include "ui/chatview/cef/ChatViewMessages.h"
#include "ui/chatview/htmlctrl/HtmlEditCtrl.h"
#include "ui/chatview/htmlctrl/HtmlShowCtrlEx.h"

class ICtrl_Im;
class IStorage_Im;
struct AgentBundle;

// A notice the file-transfer agent hands to a chat.
struct RuvMessage {
  CString Text;
  CString From;      // sender's JID, empty for none
  int64_t Time = 0;  // seconds since 1970
  CString Kind;      // "FILE" or "IMG"
  CString SessionId;  // the chat that shows it
};

// The screenshot tool's "a picture is on the clipboard" (posted to the chat window).
constexpr UINT WM_SCREENSHOT_READY = 4028;

enum ChatTab : int { kTabAll = 0, kTabFiles = 1, kTabImages = 2 };

class CChatModule_IM {
 public:
  using Handler = void (CChatModule_IM::*)();

  explicit CChatModule_IM(const CString& sessionId);
  ~CChatModule_IM();
  CChatModule_IM(const CChatModule_IM&) = delete;
  CChatModule_IM& operator=(const CChatModule_IM&) = delete;

  // --- the chat window's calls, in the order of its life ---
  void CreateIMCtrl(HWND window);
  void InitIMCtrl(ISkinObjResBase* root, HWND window);
  // 1 when the message was handled; `result` is the window's return value.
  int OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // 1 when the key message was consumed (Enter forwarded by the editor).
  int PreTranslateMessage(MSG* msg);
  int IsReadyState() const;
  // 1 when the user chose to keep the window open.
  int ConfirmClose();
  void EnableInput(int flag);
  void Uninit();
  void MarkRead();
  // MarkRead once the UI thread's turn is over, and while messages stream in at most
  // every 50 ms: the messages shown meanwhile are read with one "processed" notice and
  // one tab refresh.
  void MarkReadSoon();
  // The tab's unread mark: at once after a quiet spell, else with the next marks.
  void RefreshTabSoon();
  void MarksSoon();
  void RunMarks();
  // A receipt or a tab refresh waits for its time.
  bool HasMarksWaiting() const { return marksTimerSet_ || markReadDue_; }
  // The chat's window is shown in the window that has the desktop's focus.
  bool ShownToUser() const;
  void RefreshHeadLogo(const CString& jid);

  // --- showing (history, live messages) ---
  void ShowIM(const ImMsg& msg);
  void ShowRuvMessage(const RuvMessage& notice);
  void ReloadView();
  void SwitchTab();
  void ReplaceMessageElement(const CString& id, const CString& html);
  void OnPageLoaded(const CString& mode);
  // The album or the file list scrolled to its top: its next older part goes in.
  void OnListTop(const CString& mode);
  void OnGetMore(const CString& linkId);
  void OnEditorLoaded();
  void OnViewerLoaded();

  // --- search in the conversation (ChatModuleSearch.cpp) ---
  void OpenSearchBox();
  void CloseSearch();
  void RunSearch();
  // The found message with the messages around it, paged both ways, in place of the
  // history; at the located time, at the message of that id among messages of one time
  // (without it, at the last stored of them).
  void ShowLocatedView();
  void LocateAt(const Poco::LocalDateTime& time, const CString& msgId = CString());
  int IsLocatedViewShown() const { return locatedShown_; }
  const CString& SearchText() const { return searchText_; }

  // --- sending ---
  void SendIM();
  void InsertPictures();
  void InsertPicturePaths(const std::vector<CString>& paths);
  void StartScreenshot();
  void UpdateScreenshotTip();
  void ChooseAndSendFile();
  void OnDropFiles(const std::vector<CString>& paths);
  int ConfirmGroupFile();
  void SendFile(const CString& path);
  void ResendFailedMessage(const CString& itemId);
  void InsertMention(const CString& jid);

  // --- file and picture messages ---
  // A card's button (its class holds the action), or a file-list action.
  void OnFileButton(const CString& button, const CString& msgId, const CString& itemId);
  void OnFileManageAction(const CString& action, const CString& msgId, const CString& itemId);
  void UpdateFileState(int state, const CString& msgId, const CString& transferId);
  void RefreshFileMessage(const CString& msgId);
  void ReplaceFileMessage(const CString& msgId, const CString& transferId);
  void OnToOnlinePingResult(const CString& msgId, const CString& itemId, bool reachable);
  void OnOriginalImageReady(const CString& msgId, const CString& itemId, const CString& path);
  void OnImageDoubleClick(const ImageClickArgs& args);
  // A click on a picture that did not come: its fetch is tried again.
  void RetryPictures(const CString& msgId);
  void SaveImageAs(const CString& path);

  // --- panes and font ---
  void LayoutPanes(int inputHeight);
  void SetInputHeight(int inputHeight);
  void ToggleFontBar();
  void ShowVoiceBar();
  void HideVoiceBar();
  void OnSplitterDrag(WPARAM wParam, int x, int y);
  void OnSize(WPARAM type);
  void EnterReadOnlyView();
  void LeaveReadOnlyView();
  void FillFontCombos();
  void ApplyFontStyle();
  void ToggleSmileyPicker();
  void OnSmileyChosen(const CString& text);

  // --- state read by the windows, the agents and tests ---
  const CString& SessionId() const { return sessionId_; }
  int HasUnread() const { return unread_; }
  void SetUnread(int flag) { unread_ = flag; }
  int InputEnabled() const { return inputEnabled_; }
  int Features() const { return features_; }
  // What the chat takes: 7 everything, 0 nothing (a public account without input).
  void SetFeatures(int features) { features_ = features; }
  // A chat without input keeps its input pane this high (0: it takes input) when it
  // leaves the read-only view of its files and pictures tabs.
  void SetNoInputHeight(int height) { noInputHeight_ = height; }
  int Tab() const { return tab_; }
  int IsReadOnlyView() const { return readOnly_; }
  int HistoryCount() const { return historyCount_; }
  int MenuSource() const { return menuSource_; }
  bool IsReadingContent() const { return reading_; }
  bool IsSplitterDragging() const { return dragging_ != 0; }
  HWND Window() const { return window_; }
  CHtmlShowCtrlEx& Viewer() { return viewer_; }
  CHtmlEditCtrl& Editor() { return editor_; }
  ISkinObjResBase* Element(const CString& name) const;
  void UpdateSendTip();

 private:
  struct Reminder {
    CString id;
    CString text;
  };

  void BuildClickMap();
  // The history page and the editor, made in the window.
  void CreatePages();
  void LoadFirstPage();
  void AppendHistory(const std::vector<ImMsg>& newestFirst, CString& html);
  void CheckMention(const ImMsg& msg);
  void ShowPendingReminders();
  void QueryOlder(const Poco::LocalDateTime& before, int offset, int count, std::vector<ImMsg>& out);
  void FinishSend(bool contentRead);
  void OnMessageUpdated(const ImMsg& msg);
  // The server's word on a message sent here: its mark follows.
  void OnSendFailed(const ImMsg& msg);
  void OnSendConfirmed(const ImMsg& msg);
  void DropFailureNotice(const CString& msgId);
  // Pictures of a drawn message that are not here are fetched again (shown loading).
  void FetchMissingPictures(const ImMsg& msg);
  void OnMessageReplaced(const CString& previousId, const ImMsg& msg);
  void OpenItemFile(const CString& msgId, const CString& itemId);
  void OpenItemFolder(const CString& msgId, const CString& itemId);
  void ForgetLocalCopy(const CString& msgId, const CString& itemId);
  void ResendFile(const CString& msgId, const CString& itemId);
  void ReceiveToDefault(const CString& msgId, const CString& itemId);
  void ReceiveToChosen(const CString& msgId, const CString& itemId);
  void RestartTransfer(const CString& msgId, const CString& itemId);
  void CancelItemTransfer(const CString& msgId, const CString& itemId);
  void ForwardFile(const CString& msgId, const CString& itemId);
  void RedrawFileMessage(int state, const ImMsg& msg);
  void OnMenuCommand(int command);
  void OnToolbarMore();
  void OnSendMenu();
  void OnTabRadio();
  void OnFaceClick();
  void OnFontStyleCheck();
  void OnColor();
  void OnSearchOpen();
  void OnSearchClose();
  // The search box's and the result list's kit messages and timers; 1 when handled.
  int OnSearchMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnSearchTimer();
  void OnSearchListNotify(const DUINotify& notify);
  void EndHover();
  void CheckHover();
  void HideSearchResults();
  void OnLocatedMore(bool newer);
  // The located message's place among the messages stored at its time.
  void PlaceLocatedMessage(int& storedAfter, int& atTime);
  void OnSoundToggle();
  void OnSoundStart();
  void OnSoundComplete();
  void OnSoundCancel();
  void StartVoiceRecord();
  void FinishVoiceRecord();
  void CancelVoiceRecord();
  void BlinkRecordingIcon();
  void ShowVoiceProblem(const CString& text);
  void StopVoiceTimers();
  void DropRecording();
  void OnRecorderStopped(const CString& sessionId);
  bool OnVoiceTimer(UINT_PTR id);
  void PlayVoice(CString* strings);
  void OnEditorContextMenu(WPARAM kind, CString* path);
  void OnViewerContextMenu(WPARAM kind, CString* path);
  void OnHeadClick(const CString& jid, const CString& side, const CString& kind);
  void OnHeadMenu(const CString& jid, const CString& command);
  void OnPageMenu(const CString& command, const CString& path);
  void MoveBar(ISkinObjResBase* bar, ISkinObjResBase* other, bool show);
  bool Connected() const;
  void Notify(const CString& text);

  std::map<ISkinObjResBase*, Handler> clickMap_;
  // Title and history elements.
  ISkinObjResBase* function_ = nullptr;
  ISkinObjResBase* btnSearch_ = nullptr;
  ISkinObjResBase* show_ = nullptr;
  ISkinObjResBase* showTool_ = nullptr;
  ISkinObjResBase* filter_ = nullptr;
  ISkinObjResBase* rdbAll_ = nullptr;
  ISkinObjResBase* rdbFile_ = nullptr;
  ISkinObjResBase* rdbImage_ = nullptr;
  ISkinObjResBase* toolbarMore_ = nullptr;
  ISkinObjResBase* search_ = nullptr;
  ISkinObjResBase* edtSearch_ = nullptr;
  ISkinObjResBase* btnSearchClose_ = nullptr;
  ISkinObjResBase* showControl_ = nullptr;
  ISkinObjResBase* hdoShow_ = nullptr;
  CHtmlShowCtrlEx viewer_;
  // Search and input elements.
  ISkinObjResBase* searchResult_ = nullptr;
  ISkinObjResBase* lisSearchResult_ = nullptr;
  ISkinObjResBase* noMatch_ = nullptr;
  ISkinObjResBase* edit_ = nullptr;
  ISkinObjResBase* tool_ = nullptr;
  ISkinObjResBase* ckbFace_ = nullptr;
  ISkinObjResBase* ckbFont_ = nullptr;
  ISkinObjResBase* btnImage_ = nullptr;
  ISkinObjResBase* btnScreen_ = nullptr;
  ISkinObjResBase* btnFile_ = nullptr;
  ISkinObjResBase* ckbSound_ = nullptr;
  ISkinObjResBase* btnSound_ = nullptr;
  ISkinObjResBase* sound_ = nullptr;
  ISkinObjResBase* btnComplete_ = nullptr;
  ISkinObjResBase* btnCancel_ = nullptr;
  ISkinObjResBase* vosState_ = nullptr;
  ISkinObjResBase* font_ = nullptr;
  ISkinObjResBase* cmbFont_ = nullptr;
  ISkinObjResBase* cmbSize_ = nullptr;
  ISkinObjResBase* ckbBold_ = nullptr;
  ISkinObjResBase* ckbIncline_ = nullptr;
  ISkinObjResBase* ckbUnderline_ = nullptr;
  ISkinObjResBase* btnColor_ = nullptr;
  ISkinObjResBase* editControl_ = nullptr;
  ISkinObjResBase* hdoEdit_ = nullptr;
  CHtmlEditCtrl editor_;
  ISkinObjResBase* action_ = nullptr;
  ISkinObjResBase* btnSend_ = nullptr;
  ISkinObjResBase* btnArrow_ = nullptr;
  ISkinObjResBase* staMove_ = nullptr;
  ISkinObjResBase* saveTip_ = nullptr;
  HWND window_ = nullptr;
  ISkinObjResBase* root_ = nullptr;

  const CString sessionId_;
  int inputEnabled_ = 1;
  int unread_ = 0;
  Poco::LocalDateTime anchor_;
  int historyCount_ = 0;
  int tab_ = kTabAll;
  int features_ = 7;
  int noInputHeight_ = 0;
  int menuSource_ = 0;
  int dragging_ = 0;
  bool pickerOpen_ = false;        // this chat's emoticon picker is shown
  bool closedByBoxPress_ = false;  // the picker closed as the box was pressed
  AgentBundle* bundle_ = nullptr;
  ICtrl_Im* im_ = nullptr;
  IStorage_Im* store_ = nullptr;
  int64_t historyBarClock_ = 0;
  int readOnly_ = 0;
  int recording_ = 0;
  int blinkIndex_ = 0;  // the recording indicator's picture, 0 or 1
  std::vector<Reminder> reminders_;
  int64_t liveBarClock_ = 0;
  int firstLoadPending_ = 1;
  // The album's or the file list's messages read but not yet in the page, oldest first;
  // the store is read a part at a time as the view needs it. listRead_: the rows read
  // (the next read's offset); listEnd_: none older left; listIds_: the messages read,
  // so that a row met again (a new message moved the rows along) goes in once.
  std::vector<ImMsg> listOlder_;
  bool listImages_ = false;
  int listRead_ = 0;
  bool listEnd_ = true;
  std::set<CString> listIds_;
  void ReadOlderList();
  std::vector<ImMsg> TakeListPart();
  int locatedShown_ = 0;
  CString locatedHtml_;
  CString searchText_;
  CString fittedSearchText_;
  ISkinObjResBase* hoveredRow_ = nullptr;
  Poco::LocalDateTime locatedTime_;
  CString locatedId_;
  int locatedOlder_ = 0;  // rows of the older side shown so far (offset of the next page)
  int locatedNewer_ = 0;
  // A send waits for the editor's content: no second send starts meanwhile.
  bool reading_ = false;
  bool markReadDue_ = false;    // a MarkReadSoon waits for the marks' timer
  bool tabRefreshDue_ = false;  // so does a refresh of the tab's unread mark
  bool marksTimerSet_ = false;
  int64_t lastMarksMs_ = -1;    // when the tab or the receipt last went (SteadyMilliseconds)
  // Shared with the content read's completion, which may come after the module died.
  std::shared_ptr<CChatModule_IM*> self_;
};

// --- globals of the chat view ---
// Transfer id -> session id of the chat that restarted the transfer.
extern std::map<CString, CString> g_TransferSessions;
void ForgetChatTransfer(const CString& transferId);
// Joins the chat view to the file-transfer agent and the cards (idempotent).
void ConnectChatFileCards();
// Opening a received file or its folder: by default xdg-open with an argument vector;
// tests replace it. 0 started, -1 missing, -2 no program, -3 failed to start.
using ChatFileOpener = std::function<int(const CString& path, bool folder)>;
void SetChatFileOpener(ChatFileOpener opener);
// The forwarding dialog (set by the windows): owner, the file's local path, session, message.
extern std::function<void(HWND owner, const CString& path, const CString& sessionId,
                          const CString& msgId)>
    g_ShowFileForward;
extern std::map<CString, CChatModule_IM*> g_ChatModules;
extern int g_SendKeyMode;  // 1 Ctrl+Enter sends, 0 Enter sends
CChatModule_IM* FindChatModule(const CString& sessionId);
void CascadeChatWindow(RECT& rect);
// The same on a screen of the given size.
void CascadeChatWindowOn(RECT& rect, int screenWidth, int screenHeight);
int& ChatWindowCount();
void SetSendKeyMode(int mode);
// The global search opens a conversation at a message: the open chat of the session
// shows its located view at that time; nothing when the chat is not open.
void LocateMessageInChat(const CString& sessionId, const Poco::LocalDateTime& time,
                         const CString& msgId = CString());
void RefreshOwnHeadLogoInChats();
// The member's headers in every open chat show the name the display rule gives now.
void RenameSenderInChats(const CString& jid);
void ApplyFontStyleToAllChats();
void HideAllChatReminders();
// The open chat of a session flagged unread with its tab's mark redrawn (1), or, read
// on another device, unflagged with its tab redrawn and its "@" reminder hidden (0).
void MarkChatUnread(const CString& sessionId, int flag);
void DestroyChatModuleMap();
// The chat container redraws a tab's parts (4: the unread mark); set by the container.
void SetChatTabRefresher(std::function<void(const CString& sessionId, int parts)> refresh);
// The message time as the history shows it (seconds since 1970).
int64_t MessageEpoch(const ImMsg& msg);
// The links of a notice body made into anchors.
CString MakeNoticeLinks(const CString& body);

// Windows the chat view opens from the history's head pictures and menus; set by the
// windows that exist.
extern std::function<void(const CString& jid)> g_OpenSingleChat;
extern std::function<void(const CString& jid)> g_OpenContactCard;
extern std::function<void()> g_OpenOwnProfile;
// A chat room's member panel (a consultation's visitor card): hidden while the files or
// pictures tab fills the content.
extern std::function<void(const CString& sessionId, bool show)> g_ChatSidePanel;
// Font controls and the send-key menu: each stores the value and applies it to every chat.
void OnChatFontFace(const CString& face);
void OnChatFontSize(int size);
void SaveEnterAction(int value);

// The main window hands over the unread messages it holds for a session (with `take`
// it also forgets them). Without a main window there is no source and nothing is
// handed over.
using UnreadSource = std::function<void(const CString& sessionId, std::vector<ImMsg>& out, int take)>;
void SetUnreadSource(UnreadSource source);
bool ShowUnreadFromSender(const CString& sessionId, std::vector<ImMsg>& out, int take);

// The screenshot tool, when there is one: 1 when a capture could start.
void SetScreenshotStarter(std::function<void(HWND owner)> starter);
// Test hooks: the file dialogs and the keyboard's Ctrl state.
using FileDialogFn = std::function<std::vector<CString>(HWND owner, bool multiple)>;
void SetChatFileDialog(FileDialogFn dialog);
void SetCtrlKeyState(std::function<bool()> ctrlDown);
