#include "platform/skin/Dialog.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <xcb/xcb.h>

#include "platform/base/ModalLoop.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/DuiSkin.h"
#include "platform/skin/internal/SkinInternals.h"

using namespace skin;

namespace {

std::unordered_map<HWND, CDialog*>& Dialogs() {
  static std::unordered_map<HWND, CDialog*> dialogs;
  return dialogs;
}

// A modal dialog while its loop runs: its owner, its own window (none for the file
// dialog) and how to cancel it.
struct RunningModal {
  HWND owner;
  HWND self;
  std::function<void()> cancel;
};
std::vector<RunningModal*>& RunningModals() {
  static std::vector<RunningModal*> modals;
  return modals;
}

// The modal dialogs over a window: owned by it, by a window hosted in it, or by a
// dialog already over it.
std::vector<RunningModal*> ModalsOver(HWND hwnd) {
  std::vector<RunningModal*> found;
  if (!hwnd) return found;
  std::vector<HWND> over{hwnd};
  const QWidget* host = HostWidget(hwnd);
  for (bool grew = true; grew;) {
    grew = false;
    for (RunningModal* modal : RunningModals()) {
      if (!modal->owner || std::find(found.begin(), found.end(), modal) != found.end()) continue;
      bool isOver = std::find(over.begin(), over.end(), modal->owner) != over.end();
      if (!isOver && host) {
        const QWidget* ownerHost = HostWidget(modal->owner);
        isOver = ownerHost && host->isAncestorOf(ownerHost);
      }
      if (!isOver) continue;
      found.push_back(modal);
      if (modal->self) over.push_back(modal->self);
      grew = true;
    }
  }
  return found;
}

void CancelModalsOver(HWND hwnd) {
  std::vector<std::function<void()>> cancels;
  for (RunningModal* modal : ModalsOver(hwnd)) cancels.push_back(modal->cancel);
  for (auto& cancel : cancels) cancel();
}

// Continuations waiting for the modal dialogs over their window to end, in order.
struct AfterModal {
  CDialog* dialog;
  std::function<void()> then;
};
// Windows DestroyAndDelete was called for and that are not yet deleted.
std::unordered_set<CDialog*>& DeletesDue() {
  static std::unordered_set<CDialog*> due;
  return due;
}
std::vector<AfterModal>& WaitingForModals() {
  static std::vector<AfterModal> waiting;
  return waiting;
}
bool g_checkPosted = false;

// Runs, one at a time, each waiting continuation whose window no modal dialog runs
// over any more, or whose window is gone; a dialog opened over a waiting window since
// (by the code the first returned to) is cancelled as the first were.
void CheckWaiting() {
  auto& waiting = WaitingForModals();
  for (bool ran = true; ran;) {
    ran = false;
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      const HWND hwnd = it->dialog->GetSafeHwnd();
      if (hwnd && !ModalsOver(hwnd).empty()) continue;
      std::function<void()> then = std::move(it->then);
      waiting.erase(it);
      then();  // may close other windows, and so change the list
      ran = true;
      break;
    }
  }
  std::vector<HWND> still;
  for (const AfterModal& entry : waiting) still.push_back(entry.dialog->GetSafeHwnd());
  for (HWND hwnd : still) CancelModalsOver(hwnd);
}

// A modal dialog's loop has returned, or a window was destroyed: the waiting
// continuations are looked at once, on the next turn of the loop, when the code that
// ran the dialog has returned too. Nothing runs while a dialog is up.
void ModalsChanged() {
  if (WaitingForModals().empty() || g_checkPosted) return;
  g_checkPosted = true;
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    g_checkPosted = false;
    CheckWaiting();
  });
}

// The top-level widget of a dialog: closing it from the desktop is the window's close
// command, handled by the window procedure.
class DialogHost : public QWidget {
 public:
  DialogHost(HWND hwnd, Qt::WindowFlags flags) : QWidget(nullptr, flags), hwnd_(hwnd) {}
  void Detach() { hwnd_ = nullptr; }

