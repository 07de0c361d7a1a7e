// User input on elements turned into the kit's messages to the host window.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextEdit>

#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/skin/internal/SkinList.h"

namespace skin {

namespace {

// While duiQuiet is set, changes to edits, combos and tabs are not reported to the host.
bool Quiet(const QWidget* w) { return w->property("duiQuiet").toBool(); }

bool IsEdit(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w);
}

// Plain containers and texts move their window when dragged (the skin draws the
// title bars); buttons, edits and lists keep the pointer for themselves.
bool Draggable(const QWidget* element) {
  // List rows and whatever sits inside them are excluded first, so even a plain text in a row
  // doesn't drag the window.
  if (IsItem(element) || ItemOf(const_cast<QWidget*>(element))) return false;
  if (qobject_cast<const QAbstractButton*>(element) || IsEdit(element) ||
      qobject_cast<const QComboBox*>(element) || dynamic_cast<const SkinList*>(element) ||
      qobject_cast<const QAbstractScrollArea*>(element)) {
    return false;
  }
  return !element->property("duiNoDrag").toBool();
}

void OnUserEdit(QWidget* edit) {
  if (!Quiet(edit)) PostElementMessage(edit, DUISM_EDITCHANGE);
}

// One instance watches all widgets given to InstallInputFilter, so the press, drag and duplicate
// state below spans widgets. Every path returns false: the filter observes and posts messages, and
// the widgets still handle their own events.
class InputFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
        return OnMouse(static_cast<QWidget*>(watched), static_cast<QMouseEvent*>(event));
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        if (auto* w = static_cast<QWidget*>(watched); IsRegistered(w) && IsEdit(w)) {
          PostElementMessage(w, event->type() == QEvent::FocusIn ? DUISM_EDITSETFOCUS
                                                                 : DUISM_EDITKILLFOCUS);
        }
        return false;
      case QEvent::Enter:
        if (auto* w = static_cast<QWidget*>(watched); IsItem(w)) {
          PostListNotify(ListOfItem(w), w, DUILIST_HOVER, nullptr);
        }
        return false;
      case QEvent::Leave:
        if (auto* list = dynamic_cast<SkinList*>(static_cast<QWidget*>(watched))) {
          PostListNotify(list, nullptr, DUILIST_LEAVE, nullptr);
        }
        return false;
      case QEvent::ToolTip:
        if (auto* w = static_cast<QWidget*>(watched); IsRegistered(w)) {
          PostElementMessage(w, DUISM_HOVERTIP);
        }
        return false;
      default:
        return false;
    }
  }

 private:
  // A mouse event an inner widget ignored reaches its parents as a copy with the
  // same time stamp: only the first delivery counts.
  bool Seen(const QMouseEvent* e) {
    const bool seen = e->type() == lastType_ && e->timestamp() == lastTimestamp_ &&
                      e->globalPosition() == lastPos_ && e->button() == lastButton_;
    lastType_ = e->type();
    lastTimestamp_ = e->timestamp();
    lastPos_ = e->globalPosition();
    lastButton_ = e->button();
    return seen;
  }

  // Moves go to tracking, capture and dragging; button events are resolved to their element and,
  // if that sits in a SkinList row, reported mainly as list notices instead of element messages.
  bool OnMouse(QWidget* target, QMouseEvent* e) {
    // A move climbs to the parents too: the window moves once for it.
    if (Seen(e)) return false;
    if (e->type() == QEvent::MouseMove) {
      // With a capture set, OnDrag posts the move to the capturing window, so posting it here as
      // well could deliver it twice.
      if (!g_capture) PostTrackedMove(ElementAt(target), e);
      return OnDrag(e);
    }
    QWidget* element = ElementAt(target);
    if (!element || !element->isEnabled()) return false;
    QWidget* item = ItemOf(element);
    QWidget* list = item ? ListOfItem(item) : nullptr;
    auto* skinList = dynamic_cast<SkinList*>(list);
    // True when the event hit an element inside the row rather than the row itself.
    const bool inChild = item && element != item;
    if (e->type() == QEvent::MouseButtonPress && e->button() == Qt::LeftButton) {
      pressed_ = element;
      PostElementMessage(element, DUISM_LBUTTONDOWN);
      if (Draggable(element) && !element->window()->isMaximized()) {
        dragWindow_ = element->window();
        // Keeps the grab point fixed under the pointer: a press at (500,300) on a frame at
        // (400,280) stores (100,20), and a move to (520,310) then asks for the position (420,290).
        dragOffset_ = e->globalPosition().toPoint() - dragWindow_->frameGeometry().topLeft();
      }
    } else if (e->type() == QEvent::MouseButtonRelease && e->button() == Qt::LeftButton) {
      dragWindow_ = nullptr;
      PostCapturedMove(e);
      // Only a release that resolves to the element recorded at the press is a click. If that
      // element was destroyed in between, pressed_ has become null and nothing matches.
      const bool click = pressed_ == element;
      pressed_ = nullptr;
      if (!click) return false;
      if (skinList) {
        // The selection changes before the notices are posted. A click on a button inside a row
        // then gives DUILIST_CLICK, DUILIST_CHILDCLICK and DUISM_LBUTTONUP, in that order.
        skinList->Select(item, false);
        PostListNotify(list, item, DUILIST_CLICK, nullptr);
        if (inChild) PostListNotify(list, item, DUILIST_CHILDCLICK, element);
        if (inChild && qobject_cast<QAbstractButton*>(element)) {
          PostElementMessage(element, DUISM_LBUTTONUP);
        }
        // Only a click on the row itself toggles it; a click on a child leaves the expansion
        // alone.
        if (element == item && item->property("duiExpandable").toBool()) {
          skinList->SetExpanded(item, !skinList->IsExpanded(item));
          PostListNotify(list, item, DUILIST_EXPAND, nullptr);
        }
      } else {
        PostElementMessage(element, DUISM_LBUTTONUP);
      }
    } else if (e->type() == QEvent::MouseButtonDblClick && e->button() == Qt::LeftButton) {
      if (skinList) {
        PostListNotify(list, item, DUILIST_DBLCLICK, inChild ? element : nullptr);
      } else {
        // Outside a list, a full double click reaches the host as LBUTTONDOWN, LBUTTONUP,
        // LBUTTONDBCLICK and a second LBUTTONUP.
        PostElementMessage(element, DUISM_LBUTTONDBCLICK);
      }
      pressed_ = element;  // the release that follows is a click too
    } else if (e->type() == QEvent::MouseButtonPress && e->button() == Qt::RightButton) {
      if (skinList) {
        skinList->Select(item, false);
        PostListNotify(list, item, DUILIST_RCLICK, inChild ? element : nullptr);
      }
      PostElementMessage(element, DUISM_RBUTTONDOWN);
    }
    return false;
  }

  bool OnDrag(QMouseEvent* e) {
    PostCapturedMove(e);
    // The button is checked too, so a remembered drag window stays put when the pointer moves
    // without the left button held.
    if (!dragWindow_ || !(e->buttons() & Qt::LeftButton)) return false;
    MoveByUser(dragWindow_, QRect(e->globalPosition().toPoint() - dragOffset_, dragWindow_->size()));
    return false;
  }

  static void PostMove(HWND host, QMouseEvent* e) {
    QWidget* window = host ? HostWidget(host) : nullptr;
    if (!window) return;
    const QPoint at = window->mapFromGlobal(e->globalPosition().toPoint());
    const bool down = e->type() != QEvent::MouseButtonRelease && (e->buttons() & Qt::LeftButton);
    // Each coordinate is cut to 16 bits, or a negative x would overwrite the y half. For (-5,12)
    // the result is 0x000CFFFB, and the receiver has to read the halves as signed.
    const auto lParam = static_cast<LPARAM>((static_cast<uint32_t>(at.y() & 0xFFFF) << 16) |
                                            static_cast<uint32_t>(at.x() & 0xFFFF));
    (void)PostMessage(host, 0x0200, down ? 0x0001 : 0, lParam);
  }

  static void PostTrackedMove(QWidget* element, QMouseEvent* e) {
    if (element && element->property("duiTrackMouse").toBool()) PostMove(HostOf(element), e);
  }

  // While a window holds the capture, mouse moves (and the release, as a move without
  // the button) reach it as WM_MOUSEMOVE in its client coordinates.
  static void PostCapturedMove(QMouseEvent* e) { PostMove(g_capture, e); }

  QEvent::Type lastType_ = QEvent::None;
  quint64 lastTimestamp_ = ~0ULL;
  QPointF lastPos_;
  Qt::MouseButton lastButton_ = Qt::NoButton;
  QPointer<QWidget> pressed_;
  QPointer<QWidget> dragWindow_;
  QPoint dragOffset_;
};

