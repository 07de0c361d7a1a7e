/*
 * Takes a chat from construction to teardown and spreads program-wide changes over the open chats.
 * The constructor registers the module in g_ChatModules, fills the shared drawing hooks and
 * connects to the messaging module and the recorder; Uninit and the destructor undo the
 * registration and the connections. In between, the window calls CreateIMCtrl and InitIMCtrl, and
 * the two pages report through OnViewerLoaded and OnEditorLoaded, after which IsReadyState gives
 * 1. The free functions walk g_ChatModules to pass on a new send key, head picture or display
 * name, with names gathered into batches first. Window placement keeps its own small state, the
 * last position and a window count.
 */
#include "ui/chatview/module/ChatModule_IM.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <set>

#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "core/util/UrlHelpers.h"
#include "im/ctrl/ICtrl_Im.h"
#include "im/storage/IStorage_Im.h"
#include "platform/audio/AudioBackend.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebEngine.h"
#include "session/records/SessionRecords.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/module/ChatServices.h"
#include "ui/chatview/voice/AmrWav.h"
#include "ui/chatview/voice/Audio.h"
#include "ui/chatview/voice/VoicePlayer.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"

// Holds plain pointers and owns none of them: erasing an entry destroys no chat, so a module has
// to take itself out before it dies.
std::map<CString, CChatModule_IM*> g_ChatModules;
int g_SendKeyMode = 0;

namespace {

constexpr char16_t kTipCtrlEnter[] = u"按Ctrl+Enter键发送";
constexpr char16_t kTipEnter[] = u"按Enter键发送";

// Top left corner of the window placed last; read only while g_chatWindowCount is not 0.
POINT g_lastCascade;
int g_chatWindowCount = 0;
UnreadSource g_unreadSource;

}  // namespace

// Handed out by reference so that callers can change it. The placement code here only raises it,
// and a count of 0 makes the next window start from the centre again.
int& ChatWindowCount() { return g_chatWindowCount; }

void SetUnreadSource(UnreadSource source) { g_unreadSource = std::move(source); }

// False means there is no source and `out` is untouched. True means only that the source was
// asked; it may have added nothing.
bool ShowUnreadFromSender(const CString& sessionId, std::vector<ImMsg>& out, int take) {
  if (!g_unreadSource) return false;
  g_unreadSource(sessionId, out, take);
  return true;
}

