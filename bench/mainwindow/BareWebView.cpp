// The baseline of the first chat's figure: a fresh Qt program with a window on the
// screen makes a bare QWebEngineView (its own in-memory profile, the engine's other
// defaults) and loads a trivial page into it. Prints, as key=value lines, the time from
// the view's making to its page loaded and to its first frame drawn, then the resident
// memory of the program and the engine's processes two seconds later. The switches come
// in QTWEBENGINE_CHROMIUM_FLAGS, as the caller gives them.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

void Pump(QApplication& app, const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < timeoutMs) app.processEvents(QEventLoop::AllEvents, 5);
}

long Field(const QByteArray& text, const char* name) {
  for (const QByteArray& line : text.split('\n'))
    if (line.startsWith(name))
      return line.mid(static_cast<int>(qstrlen(name))).trimmed().split(' ').front().toLong();
  return 0;
}

// Rss and Pss in kB summed over this process and its descendants.
void TreeMemory(qint64 root, long* rssKb, long* pssKb, int* processes) {
  std::map<qint64, qint64> parent;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    QFile status("/proc/" + entry + "/status");
    if (ok && status.open(QIODevice::ReadOnly)) parent[pid] = Field(status.readAll(), "PPid:");
  }
  *rssKb = *pssKb = *processes = 0;
  for (const auto& [pid, ppid] : parent) {
    qint64 up = pid;
    while (up > 1 && up != root) up = parent.count(up) ? parent[up] : 0;
    if (up != root) continue;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = rollup.readAll();
    *rssKb += Field(text, "Rss:");
    *pssKb += Field(text, "Pss:");
    ++*processes;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // as Qt asks of its users
  QApplication app(argc, argv);
  QWidget window;
  window.resize(640, 480);
  window.show();
  Pump(
      app, [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 20000);

  QElapsedTimer t;
  t.start();
  auto* profile = new QWebEngineProfile(&window);
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  auto* view = new QWebEngineView(&window);
  view->setPage(new QWebEnginePage(profile, view));
  view->setGeometry(0, 0, 640, 380);
  const double madeMs = t.nsecsElapsed() / 1e6;
  double loadedMs = -1, drawnMs = -1;
  QObject::connect(view->page(), &QWebEnginePage::loadFinished,
                   [&](bool) { loadedMs = loadedMs < 0 ? t.nsecsElapsed() / 1e6 : loadedMs; });
  QObject::connect(view, &QWebEngineView::titleChanged, [&](const QString& title) {
    if (title == QLatin1String("painted") && drawnMs < 0) drawnMs = t.nsecsElapsed() / 1e6;
  });
  view->show();
  view->setHtml(
      QStringLiteral("<html><body>hello<script>requestAnimationFrame(function(){"
                     "requestAnimationFrame(function(){document.title='painted'})})</script>"
                     "</body></html>"));
  Pump(
      app, [&] { return drawnMs >= 0; }, 30000);
  Pump(
      app, [] { return false; }, 2000);
  long rssKb = 0, pssKb = 0;
  int processes = 0;
  TreeMemory(QCoreApplication::applicationPid(), &rssKb, &pssKb, &processes);
  std::printf(
      "view_made_ms=%.1f\nloaded_ms=%.1f\ndrawn_ms=%.1f\nrss_mb=%.1f\npss_mb=%.1f\nprocesses=%d\n",
      madeMs, loadedMs, drawnMs, rssKb / 1024.0, pssKb / 1024.0, processes);
  std::fflush(stdout);
  std::_Exit(0);  // as the program ends
}
