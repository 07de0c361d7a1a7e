#include "platform/web/WebBrowser.h"

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <map>

#include "platform/base/MessageWindow.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/web/WebDrop.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebKeys.h"
#include "platform/web/internal/WebBackend.h"
#include "platform/web/internal/WebShared.h"


namespace {

std::map<HWND, std::shared_ptr<WebBrowser>>& Browsers() {
  static std::map<HWND, std::shared_ptr<WebBrowser>> browsers;
  return browsers;
}

int g_nextId = 1;

UINT VkOf(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    default: break;
  }
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
    return static_cast<UINT>(key);
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
  return 0;
}

// Keys and drops of the page's input widget pass here before the page sees them.
class InputFilter : public QObject {
 public:
  explicit InputFilter(WebBrowser* browser) : browser_(browser) {}

  void Watch(QObject* object) {
    if (!object->isWidgetType()) return;
    object->installEventFilter(this);
    static_cast<QWidget*>(object)->setAcceptDrops(true);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ChildAdded:
        if (watched == browser_->View()) Watch(static_cast<QChildEvent*>(event)->child());
        return false;
      case QEvent::ShortcutOverride:
      case QEvent::KeyPress:
        return Key(static_cast<QKeyEvent*>(event), event->type() == QEvent::KeyPress);
      case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        NoteKeyModifiers(key->modifiers() & Qt::ControlModifier,
                         key->modifiers() & Qt::ShiftModifier, key->modifiers() & Qt::AltModifier);
        return false;
      }
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        WebDropData picked;
        if (Pick(drag->mimeData(), picked)) {
          drag->setDropAction(Qt::CopyAction);
          drag->accept();
        } else {
          drag->ignore();
        }
        return true;
      }
      case QEvent::DragLeave: return true;
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        WebDropData picked;
        if (Pick(drop->mimeData(), picked)) {
          drop->setDropAction(Qt::CopyAction);
          drop->accept();
          if (browser_->Client()) browser_->Client()->OnDrop(browser_, picked);
        } else {
          drop->ignore();
        }
        return true;  // the page never inserts a drop by itself
      }
      case QEvent::ContextMenu:
        return browser_->Client() && browser_->Client()->OnBeforeMenu(browser_);
      default: return false;
    }
  }

 private:
  bool Pick(const QMimeData* mime, WebDropData& picked) const {
    ClipboardContent offered;
    web::ClipboardFromMime(mime, offered);
    return PickDropFormat(offered, browser_->GetDropMask(), picked);
  }

  // A key press is offered raw first, then (when it types a character or is Esc) as a
  // character; consumed at either step it never reaches the page. A shortcut override
  // for a consumed key is accepted so that the press comes here instead of a shortcut.
  bool Key(QKeyEvent* key, bool press) {
    WebClient* client = browser_->Client();
    if (!client) return false;
    WebKeyEvent e;
    e.code = VkOf(key->key());
    e.ctrl = key->modifiers() & Qt::ControlModifier;
    e.shift = key->modifiers() & Qt::ShiftModifier;
    e.alt = key->modifiers() & Qt::AltModifier;
    if (!press) {
      // Probing: would the press be consumed? Never calls handlers with side effects.
      return false;
    }
    NoteKeyModifiers(e.ctrl, e.shift, e.alt);
    e.type = KEYEVENT_RAWKEYDOWN;
    if (client->OnKeyEvent(browser_, e)) return true;
    const QString text = key->text();
    UINT ch = 0;
    if (key->key() == Qt::Key_Escape) {
      ch = 27;
    } else if (text.size() == 1 && !e.ctrl) {
      ch = text[0].unicode();
    }
    if (ch) {
      WebKeyEvent c = e;
      c.type = KEYEVENT_CHAR;
      c.code = ch;
      if (client->OnKeyEvent(browser_, c)) return true;
    }
    return false;
  }

  WebBrowser* browser_;
};

}  // namespace

class WebBrowserFactory {
 public:
  static std::shared_ptr<WebBrowser> Make(WebClient* client, HWND parent, const CString& url) {
    return std::shared_ptr<WebBrowser>(new WebBrowser(g_nextId++, client, parent, url));
  }
  static void SetView(WebBrowser& b, QWidget* view, HWND window) {
    b.view_ = view;
    b.window_ = window;
  }
  static void Gone(WebBrowser& b) { b.OnViewGone(); }
};

WebBrowser::WebBrowser(int id, WebClient* client, HWND parent, const CString& url)
    : id_(id), client_(client), parent_(parent), url_(url) {}

// The view belongs to its parent widget; a browser still open at exit leaves it there.
WebBrowser::~WebBrowser() = default;

void WebBrowser::ExecuteJavaScript(const CString& code) {
  if (!view_) return;
  web::LoadedBackend()->RunJavaScript(view_, skin::Q(code));
}

void WebBrowser::SetFocus(bool focus) {
  if (!view_) return;
  if (focus) {
    view_->setFocus(Qt::OtherFocusReason);
  } else {
    view_->clearFocus();
  }
}

void WebBrowser::Copy() {
  if (view_) web::LoadedBackend()->Trigger(view_, web::EditAction::Copy);
}
void WebBrowser::Cut() {
  if (view_) web::LoadedBackend()->Trigger(view_, web::EditAction::Cut);
}
void WebBrowser::SelectAll() {
  if (view_) web::LoadedBackend()->Trigger(view_, web::EditAction::SelectAll);
}

