// A burst into an open chat: 5 000 messages from bob arriving at 250 a second (one
// every 4 ms, on schedule whatever the program does meanwhile), the 2 500th a file
// offer, through the real protocol layer, IM controller and message store over a
// scripted XMPP client; each announced message goes to the open chat as the main
// window hands it over. Printed: for each message the time from its storing (the
// controller's announcement) to the page's first frame drawn with it (its element's
// insertion seen by a MutationObserver, stamped once that frame has run: what the user
// sees, not what is queued), p50/p99/max, the file offer's, and how long after the last
// one was stored the page had them all. Beside it, in the same run: the bare
// store-and-announce path (the same burst from carol with no chat open, from each
// message's due time to its announcement), and the bare page (a plain web view of the
// same history page given the same messages' HTML on the same schedule, at most every
// 50 ms, with no program around it, from each message's due time to its frame drawn).
// ZALVO_BENCH_BURST changes the count (5000).
//
// Typing: while the burst lands in the open chat a thread presses a key every 50 ms
// (posted to the chat's editor as the window system would queue it, whatever the UI
// thread does meanwhile); printed is each key's time from its press to its character in
// the editor page (an input listener's clock), beside the same typing with no burst.
#include <QApplication>
#include <QInputDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/chatview/ChatWindowBench.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/ICtrl_Im.h"
#include "platform/base/TextConv.h"
#include "platform/web/WebBrowser.h"
#include "tests/support/FakeRuvClient.h"
#include "ui/chatview/htmlctrl/HtmlEditCtrl.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/windows/chat/SingleChatForm.h"

namespace {

double NowMs() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()); }

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * (v.size() - 1) + 0.5)];
}

std::string Stanza(const std::string& from, int i, int fileAt) {
  const std::string id = from + "-" + std::to_string(i);
  std::string xml = "<message type='chat' id='" + id + "' from='" + from +
                    "@127.0.0.1/uc' to='alice@127.0.0.1/uc'>";
  if (i == fileAt) {
    return xml + "<body>[文件]</body><x xmlns='non-textmessage-temp:x:non-textmessage'><id>offer-" + id +
           "</id><mimeType>3</mimeType><name>季度报告.pdf</name><addr>http://127.0.0.1:9/f/" + id +
           "</addr><size>2483200</size><digest>d" + id + "</digest></x></message>";
  }
  return xml + "<body>第 " + std::to_string(i) + " 条：下午的评审改到三点 http://intranet.example/r/" +
         std::to_string(i) + "</body></message>";
}

// The announcement of each stored message: its clock, and (with a chat) the hand-over
// the main window makes to the open chat of the session.
struct Announced {
  bool toChat = false;
  std::map<CString, double> at;
  CString fileMessageId;
  void On(const ImMsg& msg) {
    at.emplace(msg.Id, NowMs());
    if (!msg.CItems.empty() && GetItemValue(kAttrType, msg.CItems.front()) == kItemFile) fileMessageId = msg.Id;
    if (!toChat) return;
    if (CChatModule_IM* chat = FindChatModule(msg.SessionId)) chat->ShowIM(msg);
  }
};

// Delivers the burst on schedule; returns each message's due time (ms).
std::vector<double> Burst(const std::string& from, int count) {
  FakeRuvClient* client = FakeRuvClient::Instance();
  std::vector<double> due(count);
  const double start = NowMs();
  for (int i = 0; i < count;) {
    const double now = NowMs();
    if (now < start + i * 4.0) {
      BenchPump([&] { return NowMs() >= start + i * 4.0; }, 1000);
      continue;
    }
    // Whatever is due by now arrives now, as a socket's backlog would.
    for (; i < count && now >= start + i * 4.0; ++i) {
      due[i] = start + i * 4.0;
      client->Deliver(Stanza(from, i, count / 2));
    }
  }
  return due;
}

QWebEnginePage* Page(CChatModule_IM* chat) {
  WebBrowser* b = chat->Viewer().GetBrowser();
  return b && b->View() ? static_cast<QWebEngineView*>(b->View())->page() : nullptr;
}

