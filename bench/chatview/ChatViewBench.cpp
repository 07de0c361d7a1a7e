// Chat view figures, printed: time to first paint of a chat with 50 messages, time to
// append one message (until it is painted), and the summed resident memory of the
// program and all its web engine processes with one and with ten chats open. Beside
// them, in the same run, a bare QWebEngineView showing the same 50 messages with the
// engine's defaults. Each side runs as a child process of its own (the engine's process
// switches are per process); the parent prints both.
//
//   bench_chatview            runs both sides and prints the table
//   bench_chatview ours|bare  one side (prints key=value lines)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "bench/chatview/ChatWindowBench.h"
#include "core/log/InstallRoot.h"
#include "session/records/ImMsg.h"
#include "tests/ui/chatview/support/ChatHostWindow.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/htmlctrl/JsText.h"

namespace {

// The two sides of the test conversation: kMe is the account's own address, returned by the
// ownBareJid hook in both runs, and kBob is the other party.
constexpr char16_t kMe[] = u"alice@127.0.0.1";
constexpr char16_t kBob[] = u"bob@127.0.0.1";

// The index decides everything about a message: even ones go from kMe to kBob, odd ones the other
// way, and the id follows the number. Message(3), for instance, is m3 from kBob. The text carries
// an emoticon code and a link besides plain words.
ImMsg Message(int i) {
  ImMsg m;
  m.Id = CString::Formatted(u"m%d", i);
  m.From = i % 2 ? CString(kBob) : CString(kMe);
  m.To = i % 2 ? CString(kMe) : CString(kBob);
  ImMsgItem item;
  item[kAttrType] = kItemText;
  item[kAttrText] = CString::Formatted(u"第 %d 条消息：下午的评审改到三点 /微笑 http://intranet.example/r/%d", i, i);
  m.CItems.push_back(item);
  return m;
}

// Builds messages 0 to 49 as one string, so a page receives them in a single insert.
CString FiftyMessages() {
  CString html;
  for (int i = 0; i < 50; ++i) html += BuildMessageHtml(Message(i));
  return html;
}

// Resident memory of a process and all its descendants, in MB.
double TreeRssMb(qint64 root, int* processes) {
  // Both maps are filled in a first pass because a child may be listed before its parent; the walk
  // up the tree needs every link in place.
  std::map<qint64, qint64> parent;
  std::map<qint64, long> rssKb;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    // Entries of /proc that are not process numbers, such as self or net, fail the conversion and
    // are skipped.
    if (!ok) continue;
    QFile status("/proc/" + entry + "/status");
    // A process can end between the listing and this open, and then simply drops out of the sum.
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("PPid:")) parent[pid] = line.mid(5).trimmed().toLongLong();
      // A line such as "VmRSS:   20480 kB" yields 20480. Kernel threads have no such line, so they
      // get a parent but no size.
      if (line.startsWith("VmRSS:")) rssKb[pid] = line.mid(6).trimmed().split(' ').front().toLong();
    }
  }
  long total = 0;
  int count = 0;
  for (const auto& [pid, kb] : rssKb) {
    // Climbs from each process towards the root. With root 100, process 300 whose parent is 200,
    // itself a child of 100, passes 300, 200, 100 and is counted. An unknown parent gives 0, which
    // ends the climb, as does reaching process 1. The root counts itself at once.
    for (qint64 p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        if (qEnvironmentVariableIsSet("BENCH_DETAIL")) {
          QFile cmd(QString("/proc/%1/cmdline").arg(pid));
          cmd.open(QIODevice::ReadOnly);
          // The arguments in cmdline are separated by NUL bytes; as spaces they can be searched
          // and printed as one string.
          const QByteArray c = cmd.readAll().replace('\0', ' ');
          const int type = c.indexOf("--type=");
          std::fprintf(stderr, "  pid %lld %ld kB %s\n", pid, kb,
                       type < 0 ? "(program)" : c.mid(type, 24).constData());
        }
        total += kb;
        ++count;
        break;
      }
    }
  }
  if (processes) *processes = count;
  // Kilobytes to megabytes. Memory shared between processes is counted once in each of them, so
  // the sum can exceed what the tree really occupies.
  return total / 1024.0;
}

// The condition never holds, so events are processed for the whole time given.
void Settle(int ms) { PumpUntil([] { return false; }, ms); }

// Reports back through the page's own event, which the host window counts as WM_JS_GET_MORE_IM.
// Animation callbacks run before their frame is painted, so the second, nested one runs only once
// the frame with the new content has been produced.
const CString kPaintProbe =
    u"requestAnimationFrame(function(){requestAnimationFrame(function(){HandleEvent('OnGetMoreIm','painted')})})";