 protected:
  // Activation of a top-level window and every size change reach the window
  // procedure as WM_NCACTIVATE and WM_SIZE, posted; so do the pointer entering and
  // leaving it, as WM_MOUSEMOVE and WM_MOUSELEAVE, unless a window holds the capture
  // (its moves are its own). Its moves go to the kit's placement (WM_MOVING).
  bool event(QEvent* event) override {
    if (hwnd_ && isWindow() &&
        (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)) {
      (void)::PostMessage(hwnd_, WM_NCACTIVATE, event->type() == QEvent::WindowActivate, 0);
    }
    if (hwnd_ && isWindow() && !DuiGetCapture()) {
      if (event->type() == QEvent::Enter) {
        const QPoint at = static_cast<QEnterEvent*>(event)->position().toPoint();
        const auto point = static_cast<LPARAM>((static_cast<uint32_t>(at.y() & 0xFFFF) << 16) |
                                               static_cast<uint32_t>(at.x() & 0xFFFF));
        (void)::PostMessage(hwnd_, WM_MOUSEMOVE, 0, point);
      } else if (event->type() == QEvent::Leave) {
        (void)::PostMessage(hwnd_, WM_MOUSELEAVE, 0, 0);
      }
    }
    return QWidget::event(event);
  }
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    if (hwnd_ && isWindow()) OnHostMoved(this, event->pos(), event->spontaneous());
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (!hwnd_) return;
    const QWidget* top = window();
    const WPARAM type = top->isMinimized()   ? SIZE_MINIMIZED
                        : top->isMaximized() ? SIZE_MAXIMIZED
                                             : SIZE_RESTORED;
    const auto size = static_cast<LPARAM>((static_cast<uint32_t>(height() & 0xFFFF) << 16) |
                                          static_cast<uint32_t>(width() & 0xFFFF));
    (void)::PostMessage(hwnd_, WM_SIZE, type, size);
  }
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (hwnd_) (void)::PostMessage(hwnd_, WM_CLOSE, 0, 0);
  }

 private:
  HWND hwnd_;
};

struct KeyMap {
  Qt::Key key;
  UINT vk;
};
constexpr KeyMap kKeys[] = {
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, VK_TAB},     {Qt::Key_Return, VK_RETURN},
    {Qt::Key_Enter, VK_RETURN},   {Qt::Key_Escape, VK_ESCAPE}, {Qt::Key_Space, VK_SPACE},
    {Qt::Key_Left, VK_LEFT},      {Qt::Key_Up, VK_UP},       {Qt::Key_Right, VK_RIGHT},
    {Qt::Key_Down, VK_DOWN},      {Qt::Key_Delete, VK_DELETE},
};

UINT VkOfQtKey(int key) {
  for (const auto& k : kKeys) {
    if (k.key == key) return k.vk;
  }
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
    return static_cast<UINT>(key);  // Qt and Win32 share these codes
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
  return 0;
}

