/*
 * Runs the scripted server as a child Python process and drives it through a TCP control
 * connection. The constructor learns both ports from the first line the child prints, then
 * connects. Each command method builds a JSON object and passes it to Control, which sends one
 * line and blocks until one line comes back. Packet bodies cross this channel as hex text.
 */
#include "tests/support/CtiTestServer.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/PipeStream.h>
#include <json/reader.h>
#include <json/writer.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {
Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors))
    throw std::runtime_error("cti-server: bad JSON: " + text);
  return v;
}
}  // namespace

CtiTestServer::CtiTestServer(const Users& users) {
  // Accounts follow as repeated --user options in the form name:password, for example 8001:secret.
  std::vector<std::string> args = {ZALVO_CTI_SERVER_SCRIPT, "--watch-pid", std::to_string(getpid())};
  for (const auto& [name, password] : users) {
    args.push_back("--user");
    args.push_back(name + ":" + password);
  }
  Poco::Pipe out;
  process_ = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch("/usr/bin/python3", args, nullptr, &out, nullptr));
  Poco::PipeInputStream in(out);
  std::string line;
  // Blocks until the child has printed its line, so the ports are known before the connection
  // below is tried.
  std::getline(in, line);
  const Json::Value info = ParseJson(line);
  port_ = info["port"].asInt();
  controlPort_ = info["control_port"].asInt();
  control_.connect(Poco::Net::SocketAddress(host_, static_cast<Poco::UInt16>(controlPort_)));
}

CtiTestServer::~CtiTestServer() {
  // An exception leaving a destructor would end the test program, so failures of closing and
  // killing are swallowed separately; a failed close still lets the process be killed.
  try {
    control_.close();
  } catch (...) {
  }
  if (process_) {
    try {
      Poco::Process::kill(*process_);
      process_->wait();
    } catch (...) {
    }
  }
}

Json::Value CtiTestServer::Control(const Json::Value& command) {
  // Held from sending to receiving, so that two threads cannot take each other's answers.
  std::lock_guard<std::mutex> lock(mutex_);
  Json::StreamWriterBuilder w;
  // An empty indentation keeps the JSON on one line, which the newline-terminated protocol needs.
  w["indentation"] = "";
  const std::string line = Json::writeString(w, command) + "\n";
  control_.sendBytes(line.data(), static_cast<int>(line.size()));
  for (;;) {
    const auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      const std::string answer = pending_.substr(0, nl);
      // Bytes behind the newline stay in pending_ for the next call; an answer split over several
      // reads is joined there too.
      pending_.erase(0, nl + 1);
      Json::Value v = ParseJson(answer);
      if (!v["ok"].asBool()) throw std::runtime_error("cti-server: " + v["error"].asString());
      return v;
    }
    char buf[65536];
    const int n = control_.receiveBytes(buf, sizeof(buf));
    if (n <= 0) throw std::runtime_error("cti-server: control channel closed");
    pending_.append(buf, static_cast<size_t>(n));
  }
}

Json::Value CtiTestServer::WaitForPacket(const std::function<bool(const Json::Value&)>& match, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each round fetches the whole list again, so a packet that arrived before the call matches as
  // well, and a time-out of 0 still checks once.
  do {
    for (const Json::Value& p : Received())
      if (match(p)) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return Json::Value(Json::nullValue);
}

int CtiTestServer::CountPackets(const std::function<bool(const Json::Value&)>& match) {
  int n = 0;
  for (const Json::Value& p : Received()) n += match(p) ? 1 : 0;
  return n;
}

int CtiTestServer::Notify(int mainCode, int subCode, const std::string& body, int seq) {
  Json::Value c;
  c["cmd"] = "notify";
  c["main"] = mainCode;
  c["sub"] = subCode;
  c["seq"] = seq;
  c["body"] = Hex(body);
  return Control(c)["delivered"].asInt();
}

int CtiTestServer::SendAck(int mainCode, int subCode, int seq, const std::string& body, int kind) {
  Json::Value c;
  c["cmd"] = "ack";
  c["main"] = mainCode;
  c["sub"] = subCode;
  c["seq"] = seq;
  c["kind"] = kind;
  c["body"] = Hex(body);
  return Control(c)["delivered"].asInt();
}

int CtiTestServer::SendRaw(const std::string& bytes) {
  Json::Value c;
  c["cmd"] = "raw";
  c["hex"] = Hex(bytes);
  return Control(c)["delivered"].asInt();
}

int CtiTestServer::Drop(bool abrupt) {
  Json::Value c;
  c["cmd"] = "drop";
  c["abrupt"] = abrupt;
  return Control(c)["dropped"].asInt();
}

void CtiTestServer::Set(const std::string& key, const Json::Value& value) {
  Json::Value c;
  c["cmd"] = "set";
  c[key] = value;
  Control(c);
}

void CtiTestServer::Rule(int mainCode, int subCode, const Json::Value& rule) {
  // The command and codes are written after copying, so they win over equal keys in the caller's
  // rule.
  Json::Value c = rule;
  c["cmd"] = "rule";
  c["main"] = mainCode;
  c["sub"] = subCode;
  Control(c);
}

std::string CtiTestServer::Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps the shifted index within 0 to 15: byte 0xAB gives 10 and 11, hence
  // "ab".
  for (const unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string CtiTestServer::Unhex(const std::string& hex) {
  std::string out;
  // Takes two digits at a time and ignores an odd last one: "4f6" gives "O". A pair such as "zz"
  // makes stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
