#include "bench/support/ChatOpen.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>
#include <vector>

#include "core/module/ModuleRegistry.h"
#include "im/storage/IStorage_Im.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/web/WebBrowser.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/windows/chat/SingleChatForm.h"

void StoreFiftyMessages(const CString& peer, const CString& self) {
  std::vector<ImMsg> batch;
  const Poco::LocalDateTime start = Poco::LocalDateTime() - Poco::Timespan(0, 2, 0, 0, 0);
  for (int i = 0; i < 50; ++i) {
    ImMsg m;
    m.Id = CString::Formatted(u"%s-%d", peer, i);
    m.From = i % 2 ? peer : self;
    m.To = i % 2 ? self : peer;
    m.SessionId = peer;
    m.DateTime = start + Poco::Timespan(0, 0, i, 0, 0);
    m.CItems.push_back({{kAttrId, u"0"},
                        {kAttrType, kItemText},
                        {kAttrText, CString::Formatted(u"第 %d 条消息：下午的评审改到三点 /微笑 "
                                                       u"http://intranet.example/r/%d",
                                                       i, i)}});
    batch.push_back(m);
  }
  GetModule<IStorage_Im>()->SaveList(batch, 0);
}

bool BenchPumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

ChatOpening OpenChatUntilPainted(const CString& peer) {
  ChatOpening opening;
  QElapsedTimer t;
  t.start();
  CSingleChatForm* form = CSingleChatForm::ShowSingleChatForm(peer);
  if (!form) return opening;
  // The chat's own form, in a window of its own or a tab of the chats' window.
  auto shownWindow = [&] {
    QWidget* w = skin::HostWidget(form->GetSafeHwnd());
    return w && w->isVisible() && w->window()->windowHandle() && w->window()->windowHandle()->isExposed();
  };
  // Exposed, then one turn of the loop: its first frame painted.
  if (BenchPumpUntil(shownWindow, 30000)) {
    QCoreApplication::processEvents();
    opening.shownMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
  }
  CChatModule_IM* chat = form->Module();
  auto stamp = [&t](double& at) {
    if (at < 0) at = static_cast<double>(t.nsecsElapsed()) / 1e6;
  };
  // The engine's view and page are reached through their properties and signals by
  // name: linking the engine's library into the bench would map it, and make its OpenGL
  // context, at the bench's start, which the program does only at its first chat.
  QWidget* watched = nullptr;
  QAction loaded;  // its trigger() slot, fired by the page's loadFinished
  QObject::connect(&loaded, &QAction::triggered, [&] { stamp(opening.loadedMs); });
  auto pageOf = [](QWidget* view) -> QObject* {
    for (QObject* child : view->children())
      if (child->inherits("QWebEnginePage")) return child;
    return nullptr;
  };
  // Polled: the view is made inside one turn of the loop, after the window shows.
  auto watch = [&] {
    WebBrowser* browser = chat->Viewer().GetBrowser();
    QWidget* view = browser ? browser->View() : nullptr;
    QObject* page = view ? pageOf(view) : nullptr;
    if (page && page->property("renderProcessPid").toLongLong() > 0) stamp(opening.rendererMs);
    if (!view || view == watched || !page) return;
    watched = view;
    stamp(opening.viewMadeMs);
    QObject::connect(page, SIGNAL(loadFinished(bool)), &loaded, SLOT(trigger()));
  };
  // Queued behind the first page, so it runs once that page is in the document.
  chat->Viewer().ExecJs(
      u"requestAnimationFrame(function(){requestAnimationFrame(function(){document.title='painted'}"
      u")})");
  const bool painted = BenchPumpUntil(
      [&] {
        watch();
        WebBrowser* browser = chat->Viewer().GetBrowser();
        return browser && browser->View() &&
               browser->View()->property("title").toString() == QLatin1String("painted");
      },
      30000);
  if (painted) opening.drawnMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
  if (watched) QObject::disconnect(pageOf(watched), nullptr, &loaded, nullptr);
  BenchPumpUntil([&] { return chat->IsReadyState() == 1; }, 30000);
  return opening;
}