// Keys of every dialog window pass here before the focused widget sees them.
class KeyFilter : public QObject, public QAbstractNativeEventFilter {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Keys held down, by scan code. The X server repeats a held key as a release and a
    // press of the same time, which Qt does not always mark as repeats (the press may
    // not have come yet when the release is read). A key let go while another program
    // had the keyboard is never seen released here: leaving the program forgets them all.
    // Under X the server's own key events tell (nativeEventFilter); these are the rest.
    if (event->type() == QEvent::KeyRelease) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!key->isAutoRepeat()) {
        held_.remove(key->nativeScanCode());
        lastReleaseScan_ = key->nativeScanCode();
        lastReleaseTime_ = key->timestamp();
      }
      return false;
    }
    if (event->type() == QEvent::ApplicationDeactivate) {
      held_.clear();
      xDown_.clear();
      return false;
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // An ignored key climbs to the parents with the same event: route it once. Another
    // key can come in an event at the same address in the same millisecond (typed
    // fast): only the same key reaching a parent of the widget that had it is the same.
    auto* widget = static_cast<QWidget*>(watched);
    if (key == last_ && key->timestamp() == lastTimestamp_ && key->key() == lastKey_ && lastWidget_ &&
        widget->isAncestorOf(lastWidget_)) {
      lastWidget_ = widget;
      return false;
    }
    // A browser page's keys go to the browser's own key handling, not the dialog's.
    for (QObject* o = watched; o; o = o->parent()) {
      if (o->property("zalvoBrowser").toBool()) return false;
    }
    const quint32 scanCode = key->nativeScanCode();
    bool repeated = key->isAutoRepeat();
    if (seenX_) {
      const auto it = std::find(xRepeats_.begin(), xRepeats_.end(), std::pair{scanCode, key->timestamp()});
      if (it != xRepeats_.end()) {
        repeated = true;
        xRepeats_.erase(it);
      }
    } else if (scanCode != 0) {
      if (held_.contains(scanCode)) repeated = true;
      if (scanCode == lastReleaseScan_ && key->timestamp() == lastReleaseTime_) repeated = true;
      held_.insert(scanCode);
    }
    last_ = key;
    lastTimestamp_ = key->timestamp();
    lastKey_ = key->key();
    lastWidget_ = widget;
    // The nearest window at or above the widget: a dialog hosted inside another
    // window's element gets its own keys; a window that is not a dialog (a browser
    // hosted in a chat) keeps them.
    // A window of its own that is not a host (the file dialog, a menu, a list that
    // drops down) handles its own keys, even when a host is its parent.
    QWidget* window = static_cast<QWidget*>(watched);
    HWND hwnd = nullptr;
    for (; window; window = window->parentWidget()) {
      if ((hwnd = HwndOfHostWidget(window))) break;
      if (window->isWindow()) return false;
    }
    CDialog* dialog = CDialog::FromHandle(hwnd);
    // A modal dialog over the window owns the keys while it runs.
    if (!dialog || IsUnderModalDialog(hwnd)) return false;
    MSG down;
    down.hwnd = hwnd;
    down.message = WM_KEYDOWN;
    down.wParam = VkOfQtKey(key->key());
    down.lParam = 1;  // a typed key has a repeat count; only forwarded keys carry 0
    // A key held down repeats: its repeats say it was down before (Win32's bit 30).
    if (repeated) down.lParam |= kKeyWasDown;
    down.ctrl = key->modifiers() & Qt::ControlModifier;
    down.shift = key->modifiers() & Qt::ShiftModifier;
    down.alt = key->modifiers() & Qt::AltModifier;
    MSG character = down;
    const QString text = key->text();
    const bool hasChar = text.size() == 1 && (text[0].isPrint() || text[0] == '\r');
    character.message = WM_CHAR;
    character.wParam = hasChar ? text[0].unicode() : 0;
    QWidget* focus = window->window()->focusWidget();
    const bool multiLine = qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus);
    return dialog->RouteKey(down, hasChar ? &character : nullptr, multiLine);
  }

  // The X server's key events, in the order it sent them: Qt drops a key's release over
  // a window that a modal dialog blocks (a message box its press opened), and hands a
  // press on later than the release that follows it within the same millisecond.
  // A press is a repeat when its key is still down, or comes with the time of its
  // key's release (the server's repeat, unless the client asked for presses alone).
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t kind = event->response_type & 0x7f;
    // Keys let go while no window of this program had the keyboard (the window manager
    // between two windows, another program) are never seen released: the keys come here
    // anew. A key still held then repeats as a release and a press of one time.
    if (kind == XCB_FOCUS_IN) {
      xDown_.clear();
      return false;
    }
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    seenX_ = true;
    if (kind == XCB_KEY_RELEASE) {
      xDown_.remove(key->detail);
      lastXReleaseCode_ = key->detail;
      lastXReleaseTime_ = key->time;
      return false;
    }
    const bool repeat =
        xDown_.contains(key->detail) || (key->detail == lastXReleaseCode_ && key->time == lastXReleaseTime_);
    xDown_.insert(key->detail);
    if (repeat) {
      // Presses Qt never hands on (to a blocked window) are forgotten in time.
      if (xRepeats_.size() >= kRepeatsKept) xRepeats_.erase(xRepeats_.begin());
      xRepeats_.emplace_back(key->detail, key->time);
    }
    return false;
  }

 private:
  static constexpr size_t kRepeatsKept = 64;

  const QEvent* last_ = nullptr;
  quint64 lastTimestamp_ = 0;
  int lastKey_ = 0;
  QPointer<QWidget> lastWidget_;
  QSet<quint32> held_;
  quint32 lastReleaseScan_ = 0;
  quint64 lastReleaseTime_ = 0;
  // From the X server's events (seenX_ once one came).
  bool seenX_ = false;
  QSet<quint32> xDown_;
  quint32 lastXReleaseCode_ = 0;
  quint64 lastXReleaseTime_ = 0;
  std::vector<std::pair<quint32, quint64>> xRepeats_;  // repeats not yet handed on by Qt
};

void InstallKeyFilter() {
  static KeyFilter* filter = nullptr;
  if (!filter && QCoreApplication::instance()) {
    filter = new KeyFilter;  // process lifetime
    QCoreApplication::instance()->installEventFilter(filter);
    QCoreApplication::instance()->installNativeEventFilter(filter);
  }
}

}  // namespace