int RunOurs() {
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  if (!ChatTestSkin()) return 1;
  // Has to be set before FiftyMessages builds the first HTML below.
  GetMessageHtmlHooks().ownBareJid = [] { return CString(kMe); };
  const CString fifty = FiftyMessages();
  std::vector<std::unique_ptr<ChatHostWindow>> chats;
  auto open = [&](bool measure) -> double {
    auto chat = std::make_unique<ChatHostWindow>();
    QElapsedTimer t;
    t.start();
    if (!chat->Create()) return -1;
    chat->MoveWindow(20, 20, chat->width, chat->height);
    chat->ShowWindow(SW_SHOW);
    // Queued until the page is loaded, as a chat's first page is.
    chat->viewer.AppendMessage(fifty);
    chat->viewer.ExecJs(kPaintProbe);
    const bool painted = PumpUntil([&] { return chat->Count(WM_JS_GET_MORE_IM) >= 1; }, 30000);
    const double ms = t.nsecsElapsed() / 1e6;
    // The time is already taken, so this wait for readiness doesn't enter the figure.
    PumpUntil([&] { return chat->Ready(); }, 30000);
    chats.push_back(std::move(chat));
    return painted && measure ? ms : -1;
  };
  const double warm = open(true);  // the engine's own start is in this one
  const double first = open(true);
  Settle(1500);
  // Appends: each until its frame is drawn.
  ChatHostWindow& chat = *chats.back();
  double appendTotal = 0;
  constexpr int kAppends = 30;
  for (int i = 0; i < kAppends; ++i) {
    // Earlier probes have already raised this count, so each append waits for it to grow past its
    // value here rather than for a fixed number.
    const size_t before = chat.Count(WM_JS_GET_MORE_IM);
    QElapsedTimer t;
    t.start();
    // Numbers start at 100, so the ids m100 to m129 don't repeat those of the first fifty
    // messages.
    chat.viewer.AppendMessage(BuildMessageHtml(Message(100 + i)));
    chat.viewer.ExecJs(kPaintProbe);
    PumpUntil([&] { return chat.Count(WM_JS_GET_MORE_IM) > before; }, 10000);
    appendTotal += t.nsecsElapsed() / 1e6;
  }
  // The chat used for the appends stays; the pause after this gives the closed one's processes
  // time to end before memory is read.
  chats.erase(chats.begin());  // one chat left
  Settle(2000);
  int procs1 = 0;
  const double rss1 = TreeRssMb(QCoreApplication::applicationPid(), &procs1);
  while (chats.size() < 10) open(false);
  Settle(3000);
  int procs10 = 0;
  const double rss10 = TreeRssMb(QCoreApplication::applicationPid(), &procs10);
  // The key names are the contract with main, which looks the values up by them. The first opening
  // goes out as the cold figure, the second as the ordinary one.
  std::printf("first_paint_cold_ms=%.1f\nfirst_paint_ms=%.1f\nappend_ms=%.2f\n", warm, first,
              appendTotal / kAppends);
  std::printf("rss1_mb=%.0f\nprocs1=%d\nrss10_mb=%.0f\nprocs10=%d\n", rss1, procs1, rss10, procs10);
  return 0;
}

