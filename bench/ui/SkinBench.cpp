// Prints the time to bind a form of 200 elements and to find its last element deep in
// it, and the program's resident memory at its main loop with no chat open, each with
// a baseline from the same run: plain Qt widgets made in code, QObject::findChild,
// and a bare Qt application showing one empty window.
//
//   QT_QPA_PLATFORM=offscreen build/bench/ui/bench_ui
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QResource>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"

namespace {

// Creating the dialog builds the form inside it; root is kept so that the caller can start a
// look-up from the form's top element.
class BenchForm : public CDialog {
 public:
  ISkinObjResBase* root = nullptr;

 protected:
  // A form that could not be made leaves root null and is reported as -1.
  int OnCreate() override {
    root = DuiCreateForm(u"DuiBench200", GetSafeHwnd(), CurrentSkin());
    return root ? 0 : -1;
  }
};

// Builds 19 rows of one frame and 9 cells (190 widgets), then two nested frames with a label; with
// the root that is 194 widgets and 20 layouts. Deleting the returned root deletes them all, as
// each has a parent below it.
QWidget* PlainForm() {
  auto* root = new QWidget;
  auto* column = new QVBoxLayout(root);
  for (int r = 0; r < 19; ++r) {
    auto* row = new QFrame(root);
    row->setObjectName(QString("UifRow%1").arg(r));
    auto* line = new QHBoxLayout(row);
    for (int c = 0; c < 9; ++c) {
      // Columns 0, 3 and 6 become buttons and the other six labels.
      QWidget* cell = c % 3 ? static_cast<QWidget*>(new QLabel("cell", row))
                            : static_cast<QWidget*>(new QPushButton("B", row));
      cell->setObjectName(QString("Cell%1_%2").arg(r).arg(c));
      line->addWidget(cell);
    }
    column->addWidget(row);
  }
  // The target sits two frames down in the last child of the root, so a search that goes through
  // the children in order has the 19 rows before it.
  auto* last = new QFrame(root);
  auto* deepest = new QFrame(last);
  (new QLabel("target", deepest))->setObjectName("StaTarget");
  column->addWidget(last);
  return root;
}

// Reads the resident size from the kernel's status text: "VmRSS:   51234 kB" loses its first 6
// characters, is trimmed and cut at the space, and gives 51234. The result is -1 when the process
// is gone or has no such line.
long RssKb(qint64 pid) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  }
  return -1;
}

// Starts a program, waits until it has settled in its main loop, reads its memory.
long SettledRss(const QString& program, const QStringList& args, const QString& home) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The child inherits the environment except for its home and documents folders, so it starts
  // from the given home and leaves the user's own alone.
  env.insert("HOME", home);
  env.insert("XDG_DOCUMENTS_DIR", home + "/Documents");
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, args);
  if (!process.waitForStarted(10000)) return -1;
  long rss = -1;
  long previous = -2;
  for (int i = 0; i < 50; ++i) {  // settled: the same figure twice, 200 ms apart
    QThread::msleep(200);
    rss = RssKb(process.processId());
    // The test on i keeps the loop going for at least 12 readings (2.4 s), so that a pause early
    // in the start is not taken for the end of it. If the figure never repeats, the last of 50
    // readings, after about 10 s, is returned.
    if (rss > 0 && rss == previous && i > 10) break;
    previous = rss;
  }
  // The figure is already taken, so the end of the process does not affect it; one that ignores
  // the request for 10 s is killed.
  process.terminate();
  if (!process.waitForFinished(10000)) process.kill();
  return rss;
}

// The bench starts its own executable again with a flag to get here. The window stays up until
// SettledRss ends the process.
int BaselineChild(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(300, 640);
  window.show();
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the QApplication below is made, because the child makes its own and a process
  // can have only one.
  if (argc > 1 && std::strcmp(argv[1], "--baseline-child") == 0) return BaselineChild(argc, argv);
  QApplication app(argc, argv);
  if (!OpenSkinW(ZALVO_SKIN_DIR "/Zalvo.dui", ZALVO_SKIN_DIR "/Zalvo.skn") ||
      !QResource::registerResource(BENCH_FORMS)) {
    std::fprintf(stderr, "skin files missing\n");
    return 1;
  }
  constexpr int kRounds = 50;

  // Warm-up: the loader and the style are made once per process.
  { BenchForm warm; warm.Create(); }
  // No event loop is running in main, so widgets released with deleteLater stay alive until their
  // deletion events are sent by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  QElapsedTimer timer;
  qint64 kitNs = 0, plainNs = 0, findNs = 0, baselineFindNs = 0;
  for (int i = 0; i < kRounds; ++i) {
    BenchForm form;
    timer.start();
    form.Create();
    kitNs += timer.nsecsElapsed();
    // Restarted, so that the look-up is timed without the creation before it.
    timer.start();
    ISkinObjResBase* target = DuiFindChild(form.root, u"StaTarget", true);
    findNs += timer.nsecsElapsed();
    if (!target) return 1;
    // Torn down outside the timed parts, so that no round's form is still alive while the plain
    // widgets are made.
    form.DestroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    timer.start();
    QWidget* plain = PlainForm();
    plainNs += timer.nsecsElapsed();
    timer.start();
    QLabel* found = plain->findChild<QLabel*>("StaTarget");
    baselineFindNs += timer.nsecsElapsed();
    if (!found) return 1;
    delete plain;
  }
  // The sums are nanoseconds over all rounds: 40,000,000 ns in 50 rounds is 40,000 us, or 800 us a
  // form.
  std::printf("form of 200 elements bound (DuiCreateForm)   %8.1f us   baseline: same widgets made in code %8.1f us\n",
              kitNs / 1000.0 / kRounds, plainNs / 1000.0 / kRounds);
  std::printf("deep look-up of the last element (DuiFindChild) %6.2f us   baseline: QObject::findChild          %8.2f us\n",
              findNs / 1000.0 / kRounds, baselineFindNs / 1000.0 / kRounds);

  QTemporaryDir home;
  // Made beforehand, as both children get this path as their documents folder.
  QDir(home.path()).mkpath("Documents");
  const long programKb = SettledRss(ZALVO_PROGRAM, {}, home.path());
  const long baselineKb = SettledRss(QCoreApplication::applicationFilePath(), {"--baseline-child"}, home.path());
  std::printf("zalvo RSS at its main loop, no chat open      %8ld kB   baseline: Qt application, one empty window %ld kB\n",
              programKb, baselineKb);
  return 0;
}