void GiveKeysBack(QWidget* opener) {
  if (!opener) return;
  QWidget* top = opener->window();
  if (!top->isVisible() || top->isMinimized()) return;
  top->raise();
  top->activateWindow();
}

Qt::Key QtKeyOfVk(UINT vk) {
  for (const auto& k : kKeys) {
    if (k.vk == vk) return k.key;
  }
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return static_cast<Qt::Key>(vk);
  if (vk >= 0x70 && vk <= 0x87) return static_cast<Qt::Key>(Qt::Key_F1 + (vk - 0x70));
  return Qt::Key_unknown;
}

CDialog::CDialog(UINT templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

CDialog::~CDialog() {
  if (loop_ && loop_->IsRunning()) loop_->End(IDCANCEL);
  DestroyWindow();
  // What waited for this window's modals has nothing left to act on.
  std::erase_if(WaitingForModals(), [this](const AfterModal& entry) { return entry.dialog == this; });
  DeletesDue().erase(this);
}

CDialog* CDialog::FromHandle(HWND hwnd) {
  auto it = Dialogs().find(hwnd);
  return it == Dialogs().end() ? nullptr : it->second;
}

CDialog* GetParentWnd(HWND hwnd) {
  CDialog* dialog = CDialog::FromHandle(hwnd);
  return dialog ? CDialog::FromHandle(dialog->GetParentHwnd()) : nullptr;
}

bool CDialog::Create(UINT templateId, HWND parent) {
  if (hwnd_) return false;
  if (templateId) templateId_ = templateId;
  if (parent) parent_ = parent;
  InstallKeyFilter();
  hwnd_ = CreateMessageWindow(
      [this](HWND, UINT msg, WPARAM w, LPARAM l) { return Dispatch(msg, w, l); },
      className_.view());
  if (!hwnd_) return false;
  Dialogs()[hwnd_] = this;
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
  if (style_ & kTopMost) flags |= Qt::WindowStaysOnTopHint;
  if (style_ & kToolWindow) flags |= Qt::Tool;
  host_ = new DialogHost(hwnd_, flags);
  host_->setAttribute(Qt::WA_DeleteOnClose, false);
  SetHostWidget(hwnd_, host_);
  if (WindowProc(WM_CREATE, 0, 0) == -1 || OnCreate() == -1) {
    DestroyWindow();
    return false;
  }
  OnInitDialog();
  return true;
}

int CDialog::DoModal() {
  modal_ = true;
  endedEarly_ = false;
  if (!hwnd_ && !Create(templateId_, parent_)) {
    modal_ = false;
    return -1;
  }
  const HWND self = hwnd_;
  if (endedEarly_) {
    // Ended from OnInitDialog: the window is never shown.
    modal_ = false;
    if (IsWindow(self)) DestroyWindow();
    return pendingResult_;
  }
  loop_ = std::make_unique<ModalLoop>();
  // The window that had the keys when the dialog opened, for a dialog without an owner.
  QPointer<QWidget> hadKeys = QApplication::activeWindow();
  if (host_) {
    host_->setWindowModality(programWindow_ ? Qt::NonModal : Qt::ApplicationModal);
    if (host_->isHidden()) ShowWindow(SW_SHOW);
  }
  RunningModal running{parent_, self, [self] {
                         if (CDialog* dialog = FromHandle(self)) dialog->EndDialog(IDCANCEL);
                       }};
  RunningModals().push_back(&running);
  const int result = loop_->Run();
  auto& modals = RunningModals();
  modals.erase(std::remove(modals.begin(), modals.end(), &running), modals.end());
  ModalsChanged();
  // The dialog object outlives its loop (its owner deletes it after DoModal).
  modal_ = false;
  if (IsWindow(self)) DestroyWindow();
  if (!programWindow_) {
    GiveKeysBack(parent_ ? HostWidget(parent_) : ownerWidget_ ? ownerWidget_() : hadKeys.data());
  }
  return result == ModalLoop::kQuit ? IDCANCEL : result;
}

void CDialog::EndDialog(int result) {
  pendingResult_ = result;
  // A modal dialog ended before its loop runs (its first messages were handled while
  // it was being shown) still ends: the loop then returns at once.
  if (loop_ && !loop_->IsEnded()) {
    if (host_) host_->hide();
    loop_->End(result);
  } else {
    if (modal_) endedEarly_ = true;  // before its loop: DoModal returns at once
    if (host_) host_->hide();  // a modeless dialog is only hidden
  }
}

bool CDialog::IsModalRunning() const { return loop_ && loop_->IsRunning(); }

void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT msg, WPARAM, LPARAM) {
  if (msg == WM_CLOSE) OnCancel();
  return 0;
}