// self_ is a shared cell holding this pointer. Callbacks that can outlive the chat keep a copy of
// the cell, and the destructor sets it to null, so they must test its content before each use.
CChatModule_IM::CChatModule_IM(const CString& sessionId)
    : sessionId_(sessionId), self_(std::make_shared<CChatModule_IM*>(this)) {
  // With no other chat open, the send key mode is taken afresh from the session globals; later
  // chats share the value already in use.
  if (g_ChatModules.empty()) g_SendKeyMode = GetSessionGlobals().EnterAction;
  g_ChatModules.emplace(sessionId_, this);  // an open chat of the id stays the one found
  // The voice bar records and plays: the sound library loads now, not with the click.
  zalvo_audio::PreloadBackend();
  bundle_ = AgentBundle::Existing();
  im_ = GetModule<ICtrl_Im>();
  store_ = GetModule<IStorage_Im>();
  // Pictures and voice clips show from where the store says their files are.
  MessageHtmlHooks& hooks = GetMessageHtmlHooks();
  // The hooks are shared by all chats and stay after this one closes. Each is set only when empty,
  // and the lambdas capture nothing: they look the modules up on every call.
  if (!hooks.localInfo) {
    hooks.localInfo = [](const ImMsg& message, const ImMsgItem& item, const CString& key) {
      CString value;
      if (auto* store = GetModule<IStorage_Im>())
        store->GetLocalInfo(message.Id, GetItemValue(kAttrId, item), key, value);
      return value;
    };
  }
  if (!hooks.headLogoPath) hooks.headLogoPath = [](const CString& jid) { return GetHeadLogoSrc(jid); };
  if (!hooks.sendState) {
    hooks.sendState = [](const CString& msgId) {
      auto* im = GetModule<ICtrl_Im>();
      if (!im) return 0;
      return im->GetSendState(msgId);
    };
  }
  if (!hooks.voiceClipMs) {
    // Gives the clip's length in milliseconds, -2 for a damaged clip and -1 for any other failure.
    // With 50 frames a second, a frame is 20 ms: 120 frames give 2400 even if the rest is damaged,
    // while a damaged clip of 40 frames gives -2.
    hooks.voiceClipMs = [](const CString& path) {
      bool damaged = false;
      const int frames = AmrClipFrames(path, &damaged);
      // Damaged past its first frames: the length of what plays, unless that is under
      // a second (no length to show), which shows damaged.
      if (frames >= 0 && damaged && frames < voice::kFramesPerSecond) return -2;
      return frames >= 0 ? frames * (1000 / voice::kFramesPerSecond) : frames == voice::kClipDamaged ? -2 : -1;
    };
  }
  // A message's pictures that came, or did not come: it is drawn again either way.
  if (im_) im_->MessageUpdated.Connect(MakeDelegate(this, &CChatModule_IM::OnMessageUpdated));
  // These delegates carry a bare pointer to this chat. A signal connected here needs its
  // Disconnect in both Uninit and the destructor.
  if (im_) im_->MediaFailed.Connect(MakeDelegate(this, &CChatModule_IM::OnMessageUpdated));
  if (im_) im_->MessageReplaced.Connect(MakeDelegate(this, &CChatModule_IM::OnMessageReplaced));
  if (im_) im_->SendFailed.Connect(MakeDelegate(this, &CChatModule_IM::OnSendFailed));
  // A send in doubt is handled like a failed one; a later SendConfirmed has its own handler.
  if (im_) im_->SendInDoubt.Connect(MakeDelegate(this, &CChatModule_IM::OnSendFailed));
  if (im_) im_->SendConfirmed.Connect(MakeDelegate(this, &CChatModule_IM::OnSendConfirmed));
  ConnectChatFileCards();
  CAudio::Instance().StopSignal.Connect(MakeDelegate(this, &CChatModule_IM::OnRecorderStopped));
}

CChatModule_IM::~CChatModule_IM() {
  *self_ = nullptr;
  // Has to come before DropRecording, which calls Stop while recording_ is still 1. A stop signal
  // arriving then would lead to FinishVoiceRecord and could send the clip of a chat being closed.
  CAudio::Instance().StopSignal.Disconnect(MakeDelegate(this, &CChatModule_IM::OnRecorderStopped));
  DropRecording();
  // PlayVoice gave the shared player the address of viewer_, which dies with this object, so the
  // player is called without a request for that viewer first.
  CChatModule_VoiceMsg::Instance().PlayVoiceMessage(nullptr, &viewer_);
  // A window closed after the modules went (a later logout or test) has nothing to leave.
  if (im_ && GetModule<ICtrl_Im>() == im_) {
    im_->MessageUpdated.Disconnect(MakeDelegate(this, &CChatModule_IM::OnMessageUpdated));
    im_->MediaFailed.Disconnect(MakeDelegate(this, &CChatModule_IM::OnMessageUpdated));
    im_->MessageReplaced.Disconnect(MakeDelegate(this, &CChatModule_IM::OnMessageReplaced));
    im_->SendFailed.Disconnect(MakeDelegate(this, &CChatModule_IM::OnSendFailed));
    im_->SendInDoubt.Disconnect(MakeDelegate(this, &CChatModule_IM::OnSendFailed));
    im_->SendConfirmed.Disconnect(MakeDelegate(this, &CChatModule_IM::OnSendConfirmed));
  }
  auto it = g_ChatModules.find(sessionId_);
  // A second module of the same id was never entered in the map, so it must not remove the first
  // one's entry.
  if (it != g_ChatModules.end() && it->second == this) g_ChatModules.erase(it);
}

