/*
 * Lets a transfer test arrange and inspect the development server's file store without going
 * through the client under test. FileStore sends control requests for tokens, rules, logs and file
 * facts, and Put writes straight to the path the server names, so the test and the server must
 * share a file system. The free helpers make repeatable content and digests to compare both sides
 * with. A test usually stores a file, sets a rule, clears the log, runs the transfer and then
 * reads the log.
 */
#pragma once
// The development server's file store for transfer tests: a download token, URLs,
// files placed straight into the store, rules that cut or stall a transfer, and
// SHA-256 of files on either side.

#include <Poco/DigestStream.h>
#include <Poco/SHA2Engine.h>
#include <json/value.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/DevServer.h"

// Keeps a reference to the server, which must outlive it, and one token fetched at construction
// and used from then on.
class FileStore {
 public:
  explicit FileStore(const DevServer& server) : server_(server) {
    token_ = server_.Control("POST", "files/token")["token"].asString();
  }

  const std::string& Token() const { return token_; }

  // Without the token the URL looks as a sender would name it, and the client under test has to
  // supply its own.
  std::string Url(const std::string& id, bool withToken = true) const {
    std::string url = "http://" + server_.Host() + ":" + std::to_string(server_.HttpPort()) +
                      "/plugins/rodiruvid/files/" + id;
    if (withToken) url += "?token=" + token_;
    return url;
  }

  // Also asked for ids that hold nothing yet, since Put creates the new file at the path returned.
  std::string ServerPath(const std::string& id) const {
    Json::Value args;
    args["id"] = id;
    return server_.Control("POST", "files/info", args)["file"].asString();
  }

  // Bytes the server holds for the id; -1 when it holds none.
  int64_t ServerSize(const std::string& id) const {
    Json::Value args;
    args["id"] = id;
    Json::Value info = server_.Control("POST", "files/info", args);
    // An empty stored file gives 0, which keeps it apart from a missing one at -1.
    return info["exists"].asBool() ? info["size"].asInt64() : -1;
  }

  void Put(const std::string& id, const std::string& bytes) const {
    std::ofstream out(ServerPath(id), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // size zero bytes, written sparse by the server.
  void CreateSparse(const std::string& id, int64_t size) const {
    Json::Value args;
    args["id"] = id;
    args["size"] = static_cast<Json::Int64>(size);
    server_.Control("POST", "files/create", args);
  }

  void Delete(const std::string& id) const {
    Json::Value args;
    args["id"] = id;
    server_.Control("POST", "files/delete", args);
  }

  // mode "cut", "stall" or "ignore-range"; method empty for any.
  void Rule(const std::string& id, const std::string& method, const std::string& mode,
            int64_t at = 0, int count = 1) const {
    Json::Value args;
    args["id"] = id;
    // An empty method is left out of the request altogether instead of being sent as an empty
    // string.
    if (!method.empty()) args["method"] = method;
    args["mode"] = mode;
    args["at"] = static_cast<Json::Int64>(at);
    // A count of zero or less sends no limit; tests pass 0 where a stall must also meet the
    // retries.
    if (count > 0) args["count"] = count;
    server_.Control("POST", "files/rule", args);
  }

  void ClearRules() const { server_.Control("POST", "files/rules/clear"); }
  Json::Value Log() const { return server_.Control("GET", "files/log")["log"]; }
  void ClearLog() const { server_.Control("POST", "files/log/clear"); }

 private:
  const DevServer& server_;
  std::string token_;
};

// The same seed and size give the same bytes, so a failure can be repeated. Whole 8-byte words
// come first, then single bytes: 40001 bytes are 5000 words and one tail byte.
inline std::string RandomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t v = random();
    std::memcpy(&bytes[i], &v, 8);
  }
  for (; i < size; ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Sha256File(const std::string& path) {
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  std::ifstream in(path, std::ios::binary);
  char block[1 << 16];
  // A short last block makes read fail but still leaves a count: 100000 bytes are hashed as 65536
  // and then 34464, and the next pass, with a count of 0, ends the loop.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    engine.update(block, static_cast<unsigned>(in.gcount()));
  }
  return Poco::DigestEngine::digestToHex(engine.digest());
}

inline std::string Sha256(const std::string& bytes) {
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  engine.update(bytes.data(), static_cast<unsigned>(bytes.size()));
  return Poco::DigestEngine::digestToHex(engine.digest());
}

// A fresh temporary folder, removed with its files.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zalvo-ft-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array.
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// TLS is off because Url builds plain http addresses, and the port is not fixed, so it has to be
// read from HttpPort().
inline DevServerOptions FileStoreServerOptions() {
  DevServerOptions options;
  options.tls = "off";
  options.fixedHttpPort = false;
  return options;
}
