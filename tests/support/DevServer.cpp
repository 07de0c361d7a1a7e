/*
 * Starts a development XMPP server through an external script, in a temporary folder of its own,
 * and controls it over HTTP. The constructor turns the options into script arguments and reads
 * addresses, ports, token and process id from the JSON the script prints. Nearly all other methods
 * build a small JSON body and send it through Control, which throws unless the answer says ok.
 * Restart goes through the script again, while Kill and Stop signal the server process directly.
 * The running_ flag tells them whether there is still something to end.
 */
#include "tests/support/DevServer.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>
#include <json/reader.h>
#include <json/writer.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef ZALVO_DEVSERVER_SCRIPT
// Applies when the build defines no path. It is relative, so it is looked up from the working
// directory of the test program.
#define ZALVO_DEVSERVER_SCRIPT "tools/devserver/devserver"
#endif

namespace {

std::string ScriptPath() {
  // The environment variable wins over the path compiled in.
  if (const char* env = getenv("ZALVO_DEVSERVER")) return env;
  return ZALVO_DEVSERVER_SCRIPT;
}

std::string MakeTempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/zalvo-devserver-XXXXXX";
  // mkdtemp replaces the six X characters inside this very buffer, so base holds the real folder
  // name afterwards.
  if (!mkdtemp(base.data()))
    throw std::runtime_error("DevServer: cannot create a temporary folder");
  return base;
}

std::string ToJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &value, &errors)) {
    // The quoted text is cut to 300 characters so that a long page does not flood the test output.
    throw std::runtime_error("DevServer: not JSON: " + text.substr(0, 300));
  }
  return value;
}

// True while pid is the server started with configPath (a pid can be reused).
bool ServerAlive(int pid, const std::string& configPath) {
  if (pid <= 0) return false;
  // Linux keeps the command line of a process here, with its arguments separated by zero bytes. A
  // process that is gone has no such file, and one that has exited but was not yet reaped has an
  // empty one; both leave the string empty and count as not alive.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return cmdline.find(configPath) != std::string::npos;
}

Json::Value MatchToJson(const DevServerIqMatch& match) {
  // Only the conditions that are set are sent. A match with just ns filled in gives an object with
  // that one key, and a default one with no condition gives an empty object, to which the callers
  // add the mode.
  Json::Value rule(Json::objectValue);
  if (!match.service.empty()) rule["service"] = match.service;
  if (!match.ns.empty()) rule["ns"] = match.ns;
  if (!match.tag.empty()) rule["tag"] = match.tag;
  if (match.count > 0) rule["count"] = match.count;
  return rule;
}

}  // namespace

// If anything here throws, the destructor does not run, so the constructor has to clean up its own
// folder.
DevServer::DevServer(DevServerOptions options) : script_(ScriptPath()), dir_(MakeTempDir()) {
  Json::Value users(Json::arrayValue);
  for (const DevServerUser& user : options.users) {
    Json::Value u(Json::objectValue);
    u["name"] = user.name;
    u["password"] = user.password;
    if (!user.mobile.empty()) u["mobile"] = user.mobile;
    if (!user.status.empty()) u["status"] = user.status;
    if (!user.display.empty()) u["display"] = user.display;
    users.append(u);
  }
  const std::string usersFile = dir_ + "/users.in.json";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the script is started with its path.
  std::ofstream(usersFile) << ToJson(users);

  std::vector<std::string> args = {"start",        "--json",  "--dir",
                                   dir_,           "--tls",   options.tls,
                                   "--users-file", usersFile, "--no-default-users"};
  args.insert(args.end(), {"--watch-pid", std::to_string(getpid())});
  // Whichever value is passed, the port used later is the one the script reports, not this
  // argument.
  args.insert(args.end(), {"--http-port", options.fixedHttpPort ? "9090" : "0"});
  if (!options.address.empty()) {
    args.push_back("--address");
    args.push_back(options.address);
  }
  if (options.c2sPort > 0) {
    args.push_back("--c2s-port");
    args.push_back(std::to_string(options.c2sPort));
  }
  if (options.sip) args.push_back("--sip");
  // A conference bridge without sip is left out silently.
  if (options.sip && !options.confBridge.empty()) {
    args.push_back("--conf-bridge");
    args.push_back(options.confBridge);
  }
  if (!options.nsBase.empty()) {
    args.push_back("--ns-base");
    args.push_back(options.nsBase);
  }
  try {
    // The catch covers both a script that fails and output that is not JSON. The error_code
    // overload of remove_all keeps a failed removal from replacing the original exception.
    ReadInfo(RunScript(args));
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw;
  }
  // Set only after a successful start; Stop and Kill do nothing without it.
  running_ = true;
}

