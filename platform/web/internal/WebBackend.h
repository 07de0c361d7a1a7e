#pragma once
// What the program asks of the web engine, and what the engine's pages report back.
// The engine lives in its own library ("libzalvo_webengine.so"), loaded with the first
// browser: a program that opens no chat never maps the engine's libraries nor makes
// the OpenGL context they set up. The library only knows this header and Qt. UI thread.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class QWidget;

namespace web {

// One page's reports, owned by the page (deleted with it).
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual void OnLoadFinished(bool ok) = 0;
  // window.HandleEvent of the page's own document only (the engine checks).
  virtual void OnHandleEvent(const QStringList& args) = 0;
  virtual void OnScriptError(const QString& message, const QString& source, int line) = 0;
  // A link the user clicked; the page itself stays where it is.
  virtual void OnLinkClicked(const QUrl& url) = 0;
};

enum class EditAction { Copy, Cut, SelectAll };

class Backend {
 public:
  virtual ~Backend() = default;
  // A view under the holder with its page for `home` (not loaded yet); the page owns
  // the host from now on.
  virtual QWidget* CreateView(QWidget* holder, const QUrl& home, std::unique_ptr<PageHost> host) = 0;
  virtual void Load(QWidget* view, const QUrl& url) = 0;
  virtual void RunJavaScript(QWidget* view, const QString& code) = 0;
  virtual void Trigger(QWidget* view, EditAction action) = 0;
  // The main frame's document, later; never called when the page goes first.
  virtual void ToHtml(QWidget* view, std::function<void(const QString&)> done) = 0;
};

// The engine library's one entry point.
using BackendEntry = Backend* (*)();
inline constexpr char kBackendEntry[] = "ZalvoWebBackend";
inline constexpr char kBackendLibrary[] = "libzalvo_webengine.so";

// The loaded engine, null when its library cannot be loaded (the reason is logged).
Backend* LoadedBackend();

}  // namespace web