InputFilter& Filter() {
  static InputFilter* filter = new InputFilter;  // process lifetime: widgets may outlive any owner
  return *filter;
}

}  // namespace

// Repeating this for a widget is harmless, as Qt keeps a given filter object installed only once.
void InstallInputFilter(QWidget* widget) { widget->installEventFilter(&Filter()); }

HWND g_capture = nullptr;

void WireElement(QWidget* w) {
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    // Qt emits activated for a user's choice, even of the entry already current. Picking entry 2
    // posts both messages with 2 as lParam, the change before the end.
    QObject::connect(combo, &QComboBox::activated, combo, [combo](int index) {
      if (Quiet(combo)) return;
      PostElementMessage(combo, DUISM_COMBOSELCHANGE, index);
      PostElementMessage(combo, DUISM_COMBOSELENDOK, index);
    });
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit] { OnUserEdit(edit); });
  } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
    // Unlike QLineEdit's textEdited, textChanged also fires when code sets the text, so duiQuiet
    // is what holds back the message for such changes.
    QObject::connect(text, &QTextEdit::textChanged, text, [text] { OnUserEdit(text); });
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
    QObject::connect(plain, &QPlainTextEdit::textChanged, plain, [plain] { OnUserEdit(plain); });
  } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
    // currentChanged fires for switches made by code as well, hence the quiet check.
    QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [tabs](int index) {
      if (!Quiet(tabs)) PostElementMessage(tabs, DUISM_TABITEMSELECTCHANGED, index);
    });
  } else if (auto* list = dynamic_cast<SkinList*>(w)) {
    QObject::connect(list->verticalScrollBar(), &QScrollBar::valueChanged, list,
                     [list] { PostListNotify(list, nullptr, DUILIST_SCROLL, nullptr); });
  }
}

