// The picture album and the file list of a 10 000-message conversation (4 000 pictures,
// each with its file on disk and its local path stored, 2 000 files, the rest text;
// and 40 000 local facts of other conversations in the store), opened in the chat
// window as the user opens them: from the tab's switch until the page has drawn the
// list. Each list on its first visit after the chat opened, on a second visit, and
// again after the chat was closed and reopened. Beside them, in the same run, the
// baseline: raw SQLite reading the same rows (the conversation's messages holding
// pictures, or files, newest first) from the same file. ZALVO_BENCH_DETAIL=1 prints to
// standard error when the list went to the page, the page's own times (insert, layout,
// first frame) and the processor time the visit took in the program and its page's
// processes, which a busy machine stretches less than the visit's own time.
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/chatview/ChatWindowBench.h"
#include "core/module/ModuleRegistry.h"
#include "im/storage/IStorage_Im.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebBrowser.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/windows/chat/SingleChatForm.h"

namespace {

constexpr char16_t kPeer[] = u"bob@127.0.0.1";
constexpr int kMessages = 10000;

void Store(const QString& pictures) {
  IStorage_Im* store = GetModule<IStorage_Im>();
  std::vector<ImMsg> batch;
  const Poco::LocalDateTime start = Poco::LocalDateTime() - Poco::Timespan(400, 0, 0, 0, 0);
  QImage picture(64, 48, QImage::Format_RGB32);
  for (int i = 0; i < kMessages; ++i) {
    ImMsg m;
    m.Id = CString::Formatted(u"m%05d", i);
    m.From = i % 2 ? CString(kPeer) : CString(u"alice@127.0.0.1");
    m.To = i % 2 ? CString(u"alice@127.0.0.1") : CString(kPeer);
    m.SessionId = kPeer;
    m.DateTime = start + Poco::Timespan(0, 0, i * 57, 0, 0);
    const CString itemId = CString::Formatted(u"item%05d", i);
    if (i % 5 < 2) {
      const QString path = QString("%1/p%2.png").arg(pictures).arg(i);
      picture.fill(QColor::fromHsv(i % 360, 160, 220));
      picture.save(path);
      m.CItems.push_back({{kAttrId, itemId}, {kAttrType, kItemImage}, {kAttrText, u"[图片]"},
                          {kAttrName, CString::Formatted(u"p%d.png", i)},
                          {kAttrUrl, u"http://127.0.0.1:9/i/" + itemId}});
      store->SetLocalInfo(m.Id, itemId, u"FullPath", Utf8ToCString(path.toStdString()));
    } else if (i % 5 == 2) {
      m.CItems.push_back({{kAttrId, itemId}, {kAttrType, kItemFile},
                          {kAttrText, CString::Formatted(u"报告-%d.pdf", i)},
                          {kAttrName, CString::Formatted(u"报告-%d.pdf", i)}, {kAttrSize, u"2483200"},
                          {kAttrUrl, u"http://127.0.0.1:9/f/" + itemId}, {kAttrIsAvailable, u"True"},
                          {kAttrFileType, kFileTypeOffline}});
      if (i % 3 == 0) store->SetLocalInfo(m.Id, itemId, u"Result", u"Success");
    } else {
      m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText},
                          {kAttrText, CString::Formatted(u"第 %d 条消息：下午的评审改到三点", i)}});
    }
    batch.push_back(m);
  }
  store->SaveList(batch, 0);
  // Other conversations' local facts.
  for (int i = 0; i < 40000; ++i) {
    store->SetLocalInfo(CString::Formatted(u"other%06d", i), CString::Formatted(u"it%06d", i), u"FullPath",
                        CString::Formatted(u"/tmp/elsewhere/%d.png", i));
  }
}

// Processor time (ms) of this process and every process under it (the web engine's),
// summed over their threads.
double TreeCpuMs() {
  std::map<qint64, qint64> parent;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    QFile stat("/proc/" + entry + "/stat");
    if (!ok || !stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    const QList<QByteArray> fields =
        close < 0 ? QList<QByteArray>() : text.mid(close + 2).split(' ');
    if (fields.size() > 1) parent[pid] = fields[1].toLongLong();
  }
  const qint64 root = QCoreApplication::applicationPid();
  double total = 0;
  for (const auto& entry : parent) {
    qint64 p = entry.first;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p != root) continue;
    const QString tasks = QString("/proc/%1/task").arg(entry.first);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile schedstat(tasks + "/" + tid + "/schedstat");  // its first field: ns on a processor
      if (schedstat.open(QIODevice::ReadOnly))
        total += schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
  }
  return total;
}