CChatModule_IM* FindChatModule(const CString& sessionId) {
  auto it = g_ChatModules.find(sessionId);
  return it == g_ChatModules.end() ? nullptr : it->second;
}

// Empties the lookup only; the modules live on, and their destructors cope with finding no entry.
void DestroyChatModuleMap() { g_ChatModules.clear(); }

void CChatModule_IM::CreateIMCtrl(HWND window) {
  LogPrint(u"void CChatModule_IM::CreateIMCtrl ID=%s", sessionId_);
  window_ = window;
  if (IsWebEngineStarted()) {
    CreatePages();
  } else {
    // The first chat starts the web engine, which holds the UI thread for a second or
    // more: the window shows first, its pages come when the engine is up. What the page
    // is given meanwhile waits for it.
    DuiAfterShown(window, [self = self_] {
      // The chat may be closed before the window's turn comes; the cell then holds null and no
      // pages are made.
      if (*self) (*self)->CreatePages();
    });
  }
  LoadFirstPage();
}

// These rectangles are only starting places. Once loaded, each page's browser window is handed to
// its element of the form, hdoShow_ or hdoEdit_.
void CChatModule_IM::CreatePages() {
  viewer_.Create(window_, RECT{0, 100, 450, 300});
  editor_.Create(window_, RECT{0, 380, 440, 450});
}

// Null until InitIMCtrl has stored the root.
ISkinObjResBase* CChatModule_IM::Element(const CString& name) const {
  return root_ ? DuiFindChild(root_, name, true) : nullptr;
}

void CChatModule_IM::UpdateSendTip() {
  DuiSetToolTipText(btnSend_, g_SendKeyMode != 0 ? kTipCtrlEnter : kTipEnter);
}

