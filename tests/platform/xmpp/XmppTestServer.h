// A development server (tools/devserver) for the XMPP component's tests: started in a
// temporary folder on a free port with three accounts, stopped when destroyed.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>

#ifndef ZALVO_SOURCE_DIR
#error "ZALVO_SOURCE_DIR must name the source tree"
#endif

class XmppTestServer {
 public:
  // tls: "on" (self-signed certificate), "off" or "required".
  explicit XmppTestServer(const std::string& tls = "on") {
    dir_ = std::make_unique<QTemporaryDir>();
    QByteArray out;
    // When the start fails, port_ stays 0 and running_ false, so ok() says false and the
    // destructor runs no stop command.
    if (!Run({"start", "--json", "--http-port", "0", "--dir", dir_->path(), "--tls",
              QString::fromStdString(tls), "--no-default-users", "--user", "alice:alice123",
              "--user", "bob:bob123", "--user", "carol:carol123"},
             &out))
      return;
    // Only the last line is parsed, so lines printed ahead of the JSON do not matter. Without the
    // trimming, a final line break would make that last line empty.
    QJsonObject info = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
    address_ = info.value("address").toString().toStdString();
    port_ = info.value("c2s_port").toInt();
    cert_ = info.value("cert").toString().toStdString();
    running_ = port_ > 0;
  }
  ~XmppTestServer() { Stop(); }

  // Tells whether the start succeeded; it stays true after Stop(), which leaves port_ as it was.
  bool ok() const { return running_ || port_ > 0; }
  const std::string& address() const { return address_; }
  const std::string& domain() const { return address_; }
  int port() const { return port_; }
  const std::string& certFile() const { return cert_; }
  std::string Jid(const std::string& user) const { return user + "@" + address_ + "/uc"; }
  // Must agree with the --user pairs given to the start command: "bob" gives "bob123".
  static std::string Password(const std::string& user) { return user + "123"; }

  void Stop() {
    // Clearing running_ first makes the destructor's call do nothing after an explicit Stop(). The
    // folder still exists here, as members are destroyed only after the destructor's body.
    if (!running_) return;
    running_ = false;
    Run({"stop", "--dir", dir_->path()}, nullptr);
  }

 private:
  static bool Run(const QStringList& args, QByteArray* out) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral(ZALVO_SOURCE_DIR "/tools/devserver/devserver"), args);
    // False too when the program cannot be started or is still running after 60 s.
    if (!p.waitForFinished(60000)) return false;
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }

  std::unique_ptr<QTemporaryDir> dir_;
  std::string address_;
  int port_ = 0;
  std::string cert_;
  bool running_ = false;
};