// Runs the script in the page and waits for its answer.
QVariant Ask(CChatModule_IM* chat, const QString& script) {
  QVariant answer;
  bool done = false;
  Page(chat)->runJavaScript(script, [&](const QVariant& v) {
    answer = v;
    done = true;
  });
  BenchPump([&] { return done; }, 60000);
  return answer;
}

QWebEnginePage* EditorPage(CChatModule_IM* chat) {
  WebBrowser* b = chat->Editor().GetBrowser();
  return b && b->View() ? static_cast<QWebEngineView*>(b->View())->page() : nullptr;
}

QVariant AskEditor(CChatModule_IM* chat, const QString& script) {
  QVariant answer;
  bool done = false;
  EditorPage(chat)->runJavaScript(script, [&](const QVariant& v) {
    answer = v;
    done = true;
  });
  BenchPump([&] { return done; }, 60000);
  return answer;
}

QWidget* EditorInput(CChatModule_IM* chat) {
  QWidget* view = chat->Editor().GetBrowser()->View();
  return view->focusProxy() ? view->focusProxy() : view;
}

// Gives the editor page the keyboard focus and starts its clock of typed characters.
bool FocusEditor(CChatModule_IM* chat) {
  QWidget* input = EditorInput(chat);
  QApplication::setActiveWindow(input->window());
  input->setFocus();
  AskEditor(chat,
            "if (!window.zvTyped) { window.zvTyped = [];"
            "  document.addEventListener('input', function () { zvTyped.push(Date.now()); }, true); }"
            "setFocus(); 1");
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 30000) {
    if (AskEditor(chat, "document.hasFocus() ? 1 : 0").toInt() == 1) return true;
    input->setFocus();
    BenchPump([] { return false; }, 100);
  }
  return false;
}

// Presses a key every 50 ms from a thread of its own, each press posted to the editor
// at its time, until stopped; the press times (ms).
class Typist {
 public:
  // The keyboard device is made on the UI thread, before the thread's first event asks for it.
  explicit Typist(QWidget* input)
      : input_(input), keyboard_(QInputDevice::primaryKeyboard()), thread_([this] { Run(); }) {}
  std::vector<double> Stop() {
    stop_ = true;
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return pressed_;
  }

 private:
  void Run() {
    const double start = NowMs();
    for (int i = 0; !stop_; ++i) {
      const double due = start + i * 50.0;
      while (!stop_ && NowMs() < due) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (stop_) break;
      const QString text(QChar(u'a' + i % 26));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        pressed_.push_back(NowMs());
      }
      const int key = Qt::Key_A + i % 26;
      QCoreApplication::postEvent(input_, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, 0, 0, 0, text, false,
                                                        1, keyboard_));
      QCoreApplication::postEvent(input_, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, 0, 0, 0, text,
                                                        false, 1, keyboard_));
    }
  }
  QWidget* input_;
  const QInputDevice* keyboard_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> pressed_;
  std::thread thread_;
};

// Processor time (user and system, ms) of this process and every process under it: the
// web engine's renderer, GPU and other processes.
double TreeCpuMs() {
  std::map<qint64, qint64> parent;
  std::map<qint64, double> cpu;
  const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    if (!ok) continue;
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0) continue;
    // After the name: state ppid ... utime (14th field) stime (15th).
    const QList<QByteArray> f = text.mid(close + 2).split(' ');
    if (f.size() < 13) continue;
    parent[pid] = f[1].toLongLong();
    cpu[pid] = (f[11].toDouble() + f[12].toDouble()) * tick;
  }
  const qint64 root = QCoreApplication::applicationPid();
  double total = 0;
  for (const auto& [pid, ms] : cpu) {
    for (qint64 p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        total += ms;
        break;
      }
    }
  }
  return total;
}