// Each lookup starts from an element found above it, so the order follows the nesting of the form:
// moving a child before its parent would search from a null or stale pointer. The names must match
// those in the form.
void CChatModule_IM::InitIMCtrl(ISkinObjResBase* root, HWND window) {
  LogText(u"CChatModule_IM::InitIMCtrl begin");
  window_ = window;
  root_ = root;
  ISkinObjResBase* content = DuiFindChild(root, u"UifContent", false);
  ISkinObjResBase* title = DuiFindChild(root, u"UifTitle", false);
  function_ = DuiFindChild(title, u"UifFunction", false);
  btnSearch_ = DuiFindChild(function_, u"BtnSearch", true);
  search_ = DuiFindChild(title, u"UifSearch", false);
  edtSearch_ = DuiFindChild(search_, u"EdtSearch", false);
  btnSearchClose_ = DuiFindChild(search_, u"BtnSearchClose", false);
  show_ = DuiFindChild(content, u"UifShow", false);
  showControl_ = DuiFindChild(show_, u"UifShowControl", false);
  hdoShow_ = DuiFindChild(showControl_, u"HdoShow", false);
  searchResult_ = DuiFindChild(showControl_, u"UifSearchResult", false);
  lisSearchResult_ = DuiFindChild(searchResult_, u"LisSearchResult", false);
  noMatch_ = DuiFindChild(searchResult_, u"UifNoMatch", false);
  edit_ = DuiFindChild(content, u"UifEdit", false);
  tool_ = DuiFindChild(edit_, u"UifTool", false);
  ckbFace_ = DuiFindChild(tool_, u"CkbFace", false);
  ckbFont_ = DuiFindChild(tool_, u"CkbFont", false);
  btnImage_ = DuiFindChild(tool_, u"BtnImage", false);
  btnScreen_ = DuiFindChild(tool_, u"BtnScreen", false);
  btnFile_ = DuiFindChild(tool_, u"BtnFile", false);
  ckbSound_ = DuiFindChild(tool_, u"CkbSound", false);
  btnSound_ = DuiFindChild(tool_, u"BtnSound", false);
  showTool_ = DuiFindChild(tool_, u"UifShowTool", false);
  filter_ = DuiFindChild(showTool_, u"UifFliter", false);
  rdbAll_ = DuiFindChild(filter_, u"RdbAll", false);
  rdbFile_ = DuiFindChild(filter_, u"RdbFile", false);
  rdbImage_ = DuiFindChild(filter_, u"RdbImage", false);
  toolbarMore_ = DuiFindChild(showTool_, u"StaToolbarMore", false);
  sound_ = DuiFindChild(edit_, u"UifSound", false);
  btnComplete_ = DuiFindChild(sound_, u"BtnComplete", false);
  btnCancel_ = DuiFindChild(sound_, u"BtnCancel", false);
  vosState_ = DuiFindChild(sound_, u"LogVosState", true);
  saveTip_ = DuiFindChild(sound_, u"StaSaveTip", false);
  font_ = DuiFindChild(edit_, u"UifFont", false);
  cmbFont_ = DuiFindChild(font_, u"CmbFont", false);
  cmbSize_ = DuiFindChild(font_, u"CmbSize", false);
  ckbBold_ = DuiFindChild(font_, u"CkbBold", false);
  ckbIncline_ = DuiFindChild(font_, u"CkbIncline", false);
  ckbUnderline_ = DuiFindChild(font_, u"CkbUnderline", false);
  btnColor_ = DuiFindChild(font_, u"BtnColor", false);
  editControl_ = DuiFindChild(edit_, u"UifEditControl", false);
  hdoEdit_ = DuiFindChild(editControl_, u"HdoEdit", false);
  action_ = DuiFindChild(edit_, u"UifAction", false);
  btnSend_ = DuiFindChild(action_, u"BtnSend", false);
  btnArrow_ = DuiFindChild(action_, u"BtnArrow", false);
  staMove_ = DuiFindChild(edit_, u"StaMove", false);
  FillFontCombos();
  // Matches tab_, which starts as kTabAll.
  DuiSetCheckState(rdbAll_, 1);
  UpdateSendTip();
  // The map copies the element pointers, so it is built only after all the lookups.
  BuildClickMap();
  LogText(u"CChatModule_IM::InitIMCtrl end");
}

// Handlers take no argument: elements that share one, such as the three tab radios, leave it to
// the handler to read which is checked.
void CChatModule_IM::BuildClickMap() {
  clickMap_ = {
      {rdbAll_, &CChatModule_IM::OnTabRadio},
      {rdbFile_, &CChatModule_IM::OnTabRadio},
      {rdbImage_, &CChatModule_IM::OnTabRadio},
      {toolbarMore_, &CChatModule_IM::OnToolbarMore},
      {btnSearch_, &CChatModule_IM::OnSearchOpen},
      {btnSearchClose_, &CChatModule_IM::OnSearchClose},
      {ckbFont_, &CChatModule_IM::ToggleFontBar},
      {ckbFace_, &CChatModule_IM::OnFaceClick},
      {btnImage_, &CChatModule_IM::InsertPictures},
      {btnScreen_, &CChatModule_IM::StartScreenshot},
      {btnFile_, &CChatModule_IM::ChooseAndSendFile},
      {ckbSound_, &CChatModule_IM::OnSoundToggle},
      {btnSound_, &CChatModule_IM::OnSoundStart},
      {btnComplete_, &CChatModule_IM::OnSoundComplete},
      {btnCancel_, &CChatModule_IM::OnSoundCancel},
      {ckbBold_, &CChatModule_IM::OnFontStyleCheck},
      {ckbIncline_, &CChatModule_IM::OnFontStyleCheck},
      {ckbUnderline_, &CChatModule_IM::OnFontStyleCheck},
      {btnColor_, &CChatModule_IM::OnColor},
      {btnSend_, &CChatModule_IM::SendIM},
      {btnArrow_, &CChatModule_IM::OnSendMenu},
  };
  // Elements the form lacks all fall on the null key. Without this, a lookup with a null element
  // would run the handler of one of them.
  clickMap_.erase(nullptr);
}