DevServer::~DevServer() {
  try {
    // Goes before the removal, since the server's configuration lies in the folder.
    Stop();
  } catch (...) {
    // A destructor reports nothing; the folder goes anyway.
  }
  // Any value of the variable, even an empty one, keeps the folder for a look at it after the
  // test.
  if (!getenv("ZALVO_KEEP_DEVSERVER")) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

// Runs the script to its end and returns its standard output. The first argument must exist,
// because it names the command in the error text; on a non-zero exit code the exception also
// carries what the script wrote to standard error.
std::string DevServer::RunScript(const std::vector<std::string>& args) const {
  Poco::Pipe outPipe;
  Poco::Pipe errPipe;
  Poco::ProcessHandle handle = Poco::Process::launch(
      script_, Poco::Process::Args(args.begin(), args.end()), nullptr, &outPipe, &errPipe);
  std::string out;
  std::string err;
  {
    Poco::PipeInputStream outStream(outPipe);
    // Reading ends only when every process holding the write end has closed it, so a server that
    // the script leaves running must not keep these pipes open.
    Poco::StreamCopier::copyToString(outStream, out);
    Poco::PipeInputStream errStream(errPipe);
    Poco::StreamCopier::copyToString(errStream, err);
  }
  const int rc = handle.wait();
  if (rc != 0) {
    throw std::runtime_error("devserver " + args.front() + " failed (" + std::to_string(rc) +
                             "): " + err);
  }
  return out;
}

// Serves the first start and every restart, replacing all connection data at once. A key absent
// from the object reads as an empty string or 0 instead of throwing; a pid of 0 then makes
// ServerAlive answer false.
void DevServer::ReadInfo(const std::string& jsonLine) {
  const Json::Value info = ParseJson(jsonLine);
  host_ = info["address"].asString();
  domain_ = info["domain"].asString();
  c2sPort_ = info["c2s_port"].asInt();
  httpPort_ = info["http_port"].asInt();
  token_ = info["token"].asString();
  certFile_ = info["cert"].asString();
  nsBase_ = info["ns_base"].asString();
  tls_ = info["tls"].asString();
  pid_ = info["pid"].asInt();
  sipAddress_ = info.get("sip", "").asString();
}

std::string DevServer::JsonRpcUrl() const {
  return "http://" + host_ + ":" + std::to_string(httpPort_) + "/plugins/rodiruvid/jsonrpc";
}

std::string DevServer::WebDavUrl() const {
  return "http://" + host_ + ":" + std::to_string(httpPort_) + "/plugins/rodiruvid/webdav/";
}

Json::Value DevServer::Control(const std::string& method, const std::string& command,
                               const Json::Value& body) const {
  // A new connection for each call means no connection state is shared between calls, and a
  // restarted server is reached at its current port.
  Poco::Net::HTTPClientSession session(host_, static_cast<Poco::UInt16>(httpPort_));
  session.setTimeout(Poco::Timespan(10, 0));
  Poco::Net::HTTPRequest request(method, "/devctl/" + command, Poco::Net::HTTPMessage::HTTP_1_1);
  request.set("X-Devctl-Token", token_);
  // A null body sends no text at all, while an empty object sends "{}".
  const std::string text = body.isNull() ? std::string() : ToJson(body);
  if (method == "POST") {
    request.setContentType("application/json");
    // The length is in bytes, as HTTP needs it, because size() counts the bytes of the string and
    // not its characters.
    request.setContentLength(static_cast<std::streamsize>(text.size()));
  }
  std::ostream& out = session.sendRequest(request);
  out << text;
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  std::string answerText;
  Poco::StreamCopier::copyToString(in, answerText);
  Json::Value answer = ParseJson(answerText);
  // Success is judged by the ok field in the body; the HTTP status is not consulted. An answer
  // that is not JSON has already thrown in ParseJson, and connection errors leave as Poco
  // exceptions.
  if (!answer["ok"].asBool()) {
    throw std::runtime_error("devctl " + command + ": " + answer["error"].asString());
  }
  return answer;
}

int DevServer::Push(const std::string& to, const std::string& stanzaXml) const {
  Json::Value body(Json::objectValue);
  body["to"] = to;
  // The stanza travels as a JSON string, so its quotes and line breaks are escaped by the writer
  // and callers pass plain XML.
  body["xml"] = stanzaXml;
  return Control("POST", "push", body)["delivered"].asInt();
}

int DevServer::WriteRaw(const std::string& user, const std::string& text) const {
  Json::Value body(Json::objectValue);
  body["user"] = user;
  body["text"] = text;
  return Control("POST", "raw", body)["written"].asInt();
}

int DevServer::PushEvent(const std::string& to, const std::string& nsPath,
                         const std::string& payloadXml, const std::string& fromService) const {
  Json::Value body(Json::objectValue);
  body["to"] = to;
  body["ns"] = nsPath;
  body["xml"] = payloadXml;
  // The sender is left out when empty, so the key is absent rather than blank.
  if (!fromService.empty()) body["from"] = fromService;
  return Control("POST", "event", body)["delivered"].asInt();
}

void DevServer::AnswerIqWithError(const DevServerIqMatch& match, const std::string& condition,
                                  const std::string& type, const std::string& text) const {
  // The three answer methods share this scheme: the match gives the conditions, mode selects the
  // kind of answer, and the remaining keys belong to that mode.
  Json::Value rule = MatchToJson(match);
  rule["mode"] = "error";
  rule["condition"] = condition;
  rule["type"] = type;
  if (!text.empty()) rule["text"] = text;
  Control("POST", "iq-rule", rule);
}

void DevServer::SilenceIq(const DevServerIqMatch& match) const {
  Json::Value rule = MatchToJson(match);
  rule["mode"] = "silent";
  Control("POST", "iq-rule", rule);
}

void DevServer::AnswerIqWith(const DevServerIqMatch& match, const std::string& payloadXml) const {
  Json::Value rule = MatchToJson(match);
  rule["mode"] = "result";
  rule["xml"] = payloadXml;
  Control("POST", "iq-rule", rule);
}

// Json::objectValue converts to an empty object, not to null, so the request carries "{}" as its
// body.
void DevServer::ClearIqRules() const { Control("POST", "iq-rules/clear", Json::objectValue); }

Json::Value DevServer::ReceivedIqs() const { return Control("GET", "iqs")["iqs"]; }

void DevServer::ClearReceivedIqs() const { Control("POST", "iqs/clear", Json::objectValue); }

int DevServer::DropUser(const std::string& user, const std::string& mode,
                        const std::string& condition) const {
  Json::Value body(Json::objectValue);
  body["user"] = user;
  body["mode"] = mode;
  if (!condition.empty()) body["condition"] = condition;
  return Control("POST", "drop", body)["dropped"].asInt();
}

void DevServer::SetTimeSkew(long long milliseconds) const {
  Json::Value body(Json::objectValue);
  // The cast picks one constructor of Json::Value; where Json::Int64 is long, a plain long long
  // would be ambiguous between the integer overloads.
  body["skew_ms"] = static_cast<Json::Int64>(milliseconds);
  Control("POST", "time", body);
}

void DevServer::SetServerTimeText(const std::string& utcText) const {
  Json::Value body(Json::objectValue);
  body["utc"] = utcText;
  Control("POST", "time", body);
}

void DevServer::ResetTime() const {
  // This and the two methods above post to the same command and differ only in the key they send:
  // skew_ms, utc or reset.
  Json::Value body(Json::objectValue);
  body["reset"] = true;
  Control("POST", "time", body);
}

void DevServer::SetHttpFailure(const std::string& pathPrefix, int status, int count) const {
  Json::Value body(Json::objectValue);
  body["path"] = pathPrefix;
  body["status"] = status;
  // A count of 0 or less is not sent, as with the count of an IQ match.
  if (count > 0) body["count"] = count;
  Control("POST", "http-failure", body);
}

std::vector<DevServerUpload> DevServer::Uploads() const {
  std::vector<DevServerUpload> uploads;
  // The answer needs a name of its own: looping directly over Control(...)["uploads"] would keep a
  // reference into a temporary that is destroyed before the first round.
  const Json::Value answer = Control("GET", "uploads");
  for (const Json::Value& u : answer["uploads"]) {
    uploads.push_back(
        {u["path"].asString(), u["size"].asInt64(), u["file"].asString(), u["sha1"].asString()});
  }
  return uploads;
}

void DevServer::SetRpcRule(const std::string& method, Json::Value rule) const {
  // The rule is taken by value, so adding the method changes only this copy. With an empty method,
  // the rule goes out just as the caller built it.
  if (!method.empty()) rule["method"] = method;
  Control("POST", "rpc-rule", rule);
}

Json::Value DevServer::RpcCalls() const { return Control("GET", "rpc-log")["calls"]; }

void DevServer::PutUser(const DevServerUser& user) const {
  Json::Value body(Json::objectValue);
  body["name"] = user.name;
  body["password"] = user.password;
  // Optional fields are left out when empty, by the same test as for the users given to the
  // constructor; name and password are always sent.
  if (!user.mobile.empty()) body["mobile"] = user.mobile;
  if (!user.status.empty()) body["status"] = user.status;
  if (!user.display.empty()) body["display"] = user.display;
  Control("POST", "user", body);
}

int DevServer::SetUserStatus(const std::string& user, const std::string& status, bool push,
                             bool kick) const {
  Json::Value body(Json::objectValue);
  body["user"] = user;
  body["status"] = status;
  body["push"] = push;
  body["kick"] = kick;
  return Control("POST", "user-status", body)["delivered"].asInt();
}

std::vector<std::string> DevServer::Sessions() const {
  std::vector<std::string> sessions;
  const Json::Value answer = Control("GET", "sessions");
  for (const Json::Value& s : answer["sessions"]) {
    sessions.push_back(s.asString());
  }
  return sessions;
}

// Waits for a session to appear or, with present false, to disappear. The name must equal a listed
// one exactly. The list is read before the clock, so a time-out of 0 still checks once, and the
// deadline is tested only between requests, so a slow answer can stretch the wait.
bool DevServer::WaitForSession(const std::string& fullJid, bool present, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::vector<std::string> sessions = Sessions();
    const bool found = std::find(sessions.begin(), sessions.end(), fullJid) != sessions.end();
    if (found == present) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void DevServer::Reset() const { Control("POST", "reset", Json::objectValue); }

void DevServer::Restart() {
  // Uses the same folder, so it also works after Kill. Reading the info again matters because the
  // new process has another pid, and Kill and Stop would otherwise look for the old one.
  ReadInfo(RunScript({"restart", "--json", "--dir", dir_}));
  running_ = true;
}

void DevServer::Kill() {
  if (!running_) return;
  // Cleared before the signal, so a later Stop, such as the one in the destructor, returns at
  // once.
  running_ = false;
  const std::string config = dir_ + "/prosody.cfg.lua";
  // Sending a signal without this check could hit an unrelated process that has been given the
  // same number.
  if (!ServerAlive(pid_, config)) return;
  kill(pid_, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // SIGKILL takes effect asynchronously, so this waits up to 10 seconds for the process to vanish
  // before the caller goes on, for instance to Restart.
  while (ServerAlive(pid_, config) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Stops Prosody directly (what "devserver stop" does, without starting Python).
void DevServer::Stop() {
  if (!running_) return;
  running_ = false;
  const std::string config = dir_ + "/prosody.cfg.lua";
  if (!ServerAlive(pid_, config)) return;
  // SIGTERM lets the server shut down in its own way; it gets 10 seconds, polled every 10
  // milliseconds, before SIGKILL ends it.
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ServerAlive(pid_, config)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
