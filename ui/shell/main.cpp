// Zalvo: the program. Without options it opens its windows. With --user and --password
// it runs headless: it logs in and reports each step on standard output; --send-to and
// --print-messages hold a conversation with another user. Help and the headless
// options need no display.

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/app/CMyApp.h"
#include "core/app/HeapArenas.h"
#include "filetransfer/proto/CProto_FileTransfer.h"
#include "im/proto/CProto_Im.h"
#include "platform/base/PrivateFiles.h"
#include "platform/base/TextConv.h"
#include "platform/skin/FileDialog.h"
#include "platform/xmpp/Xamvo.h"
#include "ui/shell/HeadlessAccount.h"
#include "ui/shell/HeadlessCall.h"
#include "ui/shell/HeadlessClient.h"
#include "ui/shell/HeadlessExitStatus.h"
#include "ui/shell/HeadlessOnlineFiles.h"
#include "ui/shell/ShellApp.h"
#include "ui/shell/TelephonyStart.h"

namespace {

constexpr char kCrashNoticeOption[] = "--crash-notice";

// "--name" or "--name=value".
bool HasArgument(int argc, char** argv, const char* name) {
  const size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, length) == 0 && (argv[i][length] == '\0' || argv[i][length] == '=')) {
      return true;
    }
  }
  return false;
}

// Started by the crash filter of a crashed instance: the system's own box, the only
// one the program shows that is not skinned.
int ShowCrashNotice(int argc, char** argv) {
  QApplication app(argc, argv);
  QMessageBox::warning(nullptr, QStringLiteral("提示"),
                       QStringLiteral("应用程序出现错误，即将停止程序，错误日志将上传至服务器，"
                                      "对此给您带来的不便，我们深表歉意"));
  return 0;
}

// Whether the program runs with its windows. Only then does it need a display: help,
// option errors without a display and every headless run make no window.
bool RunsWindowed(int argc, char** argv, QCommandLineParser& parser) {
  // Log-in and account arguments run the program headless, for tests and peers.
  if (HasArgument(argc, argv, "--user") || HasArgument(argc, argv, "--register") ||
      HasArgument(argc, argv, "--reset-password")) {
    return false;
  }
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (!parser.parse(arguments)) {
    // Maybe one of Qt's own window options, which the widget application takes out
    // first; without a display the error is reported without one.
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
  }
  return parser.optionNames().isEmpty();
}

// Overwrites the value of every "--password VALUE" or "--password=VALUE" in the
// process's own argument memory, which ps and /proc/<pid>/cmdline show for the whole
// run. Called once the options are read; ZALVO_PASSWORD keeps it out from the start.
void ClearPasswordArguments(int argc, char** argv) {
  static constexpr char kOption[] = "--password";
  constexpr size_t kLength = sizeof kOption - 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kOption, kLength) != 0) continue;
    if (argv[i][kLength] == '=') {
      std::memset(argv[i] + kLength + 1, 'x', std::strlen(argv[i] + kLength + 1));
    } else if (argv[i][kLength] == '\0' && i + 1 < argc) {
      ++i;
      std::memset(argv[i], 'x', std::strlen(argv[i]));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread or file exists: what the program writes is the user's alone.
  UsePrivateFileModes();
  LimitHeapArenas();
  if (HasArgument(argc, argv, kCrashNoticeOption)) return ShowCrashNotice(argc, argv);
  CatchStopSignals();
  QCommandLineParser parser;
  parser.setApplicationDescription("Zalvo unified-communications client");
  parser.addHelpOption();
  AddHeadlessOptions(parser);
  AddHeadlessCallOptions(parser);
  AddAccountOptions(parser);
  AddOnlineFileOptions(parser);
  const bool windowed = RunsWindowed(argc, argv, parser);
  std::unique_ptr<QCoreApplication> qapp =
      windowed ? std::make_unique<QApplication>(argc, argv)
               : std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName("zalvo");
  parser.process(*qapp);
  MakeUserFilesPrivate();

  if (windowed) {
    DuiLoadQtLanguage();
    InstallShellCrashFilter(true, kCrashNoticeOption);
    return RunWindowedShell() == 0 ? 0 : 2;
  }

  HeadlessOptions options = ReadHeadlessOptions(parser);
  HeadlessAccount account(parser);
  ClearPasswordArguments(argc, argv);
  if (options.user.IsEmpty() && !account.Requested()) {
    std::fprintf(stderr, "zalvo: --user is needed to run without windows (see --help)\n");
    return kExitOptionsWrong;
  }
  if (options.keepAliveMs > 0) Xamvo_SetKeepAlive(options.keepAliveMs);
  if (options.receiptLimitMs > 0) {
    CProto_Im::SetReceiptTiming(std::min<uint32_t>(options.receiptLimitMs / 2 + 1, 20000),
                                options.receiptLimitMs);
  }
  if (options.fileRequestLimitMs > 0)
    CProto_FileTransfer::SetDefaultRequestTimeout(options.fileRequestLimitMs);
  HeadlessClient headlessClient(options);
  HeadlessOnlineFiles files(parser);
  std::unique_ptr<HeadlessCall> headlessCall;

  RunShell([&] {
    files.Start();
    headlessCall = std::make_unique<HeadlessCall>(ReadHeadlessCallOptions(parser), StartTelephony());
    headlessCall->Start();
    if (account.Requested())
      account.Start(options.servers, [&] { headlessClient.Start(); });
    else
      headlessClient.Start();
  });
  // RunShell returns only when another instance holds this home's data folder.
  std::fprintf(stderr, "zalvo: not started: another instance is running with the data folder %s\n",
               CStringToUtf8(CMyApp::DataRoot()).c_str());
  return kExitOtherInstance;
}