LRESULT CDialog::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
  // The window procedure may delete this dialog: nothing of it is used afterwards.
  const LRESULT result = WindowProc(msg, wParam, lParam);
  if (msg == DUISM_LISTNOTIFY) DuiFreeNotify(wParam);
  return result;
}

bool CDialog::DestroyWindow() {
  if (!hwnd_) return false;
  const HWND self = hwnd_;
  OnDestroy();
  // Dialogs over this window lose their owner: their modal loops end.
  CancelModalsOver(self);
  Dialogs().erase(self);
  SetHostWidget(self, nullptr);
  if (host_) {
    static_cast<DialogHost*>(host_)->Detach();
    host_->hide();
    host_->deleteLater();
    host_ = nullptr;
  }
  hwnd_ = nullptr;
  ::DestroyWindow(self);
  // A continuation waiting on this window now runs (a window that goes while its own
  // closing waits is still deleted).
  ModalsChanged();
  return true;
}

bool CDialog::RouteKey(const MSG& keyDown, const MSG* character, bool multiLineFocus) {
  // Return held down acts once, whoever handles it (the window's own PreTranslateMessage
  // or OnEnterKey): its repeats would search again, save again, or press the next page's
  // button (a result taken away before it is read). A multi-line edit keeps them.
  if (keyDown.wParam == VK_RETURN && (keyDown.lParam & kKeyWasDown) && !multiLineFocus) return true;
  MSG down = keyDown;
  if (PreTranslateMessage(&down)) return true;
  if (character) {
    MSG ch = *character;
    if (PreTranslateMessage(&ch)) return true;
  }
  if (keyDown.wParam == VK_RETURN && !multiLineFocus) {
    OnEnterKey();
    return true;
  }
  if (keyDown.wParam == VK_ESCAPE) {
    OnCancel();
    return true;
  }
  return false;
}

QWidget* CDialog::HostWidgetForKit() const { return host_; }

bool CDialog::ShowWindow(int cmd) {
  if (!host_) return false;
  const bool wasVisible = host_->isVisible();
  switch (cmd) {
    case SW_HIDE:
      host_->hide();
      break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
      host_->setAttribute(Qt::WA_ShowWithoutActivating, true);
      host_->show();
      host_->setAttribute(Qt::WA_ShowWithoutActivating, false);
      break;
    case SW_MINIMIZE:
      host_->showMinimized();
      break;
    case SW_SHOWMAXIMIZED:
      host_->showMaximized();
      break;
    case SW_RESTORE:
      host_->showNormal();
      break;
    default:
      host_->show();
      host_->raise();
      break;
  }
  return wasVisible;
}

bool CDialog::IsWindowVisible() const { return host_ && host_->isVisible(); }
bool CDialog::IsIconic() const { return host_ && host_->isMinimized(); }
bool CDialog::IsActiveWindow() const { return host_ && host_->isVisible() && host_->isActiveWindow(); }
bool CDialog::IsZoomed() const { return host_ && host_->isMaximized(); }

void CDialog::FlashWindow(bool start, int milliseconds) {
  if (host_ && start) QApplication::alert(host_->window(), milliseconds);
}

bool CDialog::IsWindowEnabled() const { return hwnd_ && !IsUnderModalDialog(hwnd_); }

void CDialog::AfterModalsOver(std::function<void()> then) {
  if (!hwnd_ || !IsUnderModalDialog(hwnd_)) {
    then();
    return;
  }
  CancelModalsOver(hwnd_);
  // Run when the loops of the dialogs over it have returned (ModalsChanged), never by
  // looking again and again while one is up.
  WaitingForModals().push_back({this, std::move(then)});
}

void CDialog::DestroyAndDelete() {
  if (!DeletesDue().insert(this).second) return;
  ShowWindow(SW_HIDE);
  // The kit's handlers use nothing of a window after its handler returned, and its
  // widgets go with deleteLater: deleting at once is safe from any of them.
  AfterModalsOver([this] {
    DestroyWindow();
    DeletesDue().erase(this);
    delete this;
  });
}

struct ModalOverWindow::Entry {
  RunningModal modal;
};

