// Zalvo: the program. Without log-in arguments it opens its windows. With --user and
// --password it runs headless: it logs in and reports each step on standard output;
// --send-to and --print-messages hold a conversation with another user.

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMessageBox>
#include <cstring>
#include <memory>

#include "im/proto/CProto_Im.h"
#include "ui/shell/HeadlessAccount.h"
#include "ui/shell/HeadlessCall.h"
#include "ui/shell/HeadlessClient.h"
#include "ui/shell/HeadlessOnlineFiles.h"
#include "ui/shell/TelephonyStart.h"
#include "ui/shell/ShellApp.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (HasArgument(argc, argv, kCrashNoticeOption)) return ShowCrashNotice(argc, argv);
  // Log-in and account arguments run the program headless, for tests and peers.
  const bool headless = HasArgument(argc, argv, "--user") || HasArgument(argc, argv, "--register") ||
                        HasArgument(argc, argv, "--reset-password");
  std::unique_ptr<QCoreApplication> qapp =
      headless ? std::make_unique<QCoreApplication>(argc, argv)
               : std::make_unique<QApplication>(argc, argv);
  QCoreApplication::setApplicationName("zalvo");
  QCommandLineParser parser;
  parser.setApplicationDescription("Zalvo unified-communications client");
  parser.addHelpOption();
  AddHeadlessOptions(parser);
  AddHeadlessCallOptions(parser);
  AddAccountOptions(parser);
  AddOnlineFileOptions(parser);
  parser.process(*qapp);

  if (!headless) {
    InstallShellCrashFilter(true, kCrashNoticeOption);
    return RunWindowedShell() == 0 ? 0 : 2;
  }

  HeadlessOptions options = ReadHeadlessOptions(parser);
  if (options.receiptLimitMs > 0) {
    CProto_Im::SetReceiptTiming(std::min<uint32_t>(options.receiptLimitMs / 2 + 1, 20000),
                                options.receiptLimitMs);
  }
  HeadlessClient headlessClient(options);
  HeadlessAccount account(parser);
  HeadlessOnlineFiles files(parser);
  std::unique_ptr<HeadlessCall> headlessCall;

  return RunShell([&] {
           files.Start();
           headlessCall = std::make_unique<HeadlessCall>(ReadHeadlessCallOptions(parser),
                                                          StartTelephony());
           headlessCall->Start();
           if (account.Requested())
             account.Start(options.servers, [&] { headlessClient.Start(); });
           else if (!options.user.IsEmpty())
             headlessClient.Start();
         }) == 0
             ? 3
             : 0;
}
