#pragma once
// Signal: an event source on a module interface. Fire calls every subscriber on a
// snapshot of the list, in connection order. A subscriber disconnected during a fire
// is not called afterwards in that fire, so a window that disconnects in its
// destructor is never called once gone. Used on the UI thread only; no locks.

#include <memory>
#include <vector>

#include "core/module/Delegate.h"

template <typename... Args>
class Signal {
 public:
  using Slot = Delegate<Args...>;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void Connect(const Slot& slot) {
    if (slot.IsEmpty()) return;
    subscribers_.push_back(std::make_shared<Entry>(Entry{slot, true}));
  }

  void Disconnect(const Slot& slot) {
    for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
      if ((*it)->slot == slot) {
        (*it)->connected = false;
        subscribers_.erase(it);
        return;
      }
    }
  }

  void Fire(Args... args) const {
    if (subscribers_.empty()) return;
    const auto snapshot = subscribers_;
    for (const auto& entry : snapshot) {
      if (entry->connected) entry->slot(args...);
    }
  }

  size_t Count() const { return subscribers_.size(); }

 private:
  struct Entry {
    Slot slot;
    bool connected;
  };
  std::vector<std::shared_ptr<Entry>> subscribers_;
};
