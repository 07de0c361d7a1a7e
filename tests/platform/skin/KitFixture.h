#pragma once
// A window bound to a skin form that records every message the kit sends it.

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <vector>

#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"

struct KitMessage {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  DUINotify notify;  // a copy, for DUISM_LISTNOTIFY
};

class RecordingWindow : public CDialog {
 public:
  explicit RecordingWindow(const CString& form) : form_(form) {}
  ISkinObjResBase* root = nullptr;
  std::vector<KitMessage> messages;

  ISkinObjResBase* Find(const CString& name) { return DuiFindChild(root, name, true); }
  std::vector<KitMessage> Take(UINT msg) {
    std::vector<KitMessage> out;
    for (const auto& m : messages) {
      if (m.msg == msg) out.push_back(m);
    }
    return out;
  }

 protected:
  int OnCreate() override {
    root = DuiCreateForm(form_, GetSafeHwnd(), CurrentSkin());
    return root ? 0 : -1;
  }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg >= 1000 && msg != WM_TIMER) {
      KitMessage m{msg, wParam, lParam, {}};
      if (msg == DUISM_LISTNOTIFY) m.notify = *reinterpret_cast<DUINotify*>(wParam);
      messages.push_back(m);
    }
    return CDialog::WindowProc(msg, wParam, lParam);
  }

 private:
  CString form_;
};

// Opens the build's skin files once for the whole test program.
inline DuiSkin* TestSkin() {
  static DuiSkin* skin =
      OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  return skin;
}

inline void Pump() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