void CChatModule_IM::OnEditorLoaded() {
  editor_.SetLoadedState(1);
  ApplyFontStyle();
  editor_.SetFocus();
  editor_.ClearBody();
  const CString userDir = CurrentLoginInfo().UserDir;
  // Without a user folder the path would begin at "temp/", so the editor is then given none.
  if (!userDir.IsEmpty()) editor_.SetTempImageFolder(userDir + u"temp/Imgtemp/");
  if (HWND browser = editor_.GetBrowserWindow()) DuiHostWindow(hdoEdit_, browser);
}

void CChatModule_IM::OnViewerLoaded() {
  viewer_.SetLoadedState(1);
  viewer_.SetState();
  if (HWND browser = viewer_.GetBrowserWindow()) DuiHostWindow(hdoShow_, browser);
}

// Both pages are needed, and they may finish in either order; one alone still gives 0.
int CChatModule_IM::IsReadyState() const {
  return viewer_.GetLoadedState() == 1 && editor_.GetLoadedState() == 1 ? 1 : 0;
}

// Without a primary screen, 1280 by 1024 is assumed.
void CascadeChatWindow(RECT& rect) {
  QScreen* screen = QGuiApplication::primaryScreen();
  CascadeChatWindowOn(rect, screen ? screen->geometry().width() : 1280,
                      screen ? screen->geometry().height() : 1024);
}

// Centres the first window and puts each next one 25 pixels further right and down. On a 1280 by
// 1024 screen a 600 by 500 window opens at 340,262 and the next at 365,287. `rect` gives the size
// and receives the place.
void CascadeChatWindowOn(RECT& rect, int screenWidth, int screenHeight) {
  const int width = rect.Width();
  const int height = rect.Height();
  int x;
  int y;
  if (g_chatWindowCount == 0) {
    x = (screenWidth - width) / 2;
    y = (screenHeight - height) / 2;
  } else {
    x = g_lastCascade.x + 25;
    y = g_lastCascade.y + 25;
    // Running over the right edge restarts both coordinates, running over the bottom only y. In
    // the example above the twelfth window would stand at 615,537; as 537 + 500 is over 1024, it
    // goes to 615,40 and the row continues to the right from there.
    if (x + width > screenWidth) {
      x = 40;
      y = 40;
    }
    if (y + height > screenHeight) y = 40;
  }
  g_lastCascade = POINT{x, y};
  rect = RECT{x, y, x + width, y + height};
  ++g_chatWindowCount;
}

// The global is set first because UpdateSendTip reads it. Nothing is stored here.
void SetSendKeyMode(int mode) {
  g_SendKeyMode = mode;
  for (auto& [id, module] : g_ChatModules) module->UpdateSendTip();
}

void CChatModule_IM::EnableInput(int flag) {
  inputEnabled_ = flag;
  DuiSetEnabled(btnSend_, flag != 0);
  DuiSetEnabled(ckbSound_, flag != 0);
  // Input switched off in the middle of a recording discards the clip; the complete button could
  // otherwise still send it.
  if (flag == 0 && recording_) OnSoundCancel();
}

int CChatModule_IM::ConfirmClose() {
  // A chat that takes nothing has no draft to lose and closes without a question.
  if (features_ == 0) return 0;
  // Reads the editor now (a bounded wait), after a send that still waits for it: an
  // unread editor counts as empty.
  if (!editor_.GetContent() || editor_.GetHtml().IsEmpty()) return 0;
  const int answer =
      ShowMessageBox(window_, u"输入框有内容正在输入，是否允许关闭窗口？", 1, 0);
  // Any answer but OK keeps the window open, including a box that was dismissed.
  return answer != IDOK ? 1 : 0;
}