// Stamps each message element put into the page (into its body, or a run of messages
// there; one moved into a run later is not put in again) with the time its first frame
// has run (the task after that frame's animation callbacks, style, layout and paint): zvSeen
// maps its id to that time, zvCount counts the elements put in; zvOrder keeps every
// element added, in order, for the bare page's copy.
const QString kDrawnClock = QStringLiteral(
    "window.zvSeen = {}; window.zvCount = 0; window.zvOrder = []; window.zvPut = new Set();"
    "window.zvWaiting = [];"
    "var zvTick = new MessageChannel();"
    "zvTick.port1.onmessage = function () { var t = Date.now();"
    "  zvWaiting.forEach(function (id) { zvSeen[id] = t; }); zvWaiting = []; };"
    "new MutationObserver(function (records) {"
    "  var first = zvWaiting.length === 0;"
    "  records.forEach(function (r) {"
    "    if (r.target !== document.body && !r.target.classList.contains('zv_run')) return;"
    "    r.addedNodes.forEach(function (n) {"
    "    if (n.nodeType !== 1 || zvPut.has(n)) return; zvPut.add(n); zvOrder.push(n);"
    "    if (n.id && n.id !== 'imtab_time' && !(n.id in zvSeen) && zvWaiting.indexOf(n.id) < 0) {"
    "      zvWaiting.push(n.id); ++zvCount; } }); });"
    "  if (first && zvWaiting.length) requestAnimationFrame(function () { zvTick.port2.postMessage(0); });"
    "}).observe(document.body, {childList: true, subtree: true}); 1");

// The bare page: a plain web view of the history page, fed the HTML the chat's page got
// (each message with the time bar before it) on the burst's schedule, whatever is due
// put in with one call at most every 50 ms, as the chat's view paces a stream.
struct BarePage {
  QWebEngineView view;
  QVariant Ask(const QString& script) {
    QVariant answer;
    bool done = false;
    view.page()->runJavaScript(script, [&](const QVariant& v) {
      answer = v;
      done = true;
    });
    BenchPump([&] { return done; }, 60000);
    return answer;
  }
};

// Each message's id and HTML as the chat's page holds them, in order; a time bar goes
// with the message after it.
std::vector<std::pair<QString, QString>> PageMessages(const QVariantList& list) {
  std::vector<std::pair<QString, QString>> out;
  for (const QVariant& v : list) {
    const QVariantList pair = v.toList();
    if (pair.size() == 2) out.emplace_back(pair[0].toString(), pair[1].toString());
  }
  return out;
}

// Processor time (user and system, ms) of this process's UI thread.
double UiThreadCpuMs() {
  QFile stat(QString("/proc/self/task/%1/stat").arg(QCoreApplication::applicationPid()));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  const int close = text.lastIndexOf(')');
  if (close < 0) return 0;
  const QList<QByteArray> f = text.mid(close + 2).split(' ');
  if (f.size() < 13) return 0;
  return (f[11].toDouble() + f[12].toDouble()) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct KeyFigures {
  double p50 = -1, p99 = -1, max = -1;
  int keys = 0, shown = 0;
};

// Waits until every pressed key's character is in the editor (or 60 s), then pairs the
// n-th press with the n-th character; clears the clock and the editor for the next run.
KeyFigures KeyLatency(CChatModule_IM* chat, const std::vector<double>& pressed) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 60000 && AskEditor(chat, "zvTyped.length").toInt() < static_cast<int>(pressed.size()))
    BenchPump([] { return false; }, 100);
  const QVariantList typed = AskEditor(chat, "zvTyped").toList();
  AskEditor(chat, "zvTyped = []; document.execCommand('selectAll'); document.execCommand('delete'); zvTyped = []; 1");
  KeyFigures f;
  f.keys = static_cast<int>(pressed.size());
  std::vector<double> lat;
  for (size_t i = 0; i < pressed.size() && i < static_cast<size_t>(typed.size()); ++i)
    lat.push_back(typed[static_cast<int>(i)].toDouble() - pressed[i]);
  f.shown = static_cast<int>(lat.size());
  f.p50 = Percentile(lat, 0.5);
  f.p99 = Percentile(lat, 0.99);
  f.max = Percentile(lat, 1.0);
  return f;
}

void PrintKeys(const char* label, const KeyFigures& f) {
  std::printf("%-40s %6d/%d  p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms\n", label, f.shown, f.keys, f.p50,
              f.p99, f.max);
}

struct Figures {
  double p50 = -1, p99 = -1, max = -1, file = -1, tail = -1;
  int shown = 0;
};

