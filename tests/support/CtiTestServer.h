// The scripted CTI server (tools/devserver/cti-server) for one test: started on a
// free loopback port with the given accounts, stopped by the destructor. Control
// calls are line-based JSON over its control port.
//
// Thread: control calls may come from any thread (one at a time, under a lock).
#pragma once

#include <Poco/Net/StreamSocket.h>
#include <Poco/Process.h>
#include <json/value.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CtiTestServer {
 public:
  using Users = std::vector<std::pair<std::string, std::string>>;
  explicit CtiTestServer(const Users& users = {{"8001", "secret"}});
  ~CtiTestServer();
  CtiTestServer(const CtiTestServer&) = delete;
  CtiTestServer& operator=(const CtiTestServer&) = delete;

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

  // One control command; throws std::runtime_error when the server refuses it.
  Json::Value Control(const Json::Value& command);
  Json::Value Command(const std::string& cmd) {
    Json::Value c;
    c["cmd"] = cmd;
    return Control(c);
  }
  // Packets the server received: {source, destination, kind, seq, main, sub, body (hex), length}.
  Json::Value Received() { return Command("received")["received"]; }
  void ClearReceived() { Command("clear"); }
  // Polls the received packets until one satisfies `match`; returns it (null on time-out).
  Json::Value WaitForPacket(const std::function<bool(const Json::Value&)>& match, int timeoutMs = 5000);
  int CountPackets(const std::function<bool(const Json::Value&)>& match);

  int Notify(int mainCode, int subCode, const std::string& body, int seq = 0);
  int SendAck(int mainCode, int subCode, int seq, const std::string& body, int kind = 1);
  int SendRaw(const std::string& bytes);
  int Drop(bool abrupt = false);
  void Set(const std::string& key, const Json::Value& value);
  // An answer rule for (main, sub): mode "silent", "drop", or a fixed body / result.
  void Rule(int mainCode, int subCode, const Json::Value& rule);
  int Clients() { return Command("ping")["clients"].asInt(); }

  static std::string Hex(const std::string& bytes);
  static std::string Unhex(const std::string& hex);

 private:
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  int controlPort_ = 0;
  std::unique_ptr<Poco::ProcessHandle> process_;
  Poco::Net::StreamSocket control_;
  std::string pending_;
  std::mutex mutex_;
};