int RunBare() {
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  GetMessageHtmlHooks().ownBareJid = [] { return CString(kMe); };
  QFile css(QString(ZALVO_BUILD_DIR) + "/res/recordViewer.html");
  css.open(QIODevice::ReadOnly);
  const QString viewer = QString::fromUtf8(css.readAll());
  const CString fifty = FiftyMessages();
  const QString body = QString::fromUtf16(fifty.GetString(), fifty.GetLength());
  // The same page and messages, shown by a plain view with the engine's defaults.
  const QString page = QString(viewer).replace(
      "<body>", "<body>" + body +
                    "<script>requestAnimationFrame(function(){requestAnimationFrame(function(){"
                    "document.title='painted'})})</script>");
  // The closing slash matters: relative addresses in the page resolve inside res/ only when the
  // base ends with it.
  const QUrl base = QUrl::fromLocalFile(QString(ZALVO_BUILD_DIR) + "/res/");
  std::vector<std::unique_ptr<QWebEngineView>> views;
  auto open = [&]() -> double {
    auto view = std::make_unique<QWebEngineView>();
    view->resize(640, 380);
    bool painted = false;
    QObject::connect(view.get(), &QWebEngineView::titleChanged,
                     [&](const QString& title) { painted = painted || title == "painted"; });
    QElapsedTimer t;
    t.start();
    view->show();
    view->setHtml(page, base);
    const bool ok = PumpUntil([&] { return painted; }, 30000);
    const double ms = t.nsecsElapsed() / 1e6;
    // The handler refers to the local variable painted, so it must be gone before this function
    // returns.
    QObject::disconnect(view.get(), &QWebEngineView::titleChanged, nullptr, nullptr);
    views.push_back(std::move(view));
    return ok ? ms : -1;
  };
  const double warm = open();
  const double first = open();
  Settle(1500);
  // Appends in the bare view: the same insert, confirmed the same way.
  QWebEngineView& view = *views.back();
  double appendTotal = 0;
  constexpr int kAppends = 30;
  for (int i = 0; i < kAppends; ++i) {
    const CString html = BuildMessageHtml(Message(100 + i));
    bool done = false;
    QObject::connect(&view, &QWebEngineView::titleChanged, [&](const QString& title) {
      // The title differs for each append (a0, a1 and so on), because titleChanged is emitted only
      // when the title really changes.
      done = done || title == QString("a%1").arg(i);
    });
    QElapsedTimer t;
    t.start();
    view.page()->runJavaScript(
        QStringLiteral("document.body.insertAdjacentHTML('beforeend',") +
        "\"" + QString::fromUtf16(JsEscape(html).GetString()) + "\"" +
        ");requestAnimationFrame(function(){requestAnimationFrame(function(){document.title='a" +
        QString::number(i) + "'})})");
    PumpUntil([&] { return done; }, 10000);
    appendTotal += t.nsecsElapsed() / 1e6;
    // Removes this round's handler, which refers to a variable that ends with the loop body.
    QObject::disconnect(&view, &QWebEngineView::titleChanged, nullptr, nullptr);
  }
  views.erase(views.begin());
  Settle(2000);
  int procs1 = 0;
  const double rss1 = TreeRssMb(QCoreApplication::applicationPid(), &procs1);
  while (views.size() < 10) open();
  Settle(3000);
  int procs10 = 0;
  const double rss10 = TreeRssMb(QCoreApplication::applicationPid(), &procs10);
  std::printf("first_paint_cold_ms=%.1f\nfirst_paint_ms=%.1f\nappend_ms=%.2f\n", warm, first,
              appendTotal / kAppends);
  std::printf("rss1_mb=%.0f\nprocs1=%d\nrss10_mb=%.0f\nprocs10=%d\n", rss1, procs1, rss10, procs10);
  return 0;
}

std::map<std::string, std::string> RunChild(const char* self, const char* mode) {
  QProcess child;
  // Keeps the engine's messages on standard error out of the output parsed below.
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.start(self, {mode});
  child.waitForFinished(300000);
  std::map<std::string, std::string> values;
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    // Splits at the first equals sign: "procs1=4" becomes procs1 and 4. Lines without one, or with
    // nothing before it, are ignored.
    const int eq = line.indexOf('=');
    if (eq > 0) values[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede the QApplication: the shared OpenGL contexts attribute and the platform choice
  // take effect only if set before it is constructed.
  SetBenchWebEnvironment();
  const std::string mode = argc > 1 ? argv[1] : "";
  QApplication app(argc, argv);
  if (mode == "ours") return RunOurs();
  if (mode == "bare") return RunBare();
  // TreeRssMb is local to this file, so it is handed over as a pointer.
  if (mode == "window") return RunChatWindows(&TreeRssMb);
  // The children run one after another, each finished before the next starts, so they don't
  // compete for the processor or memory.
  auto ours = RunChild(argv[0], "ours");
  auto bare = RunChild(argv[0], "bare");
  auto window = RunChild(argv[0], "window");
  auto row = [&](const char* label, const char* key, const char* unit) {
    // The window run prints no append_ms, so that cell shows a dash.
    const std::string w = window.count(key) ? window[key] : "-";
    std::printf("%-44s %10s %10s %10s %s\n", label, ours[key].c_str(), bare[key].c_str(), w.c_str(),
                unit);
  };
  std::printf("%-44s %10s %10s %10s\n", "chat view, 50 messages", "ours", "bare view",
              "chat window");
  row("first paint, engine start included", "first_paint_cold_ms", "ms");
  row("first paint, engine running", "first_paint_ms", "ms");
  row("append one message until painted", "append_ms", "ms");
  row("RSS all processes, 1 chat (ours: 2 pages)", "rss1_mb", "MB");
  row("  processes", "procs1", "");
  row("RSS all processes, 10 chats (ours: 20 pages)", "rss10_mb", "MB");
  row("  processes", "procs10", "");
  return 0;
}