// From the tab's switch until the page has drawn the list (two frames after it went in).
double OpenTab(CSingleChatForm* form, const char16_t* radio) {
  CChatModule_IM* chat = form->Module();
  const bool detail = std::getenv("ZALVO_BENCH_DETAIL") != nullptr;
  const double cpu = detail ? TreeCpuMs() : 0;
  QElapsedTimer t;
  t.start();
  for (const char16_t* name : {u"RdbAll", u"RdbFile", u"RdbImage"})
    DuiSetCheckState(form->Element(name), CString(name) == radio ? 1 : 0);
  chat->SwitchTab();
  // The list goes in when the page reports the switch; the probe follows it.
  if (!BenchPump([&] { return chat->Viewer().GetLoadedState() == 1; }, 120000)) return -1;
  if (std::getenv("ZALVO_BENCH_DETAIL")) std::fprintf(stderr, "built after %.1f ms\n", t.nsecsElapsed() / 1e6);
  chat->Viewer().ExecJs(
      u"requestAnimationFrame(function(){requestAnimationFrame(function(){document.title='drawn'})})");
  const bool drawn = BenchPump([&] {
    WebBrowser* b = chat->Viewer().GetBrowser();
    return b && b->View() && static_cast<QWebEngineView*>(b->View())->title() == QLatin1String("drawn");
  }, 120000);
  const double ms = t.nsecsElapsed() / 1e6;
  if (detail) std::fprintf(stderr, "processor time %.1f ms\n", TreeCpuMs() - cpu);
  static_cast<QWebEngineView*>(chat->Viewer().GetBrowser()->View())->page()->runJavaScript(
      "document.title=''; window.zvLog ? zvLog.splice(0).join(', ') : ''", [](const QVariant& v) {
        if (std::getenv("ZALVO_BENCH_DETAIL")) std::fprintf(stderr, "page: %s\n", v.toString().toUtf8().constData());
      });
  return drawn ? ms : -1;
}

void BackToAll(CSingleChatForm* form) {
  for (const char16_t* name : {u"RdbFile", u"RdbImage"}) DuiSetCheckState(form->Element(name), 0);
  DuiSetCheckState(form->Element(u"RdbAll"), 1);
  form->Module()->SwitchTab();
  BenchPump([&] { return form->Module()->Viewer().GetLoadedState() == 1; }, 60000);
  BenchPump([] { return false; }, 500);
}

CSingleChatForm* OpenChat() {
  CSingleChatForm* form = CSingleChatForm::ShowSingleChatForm(kPeer);
  BenchPump([&] { return form->Module()->IsReadyState() == 1; }, 60000);
  BenchPump([] { return false; }, 1000);
  if (std::getenv("ZALVO_BENCH_DETAIL")) {
    static_cast<QWebEngineView*>(form->Module()->Viewer().GetBrowser()->View())->page()->runJavaScript(
        "var zvLog = []; var zvOrig = appendMessage; appendMessage = function (h) { var t0 = performance.now(); zvOrig(h);"
        " var t1 = performance.now(); document.body.offsetHeight; var t2 = performance.now();"
        " zvLog.push('append ' + h.length + ' ' + (t1 - t0) + ' layout ' + (t2 - t1));"
        " requestAnimationFrame(function () { zvLog.push('frame ' + (performance.now() - t2)); }); };");
  }
  return form;
}

// The same rows read by SQLite alone, each row's stored text taken, in ms.
double RawQuery(const std::string& db, const char* condition, int* rows) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  QElapsedTimer t;
  t.start();
  const std::string sql = std::string("SELECT Data FROM \"bob@127.0.0.1\" WHERE ") + condition +
                          " ORDER BY DateTime DESC, rowid DESC";
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(h, sql.c_str(), -1, &stmt, nullptr);
  *rows = 0;
  size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    bytes += static_cast<size_t>(sqlite3_column_bytes16(stmt, 0));
    ++*rows;
  }
  const double ms = t.nsecsElapsed() / 1e6;
  sqlite3_finalize(stmt);
  sqlite3_close(h);
  return bytes ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  SetBenchWebEnvironment();
  QApplication app(argc, argv);
  QTemporaryDir home;
  if (!StartBenchUser(home.path())) return 1;
  const QString pictures = home.filePath("user/pictures");
  QDir().mkpath(pictures);
  Store(pictures);

  struct Visit {
    const char* label;
    double album, files;
  };
  std::vector<Visit> visits;
  CSingleChatForm* form = OpenChat();
  Visit first{"first visit after the chat opened", OpenTab(form, u"RdbImage"), 0};
  BackToAll(form);
  first.files = OpenTab(form, u"RdbFile");
  BackToAll(form);
  Visit second{"second visit", OpenTab(form, u"RdbImage"), 0};
  BackToAll(form);
  second.files = OpenTab(form, u"RdbFile");
  BackToAll(form);
  form->CloseForm();
  BenchPump([] { return false; }, 1500);
  form = OpenChat();
  Visit reopened{"after the chat was closed and reopened", OpenTab(form, u"RdbImage"), 0};
  BackToAll(form);
  reopened.files = OpenTab(form, u"RdbFile");

  const std::string db = home.filePath("user/ImMsg.db").toStdString();
  int pictureRows = 0, fileRows = 0;
  const double rawPictures = RawQuery(db, "ItemType LIKE '%Image%'", &pictureRows);
  const double rawFiles = RawQuery(db, "(ItemType LIKE '%File%' OR ItemType LIKE '%MsgFile%')", &fileRows);
  std::printf("%d messages, %d with pictures, %d with files\n", kMessages, pictureRows, fileRows);
  std::printf("%-40s %12s %12s\n", "switch to drawn (ms)", "album", "file list");
  for (const Visit& v : {first, second, reopened}) std::printf("%-40s %12.1f %12.1f\n", v.label, v.album, v.files);
  std::printf("%-40s %12.1f %12.1f\n", "baseline: raw SQLite, the same rows", rawPictures, rawFiles);
  std::fflush(stdout);
  home.remove();  // the process ends without destructors: its files go first
  std::_Exit(0);
}
