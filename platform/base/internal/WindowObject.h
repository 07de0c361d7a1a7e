#pragma once
// The QObject behind a message window, living in the owning thread. It receives the
// window's posted messages and its Qt timers.

#include <QObject>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/base/internal/Events.h"
#include "platform/base/internal/WindowRecord.h"

namespace msgwin {

class MessageEvent : public QEvent {
 public:
  MessageEvent(UINT msg, WPARAM wParam, LPARAM lParam, MessageDropFn onDrop)
      : QEvent(MessageEventType()), msg(msg), wParam(wParam), lParam(lParam), onDrop(onDrop) {}
  ~MessageEvent() override;

  const UINT msg;
  const WPARAM wParam;
  const LPARAM lParam;
  MessageDropFn onDrop;
  bool delivered = false;
};

class WindowObject : public QObject {
 public:
  explicit WindowObject(std::shared_ptr<WindowRecord> record) : record_(std::move(record)) {}

  UINT_PTR StartTimer(UINT_PTR id, UINT elapse);
  bool StopTimer(UINT_PTR id);

 protected:
  bool event(QEvent* e) override;

 private:
  std::shared_ptr<WindowRecord> record_;
  std::map<UINT_PTR, int> timers_;  // window timer id -> Qt timer id
  std::unordered_map<int, UINT_PTR> byQtId_;
};

}  // namespace msgwin
