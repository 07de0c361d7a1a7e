// A listener of the component with every callback recorded, for the tests and the
// benchmark. Waits are bounded so a broken connection fails a test instead of hanging.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/xmpp/Xamvo.h"

// Routes the component's C callbacks, which carry only a listener handle, to the probe object
// registered for that handle. The constructor enters the probe in a static handle map before it
// registers the callbacks, and the destructor takes it out after releasing the listener. A
// callback goes through Record, which finds the probe, stores the event under mutex_ and wakes
// waiters, so a test thread blocked in WaitFor or Login checks its condition again. Hooks set by a
// test run after that, on the callback's thread and with the lock released. Use one probe per
// handle at a time, because a second one would replace the first one's map entry.
class XamvoProbe {
 public:
  struct IqRequest {
    bool isSet;
    std::string child, xml;
  };
  struct Answer {
    std::string xml;
    int id;
  };
  struct PresenceNotice {
    bool own;
    std::string jid, resource;
    int show;
    std::string status;
  };

  explicit XamvoProbe(int handle) : handle_(handle) {
    {
      // The lock's scope ends before the Xamvo calls, since a callback raised while they run needs
      // the same lock in Get.
      std::lock_guard<std::mutex> lock(RegistryLock());
      Registry()[handle] = this;
    }
    Xamvo_InitListener(handle);
    Xamvo_RegFriendListListener(handle, &OnPresenceOthers, &OnPresenceOwn);
    Xamvo_RegIqRequestListener(handle, &OnAnswer, &OnRequestSet, &OnRequestGet);
    Xamvo_RegLoginListener(handle, &OnConnected, &OnDisconnected, &OnProgress, &OnThreadStart,
                           &OnThreadEnd);
    Xamvo_RegSessionListener(handle, &OnMessage);
  }
  ~XamvoProbe() {
    // Released first, while the map entry still exists, so a callback raised during the release,
    // such as the thread end, is still recorded. The registry lock is taken only afterwards, so
    // such a callback is not blocked in Get.
    Xamvo_ReleaseListener(handle_);
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry().erase(handle_);
  }

  int handle() const { return handle_; }

  // What the IQ request callbacks answer in *handled, and what they do first.
  std::atomic<unsigned char> takeRequests{1};
  // Hooks are copied under the probe's lock and called without it, so they may use Count or
  // mutex() themselves. Replace one under mutex() once callbacks can arrive.
  std::function<void(const IqRequest&)> onRequest;
  std::function<void(const Answer&)> onAnswer;
  std::function<void(const std::string&)> onMessage;

  // Logs in and waits for the outcome: the full JID, or "" on a disconnection.
  std::string Login(const std::string& jid, const std::string& server, const std::string& password,
                    int port) {
    // The counts are taken before the login starts, because its outcome may be recorded before
    // Xamvo_Login returns. With one earlier connection, connects is 1 and the wait ends when a
    // second JID arrives. A refused call or a time-out also gives "".
    size_t connects = Count(connected), disconnects = Count(disconnected);
    if (!Xamvo_Login(handle_, jid.c_str(), server.c_str(), password.c_str(), port)) return {};
    WaitFor([&] { return connected.size() > connects || disconnected.size() > disconnects; });
    std::lock_guard<std::mutex> lock(mutex_);
    return connected.size() > connects ? connected.back() : std::string();
  }

