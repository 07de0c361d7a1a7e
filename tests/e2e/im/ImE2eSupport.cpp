/*
 * Drives a second client as a child process and prepares the client under test in this one. The
 * child's output is gathered by Read(), which turns raw bytes into complete lines; waiting,
 * counting and dumping all work on that shared list, and each searched text keeps its own position
 * in it. Field() then takes single values out of a line. UseServer() and LoginStandIns::Connect()
 * look up registered modules, so they come after module initialisation and before the login.
 */
#include "ImE2eSupport.h"

#include <QCoreApplication>
#include <cstdlib>

#include "core/app/CMyApp.h"
#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/jsonrpc/CJsonRpc.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/timer/CTimer.h"
#include "im/ctrl/ImModules.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/OutputLine.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "session/usersession/CProto_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/DevServer.h"


void LoginStandIns::Connect() {
  ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
  session->OnLogin.Connect(MakeDelegate(this, &LoginStandIns::OnLogin));
  session->OnConnect.Connect(MakeDelegate(this, &LoginStandIns::OnConnect));
}

void LoginStandIns::OnLogin() {
  for (int e : {10, 11, 12, 16, 19, 23, 24}) GetModule<ICtrl_UserSession>()->DataPrePared(e);
}

void LoginStandIns::OnConnect() {
  GetModule<IRuvClient>()->SendPresence(u"<presence><show>chat</show></presence>");
  GetModule<ICtrl_UserSession>()->DataPrePared(22);
}

void UseServer(const DevServer& server) {
  Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server.CertFile().c_str(), nullptr);
  GetModule<IConfig>()->GetServerConfig()->SetString(
      u"XmppServer.XmppServerAddr",
      Utf8ToCString(server.Host() + ":" + std::to_string(server.C2sPort())));
}

PeerProcess::PeerProcess(const DevServer& server, const std::string& user,
                         const std::string& password, const std::vector<std::string>& options,
                         const std::string& homeDir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Without homeDir the HOME is home_, a temporary directory that is removed with this object, so
  // nothing carries over to another peer.
  env.insert("HOME", homeDir.empty() ? home_.path() : QString::fromStdString(homeDir));
  env.insert("ZALVO_XMPP_CA_FILE", QString::fromStdString(server.CertFile()));
  process_.setProcessEnvironment(env);
  // Standard error joins standard output, so both end up in lines_ and can be waited for.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  QStringList args = {
      "--user",     QString::fromStdString(user),
      "--password", QString::fromStdString(password),
      "--server",   QString::fromStdString(server.Host() + ":" + std::to_string(server.C2sPort()))};
  for (const std::string& o : options) args << QString::fromStdString(o);
  // ZALVO_E2E_PEER_PATH: another build of the peer (a benchmark's before and after).
  const char* peer = std::getenv("ZALVO_E2E_PEER_PATH");
  // A variable that is set but empty counts as unset.
  process_.start(peer && *peer ? QString(peer) : QString(ZALVO_E2E_PEER), args);
  process_.waitForStarted(10000);
}

PeerProcess::~PeerProcess() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();  // the client logs out and exits on SIGTERM
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

void PeerProcess::Read() {
  buffer_ += process_.readAll().toStdString();
  size_t pos;
  // An unfinished line stays in buffer_ until its end arrives: "ab\ncd" yields "ab", and a later
  // "e\n" completes "cde".
  while ((pos = buffer_.find('\n')) != std::string::npos) {
    lines_.push_back(buffer_.substr(0, pos));
    buffer_.erase(0, pos + 1);
  }
}

std::string PeerProcess::WaitForLine(const std::string& text, int timeoutMs) {
  std::string found;
  // The position stops on the matching line, not after it, so asking again for the same text
  // returns the same first match.
  size_t& from = searched_[text];  // lines before it hold no match
  WaitUntil(
      [&] {
        Read();
        for (; from < lines_.size(); ++from) {
          if (lines_[from].find(text) != std::string::npos) {
            found = lines_[from];
            return true;
          }
        }
        // A peer that has ended can print nothing more, so the wait ends early with an empty
        // result; unread bytes allow one more round first.
        return process_.state() == QProcess::NotRunning && !process_.bytesAvailable();
      },
      timeoutMs);
  return found;
}

int PeerProcess::CountLines(const std::string& text) {
  Read();
  // Lines are only added: each is looked at once per text.
  auto& [from, n] = counted_[text];
  // Counting keeps positions apart from searched_, because WaitForLine stops at a match while this
  // must run to the end.
  for (; from < lines_.size(); ++from)
    if (lines_[from].find(text) != std::string::npos) ++n;
  return n;
}

void PeerProcess::Kill() {
  process_.kill();
  process_.waitForFinished(5000);
  // Output written before the kill can still be unread in the pipe.
  Read();
}

bool PeerProcess::WaitForExit(int timeoutMs) {
  return WaitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
}

std::string PeerProcess::Output() {
  Read();
  std::string all;
  for (const std::string& l : lines_) all += l + "\n";
  all += buffer_;
  // How it ended tells a crash from an exit when a wait comes back empty.
  if (process_.state() == QProcess::NotRunning)
    all += process_.exitStatus() == QProcess::CrashExit
               ? "[peer crashed: " + process_.errorString().toStdString() + "]\n"
               : "[peer exited: " + std::to_string(process_.exitCode()) + "]\n";
  return all;
}

std::string Field(const std::string& line, const std::string& key) {
  const std::string tag = key + "=";
  // The leading blank keeps "id=" from matching inside a longer key. In "received: id=7 text=a b"
  // it is found at 9, so the value starts at 9 + 3 + 1 = 13.
  size_t start = line.find(" " + tag);
  if (start == std::string::npos) return "";
  start += tag.size() + 1;
  // The program escapes control characters in what it prints (one event, one line).
  if (key == "text") return UnescapeLine(line.substr(start));  // last; may hold blanks
  const size_t end = line.find(' ', start);
  // Without a following blank the value runs to the end of the line.
  return UnescapeLine(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
}
