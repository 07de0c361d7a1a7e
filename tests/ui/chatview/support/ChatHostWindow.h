#pragma once
// A window that hosts one history viewer and one editor the way a chat window does:
// it takes the browsers on their creation messages, marks the pages loaded on their
// page events, and records every other chat-view message with its payload copied (and
// freed, as a receiver must).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "core/log/InstallRoot.h"
#include "platform/base/TextConv.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebBrowser.h"
#include "platform/web/WebDrop.h"
#include "ui/chatview/cef/CefHosting.h"
#include "ui/chatview/cef/ChatViewMessages.h"
#include "ui/chatview/htmlctrl/HtmlEditCtrl.h"
#include "ui/chatview/htmlctrl/HtmlShowCtrlEx.h"

struct ChatEvent {
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::vector<CString> strings;  // the payload's strings, in order
};

inline DuiSkin* ChatTestSkin() {
  static DuiSkin* skin =
      OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  return skin;
}

inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class ChatHostWindow : public CDialog {
 public:
  // The editor's pictures: the window's own folder, removed with it.
  QTemporaryDir imageTemp;
  CHtmlShowCtrlEx viewer;
  CHtmlEditCtrl editor;
  std::vector<ChatEvent> events;
  std::vector<CString> pageModes;
  int viewerClosed = 0;
  int editorClosed = 0;
  bool withEditor = true;
  int width = 640;
  int height = 520;

  ChatHostWindow() { SetInstallRoot(CString(ZALVO_BUILD_DIR)); }
  ~ChatHostWindow() override {
    DestroyWindow();
    // The pages go with their window's widgets, which are deleted later.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }

  bool Open() {
    if (!Create()) return false;
    MoveWindow(40, 40, width, height);
    ShowWindow(SW_SHOW);
    SetForegroundWindow();
    // Ready once both pages said so and their loads finished (keys count from then).
    return PumpUntil([this] {
      return Ready() && ClientHandler::Instance()->PageLoaded() &&
             (!withEditor || CefEditorHandler::Instance()->PageLoaded());
    });
  }
  bool Ready() const {
    return viewer.GetLoadedState() == 1 && (!withEditor || editor.GetLoadedState() == 1);
  }
  size_t Count(UINT msg) const {
    size_t n = 0;
    for (const auto& e : events) n += e.msg == msg;
    return n;
  }
  const ChatEvent* Last(UINT msg) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->msg == msg) return &*it;
    }
    return nullptr;
  }
  // Runs a script in the viewer page and waits until the page had time to answer
  // through the bridge (the answer arrives as a posted message).
  bool RunInViewer(const CString& script, UINT expect, size_t count = 1) {
    const size_t before = Count(expect);
    viewer.Flush();  // after what the viewer was given
    viewer.GetBrowser()->ExecuteJavaScript(script);
    return PumpUntil([&] { return Count(expect) >= before + count; }, 10000);
  }
  bool RunInEditor(const CString& script, UINT expect, size_t count = 1) {
    const size_t before = Count(expect);
    editor.GetBrowser()->ExecuteJavaScript(script);
    return PumpUntil([&] { return Count(expect) >= before + count; }, 10000);
  }

 protected:
  int OnCreate() override {
    root_ = DuiCreateForm(u"DuiKitTest", GetSafeHwnd(), ChatTestSkin());
    if (!root_) return -1;
    RECT top{0, 0, width, withEditor ? height - 140 : height};
    RECT bottom{0, height - 140, width, height};
    if (!viewer.Create(GetSafeHwnd(), top)) return -1;
    if (withEditor && !editor.Create(GetSafeHwnd(), bottom)) return -1;
    return 0;
  }

  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
    switch (msg) {
      case WM_APP_CEF_NEW_BROWSER:
        viewer.SetBrowser(reinterpret_cast<WebBrowser*>(l));
        return 0;
      case WM_APP_CEF_NEW_EDITOR:
        editor.SetBrowser(reinterpret_cast<WebBrowser*>(l));
        return 0;
      case WM_APP_CEF_CLOSE_BROWSER:
        viewer.ReleaseBrowser();
        ++viewerClosed;
        return 0;
      case WM_APP_CEF_CLOSE_EDITOR:
        editor.ReleaseBrowser();
        ++editorClosed;
        return 0;
      case WM_JS_PAGE_LOADED: {
        auto* mode = reinterpret_cast<CString*>(l);
        pageModes.push_back(*mode);
        delete mode;
        viewer.SetLoadedState(1);
        viewer.SetState();
        return 0;
      }
      case WM_JS_EDITOR_LOADED:
        editor.SetLoadedState(1);
        editor.SetTempImageFolder(Utf8ToCString(imageTemp.path().toStdString()) + u"/");
        editor.ClearBody();
        break;
      case WM_APP_CEF_EDITOR_PASTE:
      case WM_KEYDOWN:
      case WM_JS_CLOSE_SEARCH_RESULT:
        break;
      default:
        if (msg >= WM_JS_EDITOR_RIGHT_CLICK && msg <= WM_JS_IMG_MANAGE_MENU) {
          Record(msg, w, l);
          return 0;
        }
        if (msg == WM_DROPFILES) {
          ChatEvent e{msg, w, l, {}};
          auto* drop = reinterpret_cast<HDROP>(w);
          for (const CString& f : drop->files) e.strings.push_back(f);
          events.push_back(e);
          return 0;
        }
        if (msg == WM_EDITOR_DROP_DATA) {
          editor.OnDropData(static_cast<UINT>(l), reinterpret_cast<const WebDropData*>(w));
          events.push_back({msg, w, l, {}});
          return 0;
        }
        return CDialog::WindowProc(msg, w, l);
    }
    events.push_back({msg, w, l, {}});
    return 0;
  }

 private:
  void Record(UINT msg, WPARAM w, LPARAM l) {
    ChatEvent e{msg, w, l, {}};
    auto strings = [&](int n) {
      auto* block = reinterpret_cast<CString*>(w);
      for (int i = 0; i < n; ++i) e.strings.push_back(block[i]);
    };
    switch (msg) {
      case WM_JS_IMAGE_DBLCLICK: {
        auto* args = reinterpret_cast<ImageClickArgs*>(w);
        for (const CString& s : args->s) e.strings.push_back(s);
        events.push_back(e);
        return;  // lives on the sender's stack
      }
      case WM_JS_PLAY_VOICE: strings(4); break;
      case WM_JS_FILE_BUTTON:
      case WM_JS_FILE_MANAGE_CLICK: strings(3); break;
      case WM_JS_MAIN_MESSAGE_MENU:
      case WM_JS_IMG_MANAGE_MENU: strings(2); break;
      case WM_JS_HEAD_IMG_CLICK:
      case WM_JS_MAIN_HEAD_MENU:
        for (const CString& s : reinterpret_cast<StringQuad*>(w)->s) e.strings.push_back(s);
        break;
      default:
        if (l) e.strings.push_back(*reinterpret_cast<CString*>(l));
        break;
    }
    FreeChatViewPayload(msg, w, l);
    events.push_back(e);
  }

  ISkinObjResBase* root_ = nullptr;
};
