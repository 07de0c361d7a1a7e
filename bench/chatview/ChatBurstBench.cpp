// A burst into an open chat: 5 000 messages from bob arriving at 250 a second (one
// every 4 ms, on schedule whatever the program does meanwhile), the 2 500th a file
// offer, through the real protocol layer, IM controller and message store over a
// scripted XMPP client; each announced message goes to the open chat as the main
// window hands it over. Printed: for each message the time from its storing (the
// controller's announcement) to its element in the page (a MutationObserver's clock),
// p50/p99/max, the file offer's, and how long after the last one was stored the page
// had them all. Beside it, in the same run, the bare store-and-announce path: the same
// burst from carol with no chat open, from each message's due time to its
// announcement. ZALVO_BENCH_BURST changes the count (5000).
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/chatview/ChatWindowBench.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/ICtrl_Im.h"
#include "platform/base/TextConv.h"
#include "platform/web/WebBrowser.h"
#include "tests/support/FakeRuvClient.h"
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
  const std::vector<double> due = Burst("carol", count);
  BenchPump([&] { return static_cast<int>(announced.at.size()) >= count; }, 120000);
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
  Ask(chat,
      "window.zvSeen = {}; window.zvCount = 0;"
      "new MutationObserver(function (records) { var t = Date.now();"
      "  records.forEach(function (r) { r.addedNodes.forEach(function (n) {"
      "    if (n.id && !(n.id in zvSeen)) { zvSeen[n.id] = t; ++zvCount; } }); });"
      "}).observe(document.body, {childList: true}); 1");
  announced.at.clear();
  announced.fileMessageId.Empty();
  announced.toChat = true;
  Burst("bob", count);
  BenchPump([&] { return static_cast<int>(announced.at.size()) >= count; }, 120000);
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 600000 && Ask(chat, "zvCount").toInt() < count) BenchPump([] { return false; }, 200);
  const QVariantMap seen = Ask(chat, "zvSeen").toMap();
  std::map<CString, double> shown;
  for (auto it = seen.begin(); it != seen.end(); ++it)
    shown[Utf8ToCString(it.key().toStdString())] = it.value().toDouble();
  const Figures ours = Summarise(announced.at, shown, announced.fileMessageId);

  std::printf("%d messages at 250 a second (a file offer at the middle)\n", count);
  Print("open chat: stored -> in the page", ours, count);
  Print("baseline store-and-announce: due -> stored", bare, count);
  std::fflush(stdout);
  home.remove();  // the process ends without destructors: its files go first
  std::_Exit(0);  // as the program ends: without tearing the windows down
}
