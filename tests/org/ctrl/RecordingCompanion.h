#pragma once
// Stands in for the member search beside the directory loader: records on which
// thread its work ran, the tree it saw there, and the revision it was told at the
// hand-over.
#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "org/tree/OrgTreeCompanion.h"
#include "org/tree/Organization.h"
#include "platform/base/TextConv.h"

struct RecordingCompanion : IOrgTreeCompanion {
  struct Seen {
    bool offUiThread = false;
    std::vector<std::string> ids;  // in the tree's member order
  };
  std::shared_ptr<Seen> last;
  int started = 0;
  std::optional<uint64_t> takenOverAt;
  int takenOver = 0;

  std::function<void(const Organization&)> ForTaskThread() override {
    ++started;
    auto seen = std::make_shared<Seen>();
    last = seen;
    QThread* ui = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    return [seen, ui](const Organization& tree) {
      seen->offUiThread = QThread::currentThread() != ui;
      for (auto it = tree.MembersBegin(); it != tree.MembersEnd(); ++it)
        seen->ids.push_back(CStringToUtf8(it->second.Id()));
    };
  }
  void TakenOver(uint64_t revision) override {
    takenOverAt = revision;
    ++takenOver;
  }
};
