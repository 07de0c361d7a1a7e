// A live development server (Prosody with the service's modules, tools/devserver)
// for one test: started in a fresh temporary folder on free loopback ports with
// the given accounts, stopped and removed by the destructor.
//
// Thread: owned by the thread that creates it (start, restart, stop). The control
// calls are blocking HTTP requests to the server and may be made from any thread.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

struct DevServerUser {
  std::string name;
  std::string password;
  std::string mobile;   // also accepted by the account look-up; empty: none
  std::string status;   // empty: "normal"
  std::string display;  // empty: the name
};

struct DevServerOptions {
  std::vector<DevServerUser> users;
  std::string tls = "on";     // "on" (STARTTLS offered), "off", "required"
  bool fixedHttpPort = true;  // JSON-RPC on 9090 as the client expects; false: any free port
  std::string address;        // empty: the first loopback address whose HTTP port is free
  int c2sPort = 0;            // 0: a free port
  std::string nsBase;         // empty: the server's default
  bool sip = false;           // Kamailio beside it on the same address, port 5060
  std::string confBridge;     // with sip: the conference bridge program (zalvo-confbridge)
};

// Which IQ requests a rule catches; empty fields match anything.
struct DevServerIqMatch {
  std::string service;  // "wyutils", ..., "self" for requests to the server itself
  std::string ns;       // namespace path ("/ruv/utils") or full namespace
  std::string tag;      // payload element ("getTime")
  int count = 0;        // 0: until cleared
};

struct DevServerUpload {
  std::string path;  // request path, "/plugins/rodiruvid/webdav/..."
  long long size = 0;
  std::string file;  // where the server stored the body
  std::string sha1;  // hex
};

class DevServer {
 public:
  explicit DevServer(DevServerOptions options = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  const std::string& Host() const { return host_; }  // loopback address = XMPP domain
  const std::string& Domain() const { return domain_; }
  int C2sPort() const { return c2sPort_; }
  int HttpPort() const { return httpPort_; }
  const std::string& Dir() const { return dir_; }
  int Pid() const { return pid_; }  // Prosody's process (tests kill it to crash the server)
  const std::string& CertFile() const { return certFile_; }
  const std::string& NsBase() const { return nsBase_; }
  const std::string& Tls() const { return tls_; }
  // "address:5060" when Kamailio runs beside the server, else empty.
  const std::string& SipAddress() const { return sipAddress_; }

  std::string Namespace(const std::string& path) const { return nsBase_ + path; }
  std::string ServiceJid(const std::string& service) const { return service + "." + domain_; }
  std::string UserJid(const std::string& user) const { return user + "@" + domain_; }
  std::string JsonRpcUrl() const;
  std::string WebDavUrl() const;  // ends with "/"

  // One control call: method "GET" or "POST", command such as "time"; returns the
  // answer object. Throws std::runtime_error when the server refuses the call.
  Json::Value Control(const std::string& method, const std::string& command,
                      const Json::Value& body = Json::Value(Json::nullValue)) const;

  // Sends a stanza straight to the user's connections (all of them for a bare JID
  // or a user name); returns how many got it.
  int Push(const std::string& to, const std::string& stanzaXml) const;
  // Writes the text as it is onto each of the user's connections, well formed or not;
  // returns how many.
  int WriteRaw(const std::string& user, const std::string& text) const;
  // A wyEvent push: <message type='normal'><wyEvent xmlns=base+nsPath>payload</wyEvent>.
  int PushEvent(const std::string& to, const std::string& nsPath, const std::string& payloadXml,
                const std::string& fromService = "") const;

  // `text`: the error's <text/>, none when empty.
  void AnswerIqWithError(const DevServerIqMatch& match,
                         const std::string& condition = "internal-server-error",
                         const std::string& type = "cancel", const std::string& text = "") const;
  void SilenceIq(const DevServerIqMatch& match) const;
  void AnswerIqWith(const DevServerIqMatch& match, const std::string& payloadXml) const;
  void ClearIqRules() const;
  Json::Value ReceivedIqs()
      const;  // array of {service, from, to, type, id, ns, path, tag, xml, outcome}
  void ClearReceivedIqs() const;

  // mode "abrupt" (socket closed without a stream end), "close" or "error" (with a
  // stream error condition); returns the number of connections dropped.
  int DropUser(const std::string& user, const std::string& mode = "abrupt",
               const std::string& condition = "") const;

  void SetTimeSkew(long long milliseconds) const;
  void SetServerTimeText(const std::string& utcText) const;  // "" answers an empty time
  void ResetTime() const;

  // HTTP requests under pathPrefix answer status (count times, 0: until cleared;
  // status 0 removes the rule).
  void SetHttpFailure(const std::string& pathPrefix, int status, int count = 0) const;
  std::vector<DevServerUpload> Uploads() const;

  // JSON-RPC override for one method (empty: all): rule holds mode ("error",
  // "result", "raw", "silent") and error / result / body / status / count.
  void SetRpcRule(const std::string& method, Json::Value rule) const;
  Json::Value RpcCalls() const;  // array of {method, body}

  void PutUser(const DevServerUser& user) const;
  // Changes the account status and pushes userStatusChanged to its connections;
  // returns how many got the push.
  int SetUserStatus(const std::string& user, const std::string& status, bool push = true,
                    bool kick = false) const;

  std::vector<std::string> Sessions() const;  // connected full JIDs
  // Polls the session list until fullJid is there (present = true) or gone.
  bool WaitForSession(const std::string& fullJid, bool present = true, int timeoutMs = 5000) const;

  void Reset() const;  // clears rules, logs, uploads list and clock settings
  void Restart();      // same folder, ports and accounts; connections drop
  void Stop();
  // Ends Prosody with SIGKILL, as a crash would (no stream end, sockets closed by the
  // kernel); Restart() brings it back on the same address, ports, accounts and data.
  void Kill();

 private:
  std::string RunScript(const std::vector<std::string>& args) const;
  void ReadInfo(const std::string& jsonLine);

  std::string script_;
  std::string dir_;
  std::string host_;
  std::string domain_;
  int c2sPort_ = 0;
  int httpPort_ = 0;
  std::string token_;
  std::string certFile_;
  std::string nsBase_;
  std::string tls_;
  int pid_ = 0;
  bool running_ = false;
  std::string sipAddress_;
};