// The element's kit object travels as wParam. Without a host window the message is silently
// dropped.
void PostElementMessage(QWidget* element, UINT msg, LPARAM lParam) {
  const HWND host = HostOf(element);
  if (host) (void)PostMessage(host, msg, reinterpret_cast<WPARAM>(E(element)), lParam);
}

// Packs list, row and optional child into a heap-allocated DUINotify sent as wParam. Item may be
// null, as for leave and scroll notices; the child is passed by object name, not by pointer.
void PostListNotify(QWidget* list, QWidget* item, int code, QWidget* child) {
  const HWND host = list ? HostOf(list) : nullptr;
  if (!host) return;
  auto* notify = new DUINotify;
  notify->eDuiMsgId = code;
  notify->pList = E(list);
  notify->pItem = E(item);
  if (auto* skinList = dynamic_cast<SkinList*>(list)) notify->iItem = skinList->IndexOf(item);
  if (child) {
    notify->childName = C(child->objectName());
    notify->bChildren = true;
  }
  // A successful post hands over the notify together with a callback that frees it; after a failed
  // one it still belongs to this function.
  if (!PostMessage(host, DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(notify), 0,
                   [](UINT, WPARAM w, LPARAM) { DuiFreeNotify(w); })) {
    delete notify;
  }
}

// Yields 8, 15, 22 and so on, so generated events stamped from here differ in time and Seen
// doesn't take two equal clicks for one delivery.
unsigned long NextSyntheticTimestamp() {
  static unsigned long stamp = 1;
  return stamp += 7;
}

}  // namespace skin

// Counterpart of the new in PostListNotify; call it once per notify, as a second call would free
// it twice.
void DuiFreeNotify(WPARAM notify) { delete reinterpret_cast<DUINotify*>(notify); }

void DuiSetCapture(HWND window) { skin::g_capture = window; }
void DuiReleaseCapture() { skin::g_capture = nullptr; }
// The stored handle can outlast its window; a stale one is reported as no capture, though
// g_capture itself isn't cleared.
HWND DuiGetCapture() { return IsWindow(skin::g_capture) ? skin::g_capture : nullptr; }

namespace {

// Read in both directions, by id when setting and by shape when getting, so a new cursor needs
// just one row.
constexpr struct {
  int id;
  Qt::CursorShape shape;
} kCursors[] = {{IDC_ARROW, Qt::ArrowCursor},
                {IDC_SIZENWSE, Qt::SizeFDiagCursor},
                {IDC_SIZENESW, Qt::SizeBDiagCursor},
                {IDC_SIZEALL, Qt::SizeAllCursor}};

}  // namespace

// An id not in the table leaves the cursor as it is.
void DuiSetCursor(ISkinObjResBase* element, int cursorId) {
  QWidget* w = skin::W(element);
  if (!w) return;
  for (const auto& c : kCursors) {
    if (c.id == cursorId && w->cursor().shape() != c.shape) w->setCursor(c.shape);
  }
}

// A null element or a shape outside the table reads as IDC_ARROW.
int DuiGetCursor(ISkinObjResBase* element) {
  const QWidget* w = skin::W(element);
  for (const auto& c : kCursors) {
    if (w && w->cursor().shape() == c.shape) return c.id;
  }
  return IDC_ARROW;
}

// Both settings are needed: the property lets PostTrackedMove forward moves to the host, and Qt's
// mouse tracking delivers moves while no button is held.
void DuiTrackMouse(ISkinObjResBase* element) {
  if (QWidget* w = skin::W(element)) {
    w->setProperty("duiTrackMouse", true);
    w->setMouseTracking(true);
  }
}
