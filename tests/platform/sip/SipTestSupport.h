#pragma once
// A listener that records the user agent's events, and a WAV file of a tone for the
// file-based audio of the tests.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sip/VmtSipUA.h"
#include "tests/support/ToneWav.h"

struct RecordedSipEvent {
  std::string name;
  int dlgId;
  int value;
};

class RecordingSipListener : public WY::VmtSipUaListener {
 public:
  void OnRegisterAck(int code) override { Add("register", -1, code); }
  void OnCallout(int id) override { Add("callout", id, 0); }
  void OnCalleeRinging(int id) override { Add("ringing", id, 0); }
  void OnCalleeRejected(int id) override { Add("rejected", id, 0); }
  void OnCallConnected(int id) override { Add("connected", id, 0); }
  void OnHolding(int id, int flag) override { Add("holding", id, flag); }
  void OnCallEnded(int id) override { Add("ended", id, 0); }
  void OnIncomingCallEx(int id, const char* request, int) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastRequest_ = request ? request : "";
    }
    Add("incoming", id, 0);
  }

  // The first event of that name (and value, when given) within the time; dlgId -2 when none.
  RecordedSipEvent WaitFor(const std::string& name, int value = -999, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    RecordedSipEvent found{name, -2, 0};
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& e : events_) {
        if (e.name == name && (value == -999 || e.value == value)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  int Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }
  // The values of the events of that name, in the order they came.
  std::vector<int> Values(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e.value);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  std::string LastRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRequest_;
  }

 private:
  void Add(const std::string& name, int id, int value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({name, id, value});
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedSipEvent> events_;
  std::string lastRequest_;
};
