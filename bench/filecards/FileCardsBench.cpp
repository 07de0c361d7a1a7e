// File cards in the chat window, over the real IM and file-transfer controllers with a
// scripted XMPP client:
// - a card's progress event (the controller's signal) until the page has painted the
//   new bar width, beside the page's own round trip (a script and two frames);
// - the resident memory of all processes with 500 file cards in the history, beside
//   500 text messages; each in a child run of its own.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/timer/CTimer.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/data/CData_FileTransfer.h"
#include "filetransfer/jobs/FileTransfer.h"
#include "filetransfer/proto/CProto_FileTransfer.h"
#include "filetransfer/server/HttpServer.h"
#include "filetransfer/store/CStorage_FileTransfer.h"
#include "filetransfer/window/CTrans_FileTransfer.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "im/proto/CProto_Im.h"
#include "im/storage/CStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebBrowser.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/windows/chat/SingleChatForm.h"

namespace {

// The program plays two roles: without an argument it starts itself once per mode and prints the
// table, and with a mode it is the child that measures. A child registers the real modules around
// a fake client and session, fires the login, opens a chat with this peer and waits for its page
// before measuring. The page reports back through its title: a script sets a unique mark after two
// frames, and the child pumps events until it sees that mark. Results travel to the parent as
// key=value lines on standard output.
constexpr char16_t kPeer[] = u"bob@127.0.0.1";

// The condition is tested before the clock, so one that already holds succeeds whatever the
// time-out. Events have to be run here because the page's title changes arrive through the event
// loop.
bool Pump(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// Gives an empty string while the browser or its view doesn't exist yet, so it can be polled at
// any time.
QString Title(CChatModule_IM* chat) {
  WebBrowser* b = chat->Viewer().GetBrowser();
  return b && b->View() ? static_cast<QWebEngineView*>(b->View())->title() : QString();
}

// Runs the script, then waits for two frames after it; the time in ms.
double RoundTrip(CChatModule_IM* chat, const CString& before, int n) {
  // The mark must differ from the title now showing, or the wait would end before the page had
  // done anything. Callers therefore pass a new number each time.
  const QString mark = QString("rt%1").arg(n);
  QElapsedTimer t;
  t.start();
  if (!before.IsEmpty()) chat->Viewer().ExecJs(before);
  // A frame callback runs before its frame is painted. The second, nested one runs in the
  // following frame, when the changes made before it have had a frame to be drawn in.
  chat->Viewer().ExecJs(u"requestAnimationFrame(function(){requestAnimationFrame(function(){document.title='" +
                        Utf8ToCString(mark.toStdString()) + u"'})})");
  Pump([&] { return Title(chat) == mark; }, 10000);
  return t.nsecsElapsed() / 1e6;
}

// The web engine keeps pages in processes of their own, so the figure is summed over root and all
// its descendants. Parents and sizes are collected first, since /proc lists processes in no useful
// order for walking the tree. Pages shared between processes count once in each, so the sum suits
// comparing runs better than stating absolute use.
double TreeRssMb(qint64 root) {
  std::map<qint64, qint64> parent;
  std::map<qint64, long> rssKb;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    if (!ok) continue;
    QFile status("/proc/" + entry + "/status");
    // A process can end between the listing and the opening of its status file; it is then left
    // out.
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("PPid:")) parent[pid] = line.mid(5).trimmed().toLongLong();
      // A line such as "VmRSS:   1234 kB" is cut to "1234". Kernel threads have no such line and
      // so never enter the sum.
      if (line.startsWith("VmRSS:")) rssKb[pid] = line.mid(6).trimmed().split(' ').front().toLong();
    }
  }
  long total = 0;
  for (const auto& [pid, kb] : rssKb) {
    // Climbs from each process towards the root: with 30 under 20 under 10 and root 10, process 30
    // is reached in two steps and added once. The climb ends at pid 1 or at a parent that wasn't
    // recorded.
    for (qint64 p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        total += kb;
        break;
      }
    }
  }
  return total / 1024.0;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  // The index is rounded down: 200 samples give index 99 for 0.5 and index 197 for 0.99. The empty
  // case is decided first, because size() - 1 would wrap around.
  return v.empty() ? 0 : v[static_cast<size_t>(q * (v.size() - 1))];
}

