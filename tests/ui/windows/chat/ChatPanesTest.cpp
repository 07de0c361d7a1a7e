// The chat forms hold every element the windows look up, at the nesting their look-up
// needs; the panes' heights, the splitter and the emoticon picker of the chat module.
#include <QDir>
#include <QFile>
#include <QImage>

#include "ChatWindowFixture.h"
#include "ui/shell/common/SmileyForm.h"

namespace {

// A bare window over a form, to look its elements up as the windows do.
class FormHost : public CDialog {
 public:
  // Keeps the pointer without copying the text, so the name must outlive the host; the tables in
  // this file pass string literals, which live for the whole program.
  explicit FormHost(const char16_t* form) : form_(form) {}
  // Null until OnCreate has run, so read it after Create() has succeeded.
  ISkinObjResBase* root = nullptr;

 protected:
  // Builds the form as part of creating the window. By the WM_CREATE convention -1 cancels the
  // creation, so a form that cannot be built shows up as a failed Create() in the tests rather
  // than as a null root later.
  int OnCreate() override {
    root = DuiCreateForm(form_, GetSafeHwnd(), CurrentSkin());
    return root ? 0 : -1;
  }

 private:
  const char16_t* form_;
};

// One look-up to replay: each step of the path searches below the element the step before it
// found, so the row fixes the nesting as well as the name.
struct ElementPath {
  const char16_t* form;
  const char16_t* path;  // from the form's root, "/"-separated
  // Applies to the last step alone; the earlier steps pass false to DuiFindChild whatever this
  // says.
  bool deep;             // the last step searches all descendants
};

// A row for a parent comes before the rows for its children in most branches, so the first failure
// printed for a branch usually names the element that is really missing or moved. A new look-up in
// a window needs a row here with the same depth flag.
const ElementPath kElements[] = {
    {u"DuiSingleChat", u"UifBack", false},
    {u"DuiSingleChat", u"UifBack/UifTitle", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifInfo", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifInfo/BtnName", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifInfo/StaDescribe", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifSysMenu", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifSysMenu/BtnClose", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifSysMenu/BtnMin", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifSysMenu/BtnMax", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifSysMenu/BtnRestore", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifSysMenu/BtnSaveRecord", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifFunction", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifFunction/BtnCall", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifFunction/BtnAdd", false},
    {u"DuiSingleChat", u"UifBack/UifContent", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifFunction/BtnSearch", true},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifSearch", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifSearch/EdtSearch", false},
    {u"DuiSingleChat", u"UifBack/UifTitle/UifSearch/BtnSearchClose", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifShow", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifShow/UifShowControl", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifShow/UifShowControl/HdoShow", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifShow/UifShowControl/UifSearchResult", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifShow/UifShowControl/UifSearchResult/LisSearchResult", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifShow/UifShowControl/UifSearchResult/UifNoMatch", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/CkbFace", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/CkbFont", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/BtnImage", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/BtnScreen", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/BtnFile", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/CkbSound", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/BtnSound", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/UifShowTool", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/UifShowTool/UifFliter", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/UifShowTool/UifFliter/RdbAll", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/UifShowTool/UifFliter/RdbFile", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/UifShowTool/UifFliter/RdbImage", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifTool/UifShowTool/StaToolbarMore", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifSound", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifSound/BtnComplete", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifSound/BtnCancel", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifSound/LogVosState", true},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifSound/StaSaveTip", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifFont", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifFont/CmbFont", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifFont/CmbSize", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifFont/CkbBold", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifFont/CkbIncline", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifFont/CkbUnderline", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifFont/BtnColor", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifEditControl", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifEditControl/HdoEdit", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifAction", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifAction/BtnSend", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/UifAction/BtnArrow", false},
    {u"DuiSingleChat", u"UifBack/UifContent/UifEdit/StaMove", false},
    {u"DuiChatFoundation", u"UifBack", false},
    {u"DuiChatFoundation", u"UifBack/LisTab", true},
    {u"DuiChatFoundation", u"UifBack/HdoView", true},
    {u"DuiCloseChatForm", u"UifBack", false},
    {u"DuiCloseChatForm", u"UifBack/UifTitle", false},
    {u"DuiCloseChatForm", u"UifBack/UifContent", false},
    {u"DuiCloseChatForm", u"UifBack/UifTitle/BtnClose", false},
    {u"DuiCloseChatForm", u"UifBack/UifContent/UifMassage", false},
    {u"DuiCloseChatForm", u"UifBack/UifContent/UifMassage/BtnCloseAll", false},
    {u"DuiCloseChatForm", u"UifBack/UifContent/UifMassage/BtnCloseNow", false},
    {u"DuiCloseChatForm", u"UifBack/UifContent/UifMassage/CkbAlwaysCloseAll", false},
};

// An element inside a list item. It can be looked up once the list has an item, so it is kept
// apart from the plain paths.
struct ItemChild {
  const char16_t* form;
  const char16_t* list;
  const char16_t* child;
};

const ItemChild kItemChildren[] = {
    {u"DuiSingleChat", u"LisSearchResult", u"StaName"},
    {u"DuiSingleChat", u"LisSearchResult", u"StaDescribe"},
    {u"DuiSingleChat", u"LisSearchResult", u"StaTime"},
    {u"DuiSingleChat", u"LisSearchResult", u"BtnCheck"},
    {u"DuiChatFoundation", u"LisTab", u"RdbName"},
    {u"DuiChatFoundation", u"LisTab", u"LgoHead"},
    {u"DuiChatFoundation", u"LisTab", u"LgoState"},
    {u"DuiChatFoundation", u"LisTab", u"LgoRemind"},
    {u"DuiChatFoundation", u"LisTab", u"BtnDel"},
};

// Walks every path in a fresh host window, then inserts an item into each list and looks for the
// child below that item.
TEST_F(ChatWindowTest, Forms_HoldEveryElementWhereItsLookUpFindsIt) {
  for (const ElementPath& e : kElements) {
    FormHost host(e.form);
    ASSERT_TRUE(host.Create()) << U(CString(e.form));
    ISkinObjResBase* at = host.root;
    const CString path(e.path);
    // Start of the current step within path. For "UifBack/UifTitle" the first slash is at 7, so
    // the step is "UifBack" and from becomes 8; the next Find returns -1 and Mid(8) gives
    // "UifTitle", the last step.
    int from = 0;
    // A step that finds nothing leaves at null and ends the walk, so a missing parent fails the
    // same check below as a missing last element.
    while (at) {
      const int slash = path.Find(u'/', from);
      const CString step = slash < 0 ? path.Mid(from) : path.Mid(from, slash - from);
      // The deep flag counts when no slash is left, so a wrongly nested parent is not hidden by a
      // search through all descendants.
      at = DuiFindChild(at, step, slash < 0 && e.deep);
      if (slash < 0) break;
      from = slash + 1;
    }
    // EXPECT rather than ASSERT lets the remaining rows run, so one pass reports all the misplaced
    // elements.
    EXPECT_NE(at, nullptr) << U(CString(e.form)) << " " << U(path);
    host.DestroyWindow();
  }
  for (const ItemChild& c : kItemChildren) {
    FormHost host(c.form);
    ASSERT_TRUE(host.Create());
    // The deep search finds the list wherever it sits; its exact nesting is the concern of the
    // path table.
    ISkinObjResBase* list = DuiFindChild(host.root, c.list, true);
    ASSERT_NE(list, nullptr) << U(CString(c.list));
    // The key is what DuiFindItem uses on the next line to get back to this item, so the two
    // strings must match.
    DuiInsertItem(list, 0, u"key");
    EXPECT_NE(DuiFindChild(DuiFindItem(list, u"key"), c.child, true), nullptr)
        << U(CString(c.list)) << " " << U(CString(c.child));
    host.DestroyWindow();
  }
  // Gives messages still queued after the windows were destroyed a chance to run before the test
  // ends.
  PumpFor(50);
}

// Looks the element up and measures it at the time of the call, so pump messages after a change
// before relying on the result.
int Height(CSingleChatForm* form, const char16_t* name) {
  return DuiGetRect(form->Element(name)).Height();
}

// Opening the bar must make the input pane taller by the bar's 34 px and closing it must give them
// back: 152, then 186, then 152 again.
TEST_F(ChatWindowTest, FontBar_AddsItsHeightToTheInputPaneAndTakesItBack) {
  CSingleChatForm* form = Open(kPeer);
  PumpFor(100);
  const int input = Height(form, u"UifEdit");
  // Pins the starting height, since the later checks are relative to it and would pass from a
  // wrong start.
  EXPECT_EQ(input, 152);
  DuiSimulateClick(form->Element(u"CkbFont"));
  PumpFor(100);
  EXPECT_EQ(Height(form, u"UifEdit"), input + 34);
  EXPECT_TRUE(DuiIsVisible(form->Element(u"UifFont")));
  // The stored style: only the size stays visible, the editor gets the fixed face.
  EXPECT_FALSE(DuiIsVisible(form->Element(u"CmbFont")));
  EXPECT_TRUE(DuiIsVisible(form->Element(u"CmbSize")));
  EXPECT_EQ(U(DuiGetComboText(form->Element(u"CmbSize"))), "10");
  DuiSimulateClick(form->Element(u"CkbFont"));
  PumpFor(100);
  // Comparing with the first height catches a bar that adds its 34 px on opening but leaves some
  // of them behind on closing.
  EXPECT_EQ(Height(form, u"UifEdit"), input);
  EXPECT_FALSE(DuiIsVisible(form->Element(u"UifFont")));
}

TEST_F(ChatWindowTest, Splitter_StopsAtTheHistoryAndInputMinimumsAndEndsWithoutTheButton) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  // Gives the window a known size with room for both minimums, 100 px and 120 px, so each limit
  // can be reached on its own.
  CChatFoundation::Containers().front()->MoveWindow(20, 20, 760, 600);
  PumpFor(200);
  // Both rectangles are taken before the first drag and stay the reference for all of them:
  // edit.bottom - show.top is the height the two panes share, which moving the splitter does not
  // change.
  const RECT edit = DuiGetRect(form->Element(u"UifEdit"));
  const RECT show = DuiGetRect(form->Element(u"UifShow"));
  // Presses on the splitter and moves to height y, packed into the high word of LPARAM with x left
  // at 0. No release is posted, so the drag is still active when the lambda returns.
  auto drag = [&](int y) {
    (void)form->PostMessage(DUISM_LBUTTONDOWN, reinterpret_cast<WPARAM>(form->Element(u"StaMove")), 0);
    PumpFor(30);
    (void)form->PostMessage(WM_MOUSEMOVE, MK_LBUTTON, static_cast<LPARAM>(y) << 16);
    PumpFor(80);
  };
  // Unlimited, this would leave the history about 10 px.
  drag(show.top + 10);  // to the top: the history keeps 100 px
  EXPECT_TRUE(chat->IsSplitterDragging());
  EXPECT_EQ(Height(form, u"UifEdit"), edit.bottom - show.top - 100);
  // Unlimited, this would leave the input about 20 px.
  drag(edit.bottom - 20);  // to the bottom: the input keeps 120 px
  EXPECT_EQ(Height(form, u"UifEdit"), 120);
  (void)form->PostMessage(WM_MOUSEMOVE, 0, static_cast<LPARAM>(show.top + 50) << 16);
  // The move just posted has no MK_LBUTTON, as when the release was missed. Its target near the
  // top would make the input pane tall if it were obeyed, so a height still at 120 shows it was
  // ignored.
  PumpFor(80);
  EXPECT_FALSE(chat->IsSplitterDragging());
  EXPECT_EQ(Height(form, u"UifEdit"), 120);  // the move without the button changes nothing
}

// Replays a press, a toggle and a release on the face button, picks the first emoticon and waits
// for it in the editor.
TEST_F(ChatWindowTest, EmoticonPicker_OpensOnTheFaceButtonAndPutsTheChoiceIntoTheEditor) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  // The press opens the picker; the click that follows toggles the box as the kit does.
  ISkinObjResBase* face = form->Element(u"CkbFace");
  (void)form->PostMessage(DUISM_LBUTTONDOWN, reinterpret_cast<WPARAM>(face), 0);
  // The press must be handled before the toggle below, because the toggle flips whatever state the
  // press handler left.
  PumpFor(50);
  DuiSetCheckState(face, DuiGetCheckState(face) == 1 ? 0 : 1);
  (void)form->PostMessage(DUISM_LBUTTONUP, reinterpret_cast<WPARAM>(face), 0);
  PumpFor(50);
  CSmileyForm* picker = CSmileyForm::Instance();
  ASSERT_TRUE(picker->IsWindowVisible());
  EXPECT_EQ(DuiGetCheckState(form->Element(u"CkbFace")), 1);  // the click did not undo it
  ISkinObjResBase* first = DuiGetItem(picker->List(), 0);
  ASSERT_NE(first, nullptr);
  DuiSimulateClick(DuiFindChild(first, u"Logo", true));
  // The insertion is waited for, up to 5 seconds, instead of checked at once; on a timeout the
  // editor's HTML is printed to show what did arrive.
  ASSERT_TRUE(PumpUntil([&] {
    return chat->Editor().GetContent() == 1 && chat->Editor().GetSmileyCount() == 1;
  }, 5000)) << U(chat->Editor().GetHtml());
  // Making a choice must also release the button, or it would look pressed with the picking done.
  EXPECT_EQ(DuiGetCheckState(form->Element(u"CkbFace")), 0);
  // The picker is reached through a static accessor and not through this chat, so it is destroyed
  // here to keep it out of the tests that follow.
  CSmileyForm::DestroyInstance();
}

}  // namespace

