#pragma once
// A plain window over a test form that records the messages it receives, and the
// skin opened once per test program.

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <vector>

#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"

struct Received {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  CString key;  // the heap key of a message-tip row, copied and freed here
};

class OwnerWindow : public CDialog {
 public:
  std::vector<Received> received;
  ISkinObjResBase* root = nullptr;
  ISkinObjResBase* Find(const CString& name) const { return DuiFindChild(root, name, true); }

 protected:
  int OnCreate() override {
    root = DuiCreateForm(u"DuiKitTest", GetSafeHwnd(), CurrentSkin());
    return root ? 0 : -1;
  }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == 4027) {
      Received r{msg, wParam, lParam, {}};
      if (wParam == 0 && lParam) {
        auto* key = reinterpret_cast<CString*>(lParam);
        r.key = *key;
        delete key;
      }
      received.push_back(r);
      return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
  }
};

inline DuiSkin* TestSkin() {
  static DuiSkin* skin =
      OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  return skin;
}

inline void Pump() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
