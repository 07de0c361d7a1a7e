// Zalvo: the program. Without windows it runs headless: with --user and --password
// it logs in and reports each step on standard output.

#include <QCommandLineParser>
#include <QCoreApplication>

#include "ui/shell/HeadlessClient.h"
#include "ui/shell/ShellApp.h"

namespace {
CString FromQ(const QString& q) { return CString(reinterpret_cast<const char16_t*>(q.utf16())); }
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  QCoreApplication::setApplicationName("zalvo");
  QCommandLineParser parser;
  parser.setApplicationDescription("Zalvo unified-communications client");
  parser.addHelpOption();
  parser.addOption({"user", "User number to log in with.", "user"});
  parser.addOption({"password", "Password (or set ZALVO_PASSWORD).", "password"});
  parser.addOption({"server", "XMPP servers, \"host[:port];...\".", "servers"});
  parser.addOption({"exit-when-ready", "Exit once the login's data is prepared."});
  parser.process(qapp);

  HeadlessOptions options;
  options.user = FromQ(parser.value("user"));
  options.password = FromQ(parser.isSet("password") ? parser.value("password")
                                                    : qEnvironmentVariable("ZALVO_PASSWORD"));
  options.servers = FromQ(parser.value("server"));
  options.exitWhenReady = parser.isSet("exit-when-ready");
  HeadlessClient headless(options);

  return RunShell([&] {
    if (!options.user.IsEmpty()) headless.Start();
  }) == 0
             ? 3
             : 0;
}
