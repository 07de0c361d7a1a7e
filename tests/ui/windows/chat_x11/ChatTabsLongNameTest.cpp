// The chat window with a long name, on a real X server, its tab list walked with the
// mouse through XTest: the title and the tab cut the name with "…" (whole in the tool
// tip), the tab's close button stays in view, the window keeps its width and can be
// made narrower; closing another tab leaves every tab's picture and name in view.
// Screenshots: build/screenshots/chat_long_name.png, chat_tabs_after_close.png.
#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <set>
#include <string>

#include "../chat/ChatWindowFixture.h"
#include "platform/skin/internal/SkinButton.h"
#include "tests/org/search/SearchFakes.h"
#include "tests/support/XKeyClient.h"

namespace {

constexpr char16_t kLongPeer[] = u"zhang@example.test";
// Sixty characters.
const CString kLongName =
    u"研发中心第三事业部产品设计组研发中心第三事业部产品设计组研发中心第三事业部产品设计组研发中心第三事业部产品设计组张三丰一";

class ChatTabsLongNameTest : public ChatWindowTest {
 protected:
  void SetUp() override {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ChatWindowTest::SetUp();
    ASSERT_TRUE(x.Ok());
    OrgMember zhang;
    zhang.SetId(kLongPeer);
    zhang.Kind = 1;
    zhang.SetNickName(kLongName);
    zhang.WorkInfo.Edit().FullName = kLongName;
    zhang.WorkInfo.Edit().Note = u"签名";
    ASSERT_TRUE(FakeOrg::Instance()->tree.AddMember(zhang).second);
  }
  void RegisterMoreModules() override { RegisterModule<ICtrl_Org, FakeOrg>(); }
  static QWidget* Q(ISkinObjResBase* element) { return reinterpret_cast<QWidget*>(element); }
  void Shoot(CDialog* window, const char* name) {
    QDir().mkpath(ZALVO_SCREENSHOT_DIR);
    const RECT r = window->GetWindowRect();
    QGuiApplication::primaryScreen()
        ->grabWindow(0, r.left, r.top, r.Width(), r.Height())
        .save(QString(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
  }
  // Waits until the chat page shows something on the screen (the engine draws later than
  // the widgets), for the picture.
  static bool PageDrawn(CChatModule_IM* chat) {
    QWidget* view = chat->Viewer().GetBrowser()->View();
    return PumpUntil([&] {
      const QPoint at = view->mapToGlobal(QPoint(0, 0));
      const QImage shot =
          QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), view->width(), view->height()).toImage();
      std::set<QRgb> colours;
      for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
      return colours.size() > 12;
    }, 8000);
  }
  // Every tab's picture, name and (when shown) close button lie inside the list's view,
  // which is not scrolled sideways.
  void ExpectTabsInView(CChatFoundation* container, const char* when) {
    auto* list = qobject_cast<QScrollArea*>(Q(container->TabList()));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->horizontalScrollBar()->value(), 0) << when;
    const QRect view = list->viewport()->rect();
    for (int i = 0; i < DuiGetCount(container->TabList()); ++i) {
      ISkinObjResBase* item = DuiGetItem(container->TabList(), i);
      for (const char16_t* part : {u"LgoHead", u"RdbName", u"BtnDel"}) {
        QWidget* w = Q(DuiFindChild(item, part, true));
        if (!w || !w->isVisible()) continue;
        const QRect at(w->mapTo(list->viewport(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(view.contains(at)) << when << ": tab " << i << " " << U(part) << " at " << at.left() << ".."
                                       << at.right() << " in 0.." << view.right();
        EXPECT_GT(w->width(), 8) << when << ": tab " << i << " " << U(part);
      }
    }
  }
  XKeyClient x;
};

TEST_F(ChatTabsLongNameTest, LongName_CutInTitleAndTab_CloseButtonInView_ClosingAnotherTabLeavesTabsInView) {
  Open(u"carol@example.test");
  CSingleChatForm* longChat = Open(kLongPeer);
  ASSERT_NE(longChat, nullptr);
  Open(u"dave@example.test");
  CChatFoundation* container = CChatFoundation::Containers().front();
  ASSERT_EQ(container->TabCount(), 3);
  container->MoveWindow(30, 30, 780, 560);
  CSingleChatForm::ShowSingleChatForm(kLongPeer);
  ASSERT_TRUE(PumpUntil([&] { return container->IsActiveWindow(); }, 5000));

  // A file with a long name offered in the chat: its card (for the picture).
  {
    ImMsg m;
    m.Id = u"MsgIdlongfile";
    m.From = kLongPeer;
    m.To = kSelf;
    m.SessionId = kLongPeer;
    ImMsgItem item;
    item[kAttrId] = u"longfile";
    item[kAttrType] = kItemFile;
    item[kAttrText] = kLongName + u".docx";
    item[kAttrName] = kLongName + u".docx";
    item[kAttrUrl] = u"http://127.0.0.1:9/files/longfile";
    item[kAttrSize] = u"12582912";
    item[kAttrDigest] = u"digest-longfile";
    item[kAttrState] = u"1";
    item[kAttrFileType] = kFileTypeOffline;
    item[kAttrIsAvailable] = u"True";
    m.CItems.push_back(item);
    store->Set(m);
    longChat->Module()->ShowIM(m);
    ViewerHtml(longChat->Module(), u"span_file_size");
  }

  // The title: cut, the whole name in its tool tip.
  const CString name = kLongName;
  ASSERT_EQ(name.GetLength(), 60);
  auto* title = dynamic_cast<QAbstractButton*>(Q(longChat->Element(u"BtnName")));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(DuiGetText(longChat->Element(u"BtnName")), name) << U(DuiGetText(longChat->Element(u"BtnName")));
  auto* cutTitle = dynamic_cast<skin::NameButton*>(title);
  ASSERT_NE(cutTitle, nullptr);
  EXPECT_TRUE(cutTitle->ShownText().endsWith(QStringLiteral("…"))) << cutTitle->ShownText().toStdString();
  EXPECT_EQ(title->toolTip().toStdU16String(), std::u16string(name.GetString()));
  // The tab: the same, and its close button in view once the pointer is over it.
  ISkinObjResBase* longTab = DuiFindItem(container->TabList(), kLongPeer);
  ASSERT_NE(longTab, nullptr);
  auto* tabName = dynamic_cast<skin::NameButton*>(Q(DuiFindChild(longTab, u"RdbName", true)));
  ASSERT_NE(tabName, nullptr);
  EXPECT_TRUE(tabName->ShownText().endsWith(QStringLiteral("…"))) << tabName->ShownText().toStdString();
  const RECT tabRect = DuiGetScreenRect(longTab);
  x.MoveTo(tabRect.left + 20, (tabRect.top + tabRect.bottom) / 2);
  EXPECT_TRUE(PumpUntil([&] { return DuiIsVisible(DuiFindChild(longTab, u"BtnDel", true)); }, 5000));
  ExpectTabsInView(container, "with the long name");
  // The window keeps its width and can be made narrower.
  EXPECT_EQ(container->GetWindowRect().Width(), 780);
  EXPECT_TRUE(PageDrawn(longChat->Module())) << "the chat page was not drawn";
  Shoot(container, "chat_long_name");
  QWidget* top = Q(container->TabList())->window();
  EXPECT_LE(top->minimumSizeHint().width(), 700);
  container->MoveWindow(30, 30, 700, 560);
  EXPECT_TRUE(PumpUntil([&] { return container->GetWindowRect().Width() == 700; }, 5000))
      << "the window is " << container->GetWindowRect().Width() << " wide";
  container->MoveWindow(30, 30, 780, 560);
  PumpUntil([&] { return container->GetWindowRect().Width() == 780; }, 5000);

  // Close carol's tab with its × as a user does.
  ISkinObjResBase* carolTab = DuiFindItem(container->TabList(), u"carol@example.test");
  ASSERT_NE(carolTab, nullptr);
  const RECT carolRect = DuiGetScreenRect(carolTab);
  x.MoveTo(carolRect.left + 20, (carolRect.top + carolRect.bottom) / 2);
  ISkinObjResBase* close = DuiFindChild(carolTab, u"BtnDel", true);
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(close); }, 5000));
  const RECT closeRect = DuiGetScreenRect(close);
  x.Click((closeRect.left + closeRect.right) / 2, (closeRect.top + closeRect.bottom) / 2);
  ASSERT_TRUE(PumpUntil([&] { return container->TabCount() == 2; }, 5000)) << "the tab did not close";
  ExpectTabsInView(container, "after closing a tab");
  Shoot(container, "chat_tabs_after_close");
}

}  // namespace
