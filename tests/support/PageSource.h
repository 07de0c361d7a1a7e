#pragma once
// A page's source, read while the UI thread's events run; empty when it does not answer
// in time. An answer after the wait lands in state of its own, never in the caller's
// locals, which are gone by then.

#include <memory>

#include "platform/web/WebBrowser.h"
#include "tests/support/WaitUntil.h"

inline CString PageSource(WebBrowser* browser, int timeoutMs = 2000) {
  struct Answer {
    CString html;
    bool done = false;
  };
  auto answer = std::make_shared<Answer>();
  browser->GetSource([answer](const CString& s) {
    answer->html = s;
    answer->done = true;
  });
  WaitUntil([&] { return answer->done; }, timeoutMs);
  return answer->html;
}
