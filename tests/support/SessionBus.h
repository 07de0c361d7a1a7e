#pragma once
// A D-Bus session bus of the test's own: dbus-daemon on a private socket, pointed to
// by DBUS_SESSION_BUS_ADDRESS. Start it before the first use of the session bus in
// the process (the address is read once). The daemon ends with the test process.
// Header-only; any test program.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class SessionBus {
 public:
  SessionBus() {
    char pattern[] = "/tmp/zalvo-dbus-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    const std::string address = "unix:path=" + dir_ + "/bus";
    int fds[2];
    if (pipe(fds) != 0) return;
    daemon_ = fork();
    if (daemon_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      const std::string printFd = "--print-address=" + std::to_string(fds[1]);
      const std::string listen = "--address=" + address;
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(),
             printFd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The daemon prints its address once it listens.
    std::string line;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    if (line.empty()) return;
    address_ = line;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~SessionBus() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    if (!dir_.empty()) {
      unlink((dir_ + "/bus").c_str());
      rmdir(dir_.c_str());
    }
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool Running() const { return !address_.empty(); }
  const std::string& Address() const { return address_; }

 private:
  std::string dir_, address_;
  pid_t daemon_ = -1;
};