// The item's id, "card0000" for i = 0, is the key that ties the card to its transfer record and to
// the progress events fired in RunChild; the message id only adds a prefix.
ImMsg FileMessage(int i) {
  const CString id = CString::Formatted(u"card%04d", i);
  ImMsg m;
  m.Id = u"MsgId" + id;
  m.From = kPeer;
  m.To = u"alice@127.0.0.1";
  m.SessionId = kPeer;
  m.CItems.push_back({{kAttrId, id}, {kAttrType, kItemFile}, {kAttrText, CString::Formatted(u"报告-%d.pdf", i)},
                      {kAttrName, CString::Formatted(u"报告-%d.pdf", i)}, {kAttrSize, u"2483200"},
                      {kAttrUrl, u"http://127.0.0.1:9/f/" + id}, {kAttrIsAvailable, u"True"},
                      {kAttrFileType, kFileTypeOffline}});
  return m;
}

// The text carries the same file name as the card with that number, so both histories hold similar
// content and the difference lies in the card itself.
ImMsg TextMessage(int i) {
  ImMsg m;
  m.Id = CString::Formatted(u"text%04d", i);
  m.From = kPeer;
  m.To = u"alice@127.0.0.1";
  m.SessionId = kPeer;
  m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText},
                      {kAttrText, CString::Formatted(u"第 %d 条消息：报告-%d.pdf 已经发到群里了", i, i)}});
  return m;
}