// An empty jid stands for the chat's own session id. The new GUID after the question mark makes
// each URL different, so the page loads the picture again instead of showing a cached one of the
// same path.
void CChatModule_IM::RefreshHeadLogo(const CString& jid) {
  const CString who = jid.IsEmpty() ? sessionId_ : jid;
  const CString url = PathToFileUrl(GetHeadLogoSrc(who)) + u"?" + NewGuidString();
  viewer_.RefreshHeadLogo(who, url);
}

void RefreshOwnHeadLogoInChats() {
  const CString own = CurrentLoginInfo().BareJid;
  for (auto& [id, module] : g_ChatModules) module->RefreshHeadLogo(own);
}

namespace {
// Members whose names the open chats' headers take next, coalesced: a directory update
// names many members at once, and each chat then gets one script a batch.
std::set<CString> g_renamed;
// True while a FlushRenames is queued, so that at most one is waiting however many names come in.
bool g_renameDue = false;
// Most names in one script: 450 waiting names go out as 200, 200 and 50, each batch in its own
// turn of the event loop.
constexpr size_t kRenameBatch = 200;

// The flag is cleared first, so a name that arrives from here on can queue the next flush.
void FlushRenames() {
  g_renameDue = false;
  std::vector<std::pair<CString, CString>> names;
  while (!g_renamed.empty() && names.size() < kRenameBatch) {
    // A copy, not a reference: the erase below destroys the set's element.
    const CString jid = *g_renamed.begin();
    g_renamed.erase(g_renamed.begin());
    // The name is looked up only now, so a member renamed several times before the flush gets the
    // latest name, once.
    names.emplace_back(jid, GetDisplayName(jid));
  }
  if (!names.empty()) {
    for (auto& [id, module] : g_ChatModules) module->Viewer().RenameSenders(names);
  }
  if (!g_renamed.empty()) {
    g_renameDue = true;
    // The rest waits for a new turn through a zero timer, which lets the UI thread handle other
    // events between batches.
    QTimer::singleShot(0, [] { FlushRenames(); });
  }
}
}  // namespace

// With no chat open there are no headers to change, and nothing is queued. The set drops a jid
// that is already waiting.
void RenameSenderInChats(const CString& jid) {
  if (jid.IsEmpty() || g_ChatModules.empty()) return;
  g_renamed.insert(jid);
  if (g_renameDue) return;
  g_renameDue = true;
  QTimer::singleShot(0, [] { FlushRenames(); });
}

// Takes the chat out of the lookup and off the message signals while the object still exists, so
// the functions that walk g_ChatModules pass it by. The recorder's signal and a running recording
// are left to the destructor.
void CChatModule_IM::Uninit() {
  ForEachPendingTransfer(sessionId_);
  auto it = g_ChatModules.find(sessionId_);
  if (it != g_ChatModules.end()) g_ChatModules.erase(it);
  // im_ is a plain pointer kept since construction. It is used only if the registry still gives
  // the same module, since after a logout it may point to one that is gone.
  if (im_ && GetModule<ICtrl_Im>() == im_) {
    im_->MessageUpdated.Disconnect(MakeDelegate(this, &CChatModule_IM::OnMessageUpdated));
    im_->MediaFailed.Disconnect(MakeDelegate(this, &CChatModule_IM::OnMessageUpdated));
    im_->MessageReplaced.Disconnect(MakeDelegate(this, &CChatModule_IM::OnMessageReplaced));
    im_->SendFailed.Disconnect(MakeDelegate(this, &CChatModule_IM::OnSendFailed));
    im_->SendInDoubt.Disconnect(MakeDelegate(this, &CChatModule_IM::OnSendFailed));
    im_->SendConfirmed.Disconnect(MakeDelegate(this, &CChatModule_IM::OnSendConfirmed));
  }
}

bool CChatModule_IM::Connected() const {
  return IsSessionConnected();
}

void CChatModule_IM::Notify(const CString& text) { ShowMessageBox(window_, text, 0, 0); }