void WebBrowser::GetSource(std::function<void(const CString&)> done) {
  if (!view_) {
    done(CString());
    return;
  }
  // A page that goes away before answering never calls back: the reader's own time
  // bound covers that. Qt answers a destroyed page's requests with an empty text, so
  // answers after the browser closed are dropped here.
  web::LoadedBackend()->ToHtml(
      view_, [self = weak_from_this(), done = std::move(done)](const QString& html) {
        const std::shared_ptr<WebBrowser> browser = self.lock();
        if (!browser || !browser->view_) return;
        done(skin::C(html));
      });
}

void WebBrowser::SetDropMask(int mask) { dropMask_ = mask; }

void WebBrowser::Show(bool visible) {
  if (view_) view_->setVisible(visible);
}

void WebBrowser::MoveTo(int left, int top, int right, int bottom) {
  if (view_) view_->setGeometry(left, top, right - left, bottom - top);
}

void WebBrowser::CloseBrowser(bool notify) {
  if (!view_) return;
  QWidget* view = view_;
  view->disconnect();
  OnViewGone(notify);
  view->deleteLater();
}

void WebBrowser::OnViewGone(bool notify) {
  if (!view_ && !window_) return;
  view_ = nullptr;
  auto self = shared_from_this();  // the registry's reference may go below
  if (client_ && notify) client_->OnBeforeClose(this);
  const HWND window = window_;
  window_ = nullptr;
  if (window) {
    skin::SetHostWidget(window, nullptr);
    Browsers().erase(window);
    ::DestroyWindow(window);
  }
}

namespace {

// A browser's page reports, for as long as the browser is open.
class BrowserPageHost : public web::PageHost {
 public:
  explicit BrowserPageHost(std::weak_ptr<WebBrowser> browser) : browser_(std::move(browser)) {}

  void OnLoadFinished(bool ok) override {
    // A closed browser may be gone before its view (deleted later) stops loading.
    if (WebClient* c = OpenClient()) c->OnLoadEnd(browser_.lock().get(), ok);
  }
  void OnHandleEvent(const QStringList& args) override {
    WebClient* c = OpenClient();
    if (!c) return;
    std::vector<CString> texts;
    texts.reserve(args.size());
    for (const QString& a : args) texts.push_back(skin::C(a));
    c->OnHandleEvent(browser_.lock().get(), texts);
  }
  void OnScriptError(const QString& message, const QString& source, int line) override {
    if (WebClient* c = OpenClient())
      c->OnUncaughtException(browser_.lock().get(), skin::C(message), skin::C(source), line);
  }
  void OnLinkClicked(const QUrl& url) override { (void)OpenExternalLink(skin::C(url.toString())); }

 private:
  WebClient* OpenClient() const {
    auto b = browser_.lock();
    return b && !b->IsClosed() ? b->Client() : nullptr;
  }
  std::weak_ptr<WebBrowser> browser_;
};

}  // namespace

bool CreateChildBrowser(WebClient* client, HWND parent, const CString& url, int left, int top,
                        int right, int bottom) {
  QWidget* holder = skin::HostWidget(parent);
  if (!holder || !client) return false;
  web::StartEngine();
  web::Backend* engine = web::LoadedBackend();
  if (!engine) return false;
  auto browser = WebBrowserFactory::Make(client, parent, url);
  const HWND window =
      CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, u"ZalvoBrowser");
  if (!window) return false;
  const QUrl home(skin::Q(url));
  QWidget* view = engine->CreateView(holder, home, std::make_unique<BrowserPageHost>(browser));
  // Marks the page's widgets: their keys belong to the browser, not to the dialog.
  view->setProperty("zalvoBrowser", true);
  view->setContextMenuPolicy(Qt::NoContextMenu);
  view->setGeometry(left, top, right - left, bottom - top);
  auto* filter = new InputFilter(browser.get());
  filter->setParent(view);
  view->installEventFilter(filter);
  for (QObject* child : view->children()) filter->Watch(child);
  WebBrowserFactory::SetView(*browser, view, window);
  skin::SetHostWidget(window, view);
  Browsers()[window] = browser;
  // The parent widget deleting the view (its window destroyed) closes the browser.
  QObject::connect(view, &QObject::destroyed, [window] {
    auto it = Browsers().find(window);
    if (it != Browsers().end()) WebBrowserFactory::Gone(*it->second);
  });
  engine->Load(view, home);
  view->show();
  // Announced later, as an asynchronous creation would.
  std::weak_ptr<WebBrowser> weak = browser;
  QTimer::singleShot(0, view, [weak] {
    if (auto b = weak.lock(); b && !b->IsClosed() && b->Client()) b->Client()->OnAfterCreated(b.get());
  });
  return true;
}

std::shared_ptr<WebBrowser> BrowserFromWindow(HWND window) {
  auto it = Browsers().find(window);
  return it == Browsers().end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<WebBrowser>> OpenBrowsers() {
  std::vector<std::shared_ptr<WebBrowser>> all;
  for (auto& [w, b] : Browsers()) all.push_back(b);
  return all;
}

HWND GetParentOfBrowserWindow(HWND window) {
  auto b = BrowserFromWindow(window);
  return b ? b->GetParentWindow() : nullptr;
}