// Returns only when the skin can't be opened; otherwise the process ends inside this function.
int RunChild(const std::string& mode) {
  QTemporaryDir home;
  // Set before any module is created, so that whatever looks up the home directory lands in the
  // temporary folder.
  setenv("HOME", home.path().toUtf8().constData(), 1);
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  if (!OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"))) return 1;
  RegisterConfigModule<ICtrl_UserSession, IData_UserSession, ICtrl_Org>();
  RegisterDbManagerModule<ICtrl_UserSession, ICtrl_Org>();
  RegisterModule<ITrdDispatch, CTrdDispatcher>();
  RegisterModule<ITimer, CTimer>();
  RegisterModule<IRuvClient, FakeRuvClient>();
  RegisterModule<ICtrl_UserSession, FakeUserSession>();
  RegisterModule<IData_UserSession, CData_UserSession>();
  RegisterModule<IStorage_Im, CStorage_Im>();
  RegisterModule<IStorage_LastConv, CStorage_LastConv>();
  RegisterModule<IProto_Im, CProto_Im>();
  RegisterModule<ICtrl_Im, CCtrl_Im>();
  RegisterModule<ICtrl_FileTransfer, CCtrl_FileTransfer>();
  RegisterModule<IData_FileTransfer, CData_FileTransfer>();
  RegisterModule<IFileTransfer, FileTransfer>();
  RegisterModule<IHttpServer, HttpServer>();
  RegisterModule<IProto_FileTransfer, CProto_FileTransfer>();
  RegisterModule<IStorage_FileTransfer, CStorage_FileTransfer>();
  RegisterModule<ITrans_FileTransfer, CTrans_FileTransfer>();
  // Comes after all registrations, so a module can find any other one whatever the order above.
  InitAllModules();
  // The account and user folder are filled in before OnLogin fires, so that its subscribers find
  // them in place.
  LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
  login.BareJid = u"alice@127.0.0.1";
  login.FullJid = u"alice@127.0.0.1/uc";
  login.Domain = u"127.0.0.1";
  login.Resource = u"uc";
  login.UserDir = Utf8ToCString(home.filePath("user/").toStdString());
  QDir().mkpath(home.filePath("user/temp/Imgtemp"));
  FakeUserSession::Instance()->OnLogin.Fire();
  FakeUserSession::Instance()->connected = 1;

  CSingleChatForm* form = CSingleChatForm::ShowSingleChatForm(kPeer);
  CChatModule_IM* chat = form->Module();
  // Scripts and messages need a loaded page, so nothing is shown or timed before this.
  Pump([&] { return chat->IsReadyState() == 1; }, 30000);
  auto* files = GetModule<ICtrl_FileTransfer>();

  if (mode == "progress") {
    TransferItem r;
    r.Id = r.XmppId = u"card0000";
    r.Name = u"报告-0.pdf";
    r.Sender = CString(kPeer) + u"/pc";
    r.Type = 1;
    r.Stage = 6;
    r.Size = 2483200;
    // The record is added before its message is shown, and both use the id card0000, which the
    // events below name.
    files->AddIncomingRecord(r);
    chat->ShowIM(FileMessage(0));
    // Lets the card be painted first, so its creation isn't part of the first sample.
    RoundTrip(chat, CString(), 0);
    std::vector<double> progress, floor;
    for (int i = 1; i <= 200; ++i) {
      // The event, then the frames after the script it caused.
      const QString mark = QString("p%1").arg(i);
      QElapsedTimer t;
      t.start();
      // The fraction runs from 0.01 to 0.99 and falls back to 0 at i = 100 and 200. Two events in
      // a row never carry the same value, so the bar has to change each time.
      files->OnProgress.Fire(u"card0000", r.Size, 0.0, (i % 100) / 100.0);
      chat->Viewer().ExecJs(u"requestAnimationFrame(function(){requestAnimationFrame(function(){document.title='" +
                            Utf8ToCString(mark.toStdString()) + u"'})})");
      Pump([&] { return Title(chat) == mark; }, 10000);
      progress.push_back(t.nsecsElapsed() / 1e6);
      // Taken right after each progress sample, so a change in machine load touches both series
      // alike.
      floor.push_back(RoundTrip(chat, CString(), i + 1000));
    }
    std::printf("progress_p50_ms=%.2f\nprogress_p99_ms=%.2f\nfloor_p50_ms=%.2f\nfloor_p99_ms=%.2f\n",
                Percentile(progress, 0.5), Percentile(progress, 0.99), Percentile(floor, 0.5),
                Percentile(floor, 0.99));
  } else {
    const bool cards = mode == "cards";
    CString html;
    for (int i = 0; i < 500; ++i) chat->ShowIM(cards ? FileMessage(i) : TextMessage(i));
    RoundTrip(chat, CString(), 1);
    // The condition never holds, so this simply runs events for three seconds to let memory settle
    // after the last paint.
    Pump([] { return false; }, 3000);
    std::printf("rss_mb=%.0f\n", TreeRssMb(QCoreApplication::applicationPid()));
  }
  // _Exit doesn't flush stdio, and output to a pipe is buffered, so without this the parent would
  // receive nothing.
  std::fflush(stdout);
  home.remove();  // the process ends without destructors: its files go first
  std::_Exit(0);
}

// Blocks until the child ends or five minutes pass. A child that fails yields a map without the
// expected keys, and its columns in the table stay blank.
std::map<std::string, std::string> Child(const char* self, const char* mode) {
  QProcess p;
  p.start(self, {mode});
  p.waitForFinished(300000);
  std::map<std::string, std::string> values;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    // Splits at the first equals sign, so "rss_mb=812" gives the key rss_mb and the value 812.
    // Lines without one, or with nothing before it, are skipped.
    const int eq = line.indexOf('=');
    if (eq > 0) values[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  // The environment and the attribute must be in place before QApplication is built. A platform
  // chosen by the caller is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  const std::string mode = argc > 1 ? argv[1] : "";
  QApplication app(argc, argv);
  if (!mode.empty()) return RunChild(mode);
  // The children run one after another, so they don't compete for the processor while being timed.
  auto progress = Child(argv[0], "progress");
  auto cards = Child(argv[0], "cards");
  auto texts = Child(argv[0], "texts");
  std::printf("%-52s %10s %10s\n", "file cards in the chat window", "ours", "baseline");
  std::printf("%-52s %10s %10s ms\n", "progress event until painted, p50 (baseline: frames only)",
              progress["progress_p50_ms"].c_str(), progress["floor_p50_ms"].c_str());
  std::printf("%-52s %10s %10s ms\n", "progress event until painted, p99", progress["progress_p99_ms"].c_str(),
              progress["floor_p99_ms"].c_str());
  std::printf("%-52s %10s %10s MB\n", "RSS all processes, 500 file cards (baseline: texts)", cards["rss_mb"].c_str(),
              texts["rss_mb"].c_str());
  return 0;
}