namespace {

// A picture file of exactly `size` bytes (a small PNG padded after its end).
CString PictureOfSize(const QTemporaryDir& dir, const char* name, qint64 size) {
  // The PNG is written first and then filled up with zeros. PNG readers stop at the end chunk, so
  // the file still loads as a picture while its size on disk is the one asked for.
  const QString path = dir.filePath(name);
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(Qt::red);
  image.save(path, "PNG");
  QFile file(path);
  file.open(QIODevice::Append);
  // The padding is the wanted size less what is already there, so size must be at least that of
  // the small PNG and the difference must fit an int.
  file.write(QByteArray(static_cast<int>(size - file.size()), '\0'));
  file.close();
  return Utf8ToCString(path.toStdString());
}

// The limit is 6 * 1024 * 1024 = 6291456 bytes, and a file of exactly that size already counts as
// too large.
TEST_F(ChatWindowTest, InsertPictures_BelowSixMiBGoIntoTheEditorLargerOnesAsk) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  QTemporaryDir dir;
  // One byte under the limit; the next file sits right on it, so the pair pins the comparison to
  // the byte.
  const CString small = PictureOfSize(dir, "small.png", 6291455);
  const CString large = PictureOfSize(dir, "large.png", 6291456);
  // Stands in for the file dialog and returns both files in this order. It captures by reference,
  // so it must be replaced before the paths go out of scope.
  SetChatFileDialog([&](HWND, bool) { return std::vector<CString>{small, large}; });
  // The answer is queued before the click because the box comes up while the pictures are being
  // handled. Cancel declines sending the large file as a file.
  BoxActions().push_back([](CMessageBoxForm* box) { DuiSimulateClick(box->Element(u"BtnCancel")); });
  DuiSimulateClick(form->Element(u"BtnImage"));
  ASSERT_TRUE(PumpUntil([&] {
    return chat->Editor().GetContent() == 1 && chat->Editor().GetImageCount() == 1;
  }, 8000)) << U(chat->Editor().GetHtml());
  // Two files were picked and one box came up, so the small one went in without a question.
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(U(BoxTexts()[0]), "图片文件不能超过6M，是否改用文件的方式发送？");
  // A chat that cannot send files refuses it outright and stops there.
  chat->EnableInput(0);
  // The large file now comes first, so the small one behind it shows whether handling goes on
  // after the refusal.
  SetChatFileDialog([&](HWND, bool) { return std::vector<CString>{large, small}; });
  DuiSimulateClick(form->Element(u"BtnImage"));
  // A fixed wait, since the point is that no further picture arrives and there is no event to wait
  // for.
  PumpFor(500);
  // The texts add up over the test: the question from the first half is at 0 and the refusal at 1.
  ASSERT_EQ(BoxTexts().size(), 2u);
  EXPECT_EQ(U(BoxTexts()[1]), "图片文件不能超过6M！");
  ASSERT_EQ(chat->Editor().GetContent(), 1);
  // Still the one picture from the first half.
  EXPECT_EQ(chat->Editor().GetImageCount(), 1);  // the small one after it was not taken
  // Drops the lambda while the local paths it refers to are still alive.
  SetChatFileDialog(nullptr);
}

// The name ends in .png but the content is plain text, so the extension alone must not get the
// file into the editor.
TEST_F(ChatWindowTest, InsertPictures_AFileThatIsNoPictureIsToldByName) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  QTemporaryDir dir;
  QFile junk(dir.filePath("notes.png"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("plain text, no picture");
  junk.close();
  const CString path = Utf8ToCString(dir.filePath("notes.png").toStdString());
  SetChatFileDialog([&](HWND, bool) { return std::vector<CString>{path}; });
  DuiSimulateClick(form->Element(u"BtnImage"));
  ASSERT_TRUE(PumpUntil([&] { return !BoxTexts().empty(); }, 8000));
  // The quotes enclose the bare file name, so a message that put the whole path between them would
  // fail here.
  EXPECT_NE(U(BoxTexts()[0]).find("“notes.png”"), std::string::npos) << U(BoxTexts()[0]);
  EXPECT_EQ(chat->Editor().GetImageCount(), 0);
  SetChatFileDialog(nullptr);
}

}  // namespace