  // Waits until pred() (called under the probe's lock) holds; false on time-out.
  bool WaitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    // wait_for releases the lock while it sleeps and holds it whenever it calls pred. The mutex is
    // not recursive, so pred must read the fields directly and not call Count.
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, pred);
  }
  template <typename C>
  size_t Count(const C& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    return c.size();
  }
  std::mutex& mutex() { return mutex_; }

  // Everything recorded (read under mutex() or after a WaitFor).
  std::vector<std::string> connected;
  std::vector<int> disconnected;
  std::vector<int> progress;
  std::vector<std::string> messages, messageSenders;
  std::vector<Answer> answers;
  std::vector<IqRequest> requests;
  std::vector<PresenceNotice> presences;
  // Like the counters and window below, written under the probe's lock.
  QThread* callbackThread = nullptr;  // the thread of the last callback
  bool wrongThread = false;           // a callback came on another thread than the first
  int threadStarts = 0, threadEnds = 0;
  // Created on the listener's thread by the thread-start callback, as the dispatcher
  // creates its message window there.
  QObject* window = nullptr;

 private:
  static std::mutex& RegistryLock() {
    static std::mutex m;
    return m;
  }
  static std::map<int, XamvoProbe*>& Registry() {
    static std::map<int, XamvoProbe*> r;
    return r;
  }
  static XamvoProbe* Get(int handle) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto it = Registry().find(handle);
    return it == Registry().end() ? nullptr : it->second;
  }
  // Runs f with the probe's lock held, so f must not call Count or WaitFor. For a handle with no
  // probe f is skipped, and nothing is recorded.
  template <typename F>
  static void Record(int handle, F f) {
    XamvoProbe* p = Get(handle);
    if (!p) return;
    {
      std::lock_guard<std::mutex> lock(p->mutex_);
      QThread* now = QThread::currentThread();
      // Compares with the previous callback's thread. The flag is never cleared, so callbacks on
      // threads A, B, A leave it true.
      if (p->callbackThread && p->callbackThread != now) p->wrongThread = true;
      p->callbackThread = now;
      f(*p);
    }
    // Notified after the lock's scope has ended, so a woken waiter can take the mutex at once.
    p->cv_.notify_all();
  }

  static void OnPresence(int h, bool own, const char* jid, const char* res, int show,
                         const char* status) {
    Record(h, [&](XamvoProbe& p) { p.presences.push_back({own, jid, res, show, status}); });
  }
  static void OnPresenceOthers(int h, const char* j, const char* r, int s, const char* st) {
    OnPresence(h, false, j, r, s, st);
  }
  static void OnPresenceOwn(int h, const char* j, const char* r, int s, const char* st) {
    OnPresence(h, true, j, r, s, st);
  }
  static void OnAnswer(int h, const char* xml, int id) {
    std::function<void(const Answer&)> hook;
    Record(h, [&](XamvoProbe& p) {
      p.answers.push_back({xml, id});
      // Copied out here because calling it inside Record would run it under the lock, where a hook
      // using Count would block on itself.
      hook = p.onAnswer;
    });
    if (hook) hook({xml, id});
  }
  static void OnRequest(int h, bool isSet, const char* child, const char* xml,
                        unsigned char* handled) {
    std::function<void(const IqRequest&)> hook;
    Record(h, [&](XamvoProbe& p) {
      p.requests.push_back({isSet, child, xml});
      *handled = p.takeRequests.load();
      // The answer in *handled is already set when the hook runs, so a hook that changes
      // takeRequests affects the next request, not this one.
      hook = p.onRequest;
    });
    if (hook) hook({isSet, child, xml});
  }
  static void OnRequestSet(int h, const char* c, const char* x, unsigned char* handled) {
    OnRequest(h, true, c, x, handled);
  }
  static void OnRequestGet(int h, const char* c, const char* x, unsigned char* handled) {
    OnRequest(h, false, c, x, handled);
  }
  static void OnConnected(int h, const char* jid) {
    Record(h, [&](XamvoProbe& p) { p.connected.push_back(jid); });
  }
  static void OnDisconnected(int h, int code) {
    Record(h, [&](XamvoProbe& p) { p.disconnected.push_back(code); });
  }
  static void OnProgress(int h, int event, int) {
    Record(h, [&](XamvoProbe& p) { p.progress.push_back(event); });
  }
  static void OnThreadStart(int h) {
    Record(h, [&](XamvoProbe& p) {
      ++p.threadStarts;
      p.window = new QObject;
    });
  }
  static void OnThreadEnd(int h) {
    Record(h, [&](XamvoProbe& p) {
      ++p.threadEnds;
      // A QObject belongs to the thread that created it, so it is deleted here in the thread-end
      // callback rather than in the probe's destructor. Without a recorded start the pointer is
      // null and the delete does nothing.
      delete p.window;
      p.window = nullptr;
    });
  }
  static void OnMessage(int h, const char* from, const char* xml) {
    std::function<void(const std::string&)> hook;
    Record(h, [&](XamvoProbe& p) {
      // Text and sender are added under one lock, so the same index in both vectors refers to the
      // same message.
      p.messages.push_back(xml);
      p.messageSenders.push_back(from);
      hook = p.onMessage;
    });
    if (hook) hook(xml);
  }

  const int handle_;
  std::mutex mutex_;
  std::condition_variable cv_;
};