ModalOverWindow::ModalOverWindow(HWND owner, std::function<void()> cancel)
    : entry_(new Entry{{owner, nullptr, std::move(cancel)}}) {
  RunningModals().push_back(&entry_->modal);
}

ModalOverWindow::~ModalOverWindow() {
  auto& modals = RunningModals();
  modals.erase(std::remove(modals.begin(), modals.end(), &entry_->modal), modals.end());
  delete entry_;
  ModalsChanged();
}

bool IsUnderModalDialog(HWND hwnd) { return !ModalsOver(hwnd).empty(); }

void CDialog::SetForegroundWindow() {
  if (!host_) return;
  host_->raise();
  host_->activateWindow();
}

void CDialog::SetOwnerWidget(QWidget* owner) {
  QPointer<QWidget> guarded(owner);
  ownerWidget_ = [guarded] { return guarded.data(); };
}

void CDialog::CenterWindow(bool onDesktop) {
  if (!host_) return;
  QRect around;
  // An owner hosted in another window's element is centred on over that window.
  const QWidget* owner = onDesktop ? nullptr : parent_      ? HostWidget(parent_)
                                         : ownerWidget_ ? ownerWidget_()
                                                        : nullptr;
  if (owner) owner = owner->window();
  if (owner && owner->isVisible()) {
    around = owner->frameGeometry();
  } else {
    const RECT area = GetWorkArea();
    around = QRect(area.left, area.top, area.Width(), area.Height());
  }
  QRect frame = host_->frameGeometry();
  frame.moveCenter(around.center());
  PlaceTopLevel(host_, QRect(frame.topLeft(), host_->size()));
}

RECT CDialog::GetWindowRect() const {
  if (!host_) return RECT{};
  const QRect g = host_->frameGeometry();
  return RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void CDialog::MoveWindow(int x, int y, int width, int height, bool) {
  if (host_) PlaceTopLevel(host_, QRect(x, y, std::max(0, width), std::max(0, height)));
}

bool CDialog::SetWindowPos(HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  if (!host_) return false;
  if (!(flags & SWP_NOZORDER)) {
    const bool onTop = host_->windowFlags() & Qt::WindowStaysOnTopHint;
    if (insertAfter == HWND_TOPMOST && !onTop) SetTopMost(true);
    if (insertAfter == HWND_NOTOPMOST && onTop) SetTopMost(false);
  }
  if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
    QRect rect = host_->geometry();
    if (!(flags & SWP_NOMOVE)) rect.moveTopLeft(QPoint(x, y));
    if (!(flags & SWP_NOSIZE)) rect.setSize(QSize(std::max(0, width), std::max(0, height)));
    PlaceTopLevel(host_, rect);
  }
  if ((flags & SWP_SHOWWINDOW) && !host_->isVisible()) {
    ShowWindow((flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  } else if (!(flags & SWP_NOZORDER) && !(flags & SWP_NOACTIVATE) && host_->isVisible()) {
    host_->raise();
  }
  return true;
}

void CDialog::SetWindowText(const CString& text) {
  if (host_) host_->setWindowTitle(Q(text));
}

CString CDialog::GetWindowText() const { return host_ ? C(host_->windowTitle()) : CString(); }

void CDialog::SetTopMost(bool topMost) {
  if (!host_) return;
  Qt::WindowFlags flags = host_->windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, topMost);
  if (flags == host_->windowFlags()) return;
  // Told to the desktop on the window as it is: QWidget::setWindowFlags would hide the
  // window and make it anew (losing its activation and, shown again, its standing).
  host_->overrideWindowFlags(flags);
  if (QWindow* window = host_->windowHandle()) window->setFlags(flags);
}

void CDialog::SetIconFromSkin(const CString& imageName) {
  if (!host_ || !CurrentSkin()) return;
  if (auto* image = CurrentSkin()->Image(Q(imageName))) host_->setWindowIcon(QIcon(image->pixmap));
}

bool CDialog::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) const {
  return hwnd_ && ::PostMessage(hwnd_, msg, wParam, lParam);
}

LRESULT CDialog::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) const {
  return hwnd_ ? ::SendMessage(hwnd_, msg, wParam, lParam) : 0;
}

UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT elapseMilliseconds) {
  return hwnd_ ? ::SetTimer(hwnd_, id, elapseMilliseconds) : 0;
}

bool CDialog::KillTimer(UINT_PTR id) { return hwnd_ && ::KillTimer(hwnd_, id); }
