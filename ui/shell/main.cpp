// Zalvo: the program. Without windows it runs headless: with --user and --password
// it logs in and reports each step on standard output; --send-to and --print-messages
// hold a conversation with another user.

#include <QCommandLineParser>
#include <QCoreApplication>

#include "im/proto/CProto_Im.h"
#include "ui/shell/HeadlessAccount.h"
#include "ui/shell/HeadlessClient.h"
#include "ui/shell/ShellApp.h"

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  QCoreApplication::setApplicationName("zalvo");
  QCommandLineParser parser;
  parser.setApplicationDescription("Zalvo unified-communications client");
  parser.addHelpOption();
  AddHeadlessOptions(parser);
  AddAccountOptions(parser);
  parser.process(qapp);

  HeadlessOptions options = ReadHeadlessOptions(parser);
  if (options.receiptLimitMs > 0) {
    CProto_Im::SetReceiptTiming(std::min<uint32_t>(options.receiptLimitMs / 2 + 1, 20000),
                                options.receiptLimitMs);
  }
  HeadlessClient headless(options);
  HeadlessAccount account(parser);

  return RunShell([&] {
           if (account.Requested())
             account.Start(options.servers, [&] { headless.Start(); });
           else if (!options.user.IsEmpty())
             headless.Start();
         }) == 0
             ? 3
             : 0;
}