Figures Summarise(const std::map<CString, double>& from, const std::map<CString, double>& to,
                  const CString& fileId) {
  Figures f;
  std::vector<double> lat;
  double lastFrom = 0, lastTo = 0;
  for (const auto& [id, t0] : from) {
    lastFrom = std::max(lastFrom, t0);
    auto it = to.find(id);
    if (it == to.end()) continue;
    lat.push_back(it->second - t0);
    lastTo = std::max(lastTo, it->second);
    if (id == fileId) f.file = it->second - t0;
  }
  f.shown = static_cast<int>(lat.size());
  f.p50 = Percentile(lat, 0.5);
  f.p99 = Percentile(lat, 0.99);
  f.max = Percentile(lat, 1.0);
  f.tail = lastTo - lastFrom;
  return f;
}

void Print(const char* label, const Figures& f, int count) {
  std::printf("%-40s %6d/%d  p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms  file offer %8.1f ms  "
              "last one %8.1f ms after the last stored\n",
              label, f.shown, count, f.p50, f.p99, f.max, f.file, f.tail);
}

}  // namespace

int main(int argc, char** argv) {
  SetBenchWebEnvironment();
  QApplication app(argc, argv);
  const char* countText = std::getenv("ZALVO_BENCH_BURST");
  const int count = countText ? std::max(2, std::atoi(countText)) : 5000;
  QTemporaryDir home;
  if (!StartBenchUser(home.path())) return 1;
  ICtrl_Im* im = GetModule<ICtrl_Im>();
  std::vector<ImMsg> held;
  im->TakeDeferredMessages(held);
  Announced announced;
  im->MessageReceived.Connect(MakeDelegate(&announced, &Announced::On));

  // The bare path: stored and announced, no chat open.
  const double bareUiBefore = UiThreadCpuMs();
  const std::vector<double> due = Burst("carol", count);
  BenchPump([&] { return static_cast<int>(announced.at.size()) >= count; }, 120000);
  const double bareUiPerMessage = (UiThreadCpuMs() - bareUiBefore) / count;
  std::map<CString, double> dueById;
  for (const auto& [id, t] : announced.at) {
    const int dash = id.ReverseFind(u'-');
    const int i = dash < 0 ? -1 : std::atoi(CStringToUtf8(id.Mid(dash + 1)).c_str());
    if (i >= 0 && i < count) dueById[id] = due[i];
  }
  const Figures bare = Summarise(dueById, announced.at, announced.fileMessageId);

  // The open chat.
  CSingleChatForm* form = CSingleChatForm::ShowSingleChatForm(u"bob@127.0.0.1");
  CChatModule_IM* chat = form->Module();
  if (!BenchPump([&] { return chat->IsReadyState() == 1; }, 60000)) return 1;
  BenchPump([] { return false; }, 1000);
  Ask(chat, kDrawnClock);
  // Typing with no burst: the baseline of the key figures.
  const bool focused = FocusEditor(chat);
  if (!focused) std::printf("the editor did not take the keyboard focus: no key figures\n");
  KeyFigures idleKeys, burstKeys;
  if (focused) {
    Typist typist(EditorInput(chat));
    BenchPump([] { return false; }, 5000);
    idleKeys = KeyLatency(chat, typist.Stop());
  }
  announced.at.clear();
  announced.fileMessageId.Empty();
  announced.toChat = true;
  std::unique_ptr<Typist> typist;
  if (focused) typist = std::make_unique<Typist>(EditorInput(chat));
  const double cpuBefore = TreeCpuMs();
  const double uiBefore = UiThreadCpuMs();
  Burst("bob", count);
  BenchPump([&] { return static_cast<int>(announced.at.size()) >= count; }, 120000);
  if (typist) burstKeys = KeyLatency(chat, typist->Stop());
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 600000 && Ask(chat, "zvCount - zvWaiting.length").toInt() < count)
    BenchPump([] { return false; }, 200);
  const double cpuPerMessage = (TreeCpuMs() - cpuBefore) / count;
  const double uiPerMessage = (UiThreadCpuMs() - uiBefore) / count;
  const QVariantMap seen = Ask(chat, "zvSeen").toMap();
  std::map<CString, double> shown;
  for (auto it = seen.begin(); it != seen.end(); ++it)
    shown[Utf8ToCString(it.key().toStdString())] = it.value().toDouble();
  const Figures ours = Summarise(announced.at, shown, announced.fileMessageId);

  // The bare page, given the same messages on the same schedule.
  const std::vector<std::pair<QString, QString>> messages = PageMessages(
      Ask(chat,
          "(function () { var out = [], bar = '';"
          "  zvOrder.forEach(function (n) {"
          "    if (n.id && n.id in zvSeen) { out.push([n.id, bar + n.outerHTML]); bar = ''; }"
          "    else if (n.classList && n.classList.contains('imtab_time')) bar += n.outerHTML; });"
          "  return out; })()")
          .toList());
  BarePage barePage;
  barePage.view.resize(chat->Viewer().GetBrowser()->View()->size());
  bool loaded = false;
  QObject::connect(&barePage.view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
  barePage.view.show();
  barePage.view.setUrl(QUrl::fromLocalFile(QString::fromUtf16(GetInstallRoot().GetString()) +
                                           "/res/recordViewer.html"));
  BenchPump([&] { return loaded; }, 60000);
  BenchPump([] { return false; }, 1000);
  barePage.Ask(kDrawnClock);
  std::map<CString, double> bareDue;
  CString bareFileId;
  {
    const int n = static_cast<int>(messages.size());
    const double start = NowMs();
    double lastFlush = -1e9;
    QStringList waiting;
    auto flush = [&] {
      barePage.view.page()->runJavaScript("appendMessage(" +
                                          QString::fromUtf8(QJsonDocument(QJsonArray{waiting.join(QString())})
                                                                .toJson(QJsonDocument::Compact)) +
                                          "[0])");
      waiting.clear();
      lastFlush = NowMs();
    };
    for (int i = 0; i < n || !waiting.isEmpty();) {
      const double now = NowMs();
      for (; i < n && now >= start + i * 4.0; ++i) {
        const CString id = Utf8ToCString(messages[i].first.toStdString());
        bareDue[id] = start + i * 4.0;
        if (id == announced.fileMessageId) bareFileId = id;
        waiting << messages[i].second;
      }
      if (!waiting.isEmpty() && now - lastFlush >= 50) flush();
      const double next = std::min(i < n ? start + i * 4.0 : 1e300, waiting.isEmpty() ? 1e300 : lastFlush + 50);
      BenchPump([&] { return NowMs() >= next; }, 1000);
    }
  }
  waited.restart();
  while (waited.elapsed() < 600000 &&
         barePage.Ask("zvCount - zvWaiting.length").toInt() < static_cast<int>(messages.size()))
    BenchPump([] { return false; }, 200);
  const QVariantMap bareSeen = barePage.Ask("zvSeen").toMap();
  std::map<CString, double> bareShown;
  for (auto it = bareSeen.begin(); it != bareSeen.end(); ++it)
    bareShown[Utf8ToCString(it.key().toStdString())] = it.value().toDouble();
  const Figures bareFigures = Summarise(bareDue, bareShown, bareFileId);

  std::printf("%d messages at 250 a second (a file offer at the middle)\n", count);
  Print("open chat: stored -> drawn in the page", ours, count);
  Print("baseline store-and-announce: due -> stored", bare, count);
  Print("baseline bare page: due -> drawn", bareFigures, count);
  std::printf("%-40s %.3f ms of processor time a message (all processes), %.3f ms of it the UI thread's\n",
              "open chat:", cpuPerMessage, uiPerMessage);
  std::printf("%-40s %.3f ms of the UI thread's processor time a message\n", "baseline store-and-announce:",
              bareUiPerMessage);
  if (focused) {
    PrintKeys("typing during the burst: press -> shown", burstKeys);
    PrintKeys("baseline typing, no burst: press -> shown", idleKeys);
  }
  std::fflush(stdout);
  home.remove();  // the process ends without destructors: its files go first
  std::_Exit(0);  // as the program ends: without tearing the windows down
}
