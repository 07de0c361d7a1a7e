// The contact card driven through the kit's messages: its fields and rows from the
// directory, one card per JID, the buttons, the frequent check box, and closing.
#include "ui/dialogs/contact/CContactsInfoForm.h"

#include <QImage>

#include "tests/ui/dialogs/contact/DirectoryFixture.h"
#include "ui/dialogs/imageview/ImageViewWindow.h"
#include "ui/dialogs/imageview/ImageViewer.h"

namespace {

// Opens contact cards for members of the fixture's directory and works them as a user would, by
// simulated clicks and keys. Open shows a card, lets the pending messages run and then looks the
// card up by its JID, which gives null once it has closed. What a button did is read from the
// fixture's recorders: chats opened, numbers dialled, changes asked of the frequent list. Since
// clicks and keys take effect through messages, a Pump comes between an action and its check.
class ContactsInfoTest : public DirectoryFixture {
 protected:
  CContactsInfoForm* Open(const CString& jid) {
    CContactsInfoForm::ShowContactsInfoForm(jid);
    Pump();
    return CContactsInfoForm::FindContactsInfoForm(jid);
  }
  // Flattens each row to label, content and tag, with "|button" added when its button is visible.
  // One comparison then covers the rows' order, texts and buttons. In these tests the tag is 1 for
  // a mail row and 0 for the others.
  static std::vector<std::string> Rows(CContactsInfoForm* card) {
    std::vector<std::string> out;
    ISkinObjResBase* list = card->Element(u"LisContactInfo");
    for (int i = 0; i < DuiGetCount(list); ++i) {
      ISkinObjResBase* item = DuiGetItem(list, i);
      const bool button = DuiIsVisible(DuiFindChild(item, u"BtnAction", true));
      out.push_back(U(DuiGetText(DuiFindChild(item, u"StaDescribe", true))) + "|" +
                    U(DuiGetText(DuiFindChild(item, u"EdtContent", true))) + "|" +
                    std::to_string(DuiGetItemTag(item)) + (button ? "|button" : ""));
    }
    return out;
  }
  // Rows count from 0 in list order, as Rows gives them.
  static ISkinObjResBase* ActionOf(CContactsInfoForm* card, int row) {
    return DuiFindChild(DuiGetItem(card->Element(u"LisContactInfo"), row), u"BtnAction", true);
  }
};

TEST_F(ContactsInfoTest, Fill_LoadedMemberGivesEveryFieldAndRow) {
  CContactsInfoForm* card = Open(kBob);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(U(DuiGetText(card->Element(u"StaName"))), "鲍勃（Bob）");
  EXPECT_EQ(U(DuiGetText(card->Element(u"StaCompany"))), "泽沃科技 测试组 测试工程师");
  EXPECT_EQ(U(DuiGetText(card->Element(u"EdtSignature"))), "专注质量");
  EXPECT_TRUE(DuiHasImage(card->Element(u"SexLogo")));
  EXPECT_TRUE(DuiHasImage(card->Element(u"LgoHead")));
  EXPECT_TRUE(DuiHasImage(card->Element(u"LgoState")));
  // The blanks inside the labels count: the two phone rows differ by one, four in the first and
  // five in the second.
  EXPECT_EQ(Rows(card), (std::vector<std::string>{
                            "Zalvo|8002|0|button", "手    机|13800000002|0|button",
                            "短    号|6002|0|button", "电    话|010-1|0|button",
                            "电     话|010-2|0|button", "邮    箱|bob@corp.example|1|button"}));
  // A card without rows is 252 high and each row adds 42: 252 + 6 * 42 = 504.
  EXPECT_EQ(card->GetWindowRect().Height(), 252 + 6 * 42);
  EXPECT_EQ(U(card->GetWindowText()), "联系人名片");
  EXPECT_EQ(DuiGetCheckState(card->Element(u"CkbSetTopContacts")), 0);
}

TEST_F(ContactsInfoTest, Fill_UnknownJidGivesANameAndNothingElse) {
  CContactsInfoForm* card = Open(u"stranger@x");
  ASSERT_NE(card, nullptr);
  // With no member to take a name from, the part of the JID before the @ stands in.
  EXPECT_EQ(U(DuiGetText(card->Element(u"StaName"))), "stranger");
  // The blank that follows the company's name stays even when there is no name.
  EXPECT_EQ(U(DuiGetText(card->Element(u"StaCompany"))), " ");
  EXPECT_EQ(U(DuiGetText(card->Element(u"EdtSignature"))), "");
  EXPECT_FALSE(DuiHasImage(card->Element(u"SexLogo")));
  EXPECT_TRUE(Rows(card).empty());
  EXPECT_EQ(card->GetWindowRect().Height(), 252);
  // The chat button works for a JID the directory doesn't know, and opening the chat closes the
  // card.
  DuiSimulateClick(card->Element(u"BtnConversation"));
  Pump();
  EXPECT_EQ(chats, (std::vector<std::string>{"stranger@x"}));
  EXPECT_EQ(CContactsInfoForm::FindContactsInfoForm(u"stranger@x"), nullptr);  // closed
}

TEST_F(ContactsInfoTest, Fill_WithoutVoiceGatewayOnlyTheExtensionAndMailKeepButtons) {
  // Set before the card opens, so that its first fill already sees it.
  GetModule<IData_UserSession>()->GetTenementInfo().IsVoiceGatewayEnabled = 0;
  CContactsInfoForm* card = Open(kBob);
  ASSERT_NE(card, nullptr);
  // The four rows without a button are still listed, so a row's index doesn't depend on the
  // gateway.
  EXPECT_EQ(Rows(card), (std::vector<std::string>{
                            "Zalvo|8002|0|button", "手    机|13800000002|0", "短    号|6002|0",
                            "电    话|010-1|0", "电     话|010-2|0", "邮    箱|bob@corp.example|1|button"}));
}

TEST_F(ContactsInfoTest, MemberUpdate_RefillsAndTheHeightFollowsTheRows) {
  OrgMember mail = Person(u"carol@x", u"卡罗尔", u"2");
  mail.WorkInfo.Edit().Emails = {{kEmailWork, u"carol@corp.example"}};
  Org().Tree().AddMember(mail);
  CContactsInfoForm* card = Open(u"carol@x");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(Rows(card), (std::vector<std::string>{"邮    箱|carol@corp.example|1|button"}));
  EXPECT_EQ(card->GetWindowRect().Height(), 294);
  EXPECT_EQ(U(DuiGetText(card->Element(u"StaName"))), "卡罗尔");  // no empty brackets
  EXPECT_EQ(U(DuiGetText(card->Element(u"StaCompany"))), "泽沃科技 ");  // no trailing title blank
  // This is the tree's own member, changed in place; the call to FillContactInfo below brings the
  // change to the open card.
  OrgMember* stored = Org().Tree().GetMember(u"carol@x");
  stored->SetTels({{kTelWorkVoice, u"010-3"}});
  CContactsInfoForm::FillContactInfo(card);
  // The new phone row comes before the mail row though it was added later, and the old rows are
  // replaced, not doubled.
  EXPECT_EQ(Rows(card), (std::vector<std::string>{"电    话|010-3|0|button",
                                                  "邮    箱|carol@corp.example|1|button"}));
  EXPECT_EQ(card->GetWindowRect().Height(), 252 + 2 * 42);
}

TEST_F(ContactsInfoTest, Buttons_DialTheRowsNumberAndMailNeverDials) {
  CContactsInfoForm* card = Open(kBob);
  ASSERT_NE(card, nullptr);
  // Row 1 is the mobile number and row 5 the mail address, in the order the fill test checks.
  DuiSimulateClick(ActionOf(card, 1));
  Pump();
  EXPECT_EQ(CallRecorder::Instance()->dialled, (std::vector<std::string>{"13800000002"}));
  // The mail row goes to the desktop's mail program; with none to be found the user
  // is told, and nothing is dialled.
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", home.path().toUtf8());
  DuiSimulateClick(ActionOf(card, 5));
  Pump();
  // Put back only after the Pump, so that the click is handled under the changed PATH. The
  // variable belongs to the whole process and would reach the later tests.
  qputenv("PATH", path);
  // Still the one number from the first click.
  EXPECT_EQ(CallRecorder::Instance()->dialled.size(), 1u);
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_NE(BoxTexts()[0].find("邮件"), std::string::npos) << BoxTexts()[0];
}

TEST_F(ContactsInfoTest, OneCardPerJid_FrequentBoxAndClosing) {
  // Filled before the card opens, as the check box is expected ticked from the start.
  FrequentList::Instance()->items = {{kBob, u"鲍勃", kTopContact}};
  CContactsInfoForm* card = Open(kBob);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(DuiGetCheckState(card->Element(u"CkbSetTopContacts")), 1);
  card->ShowWindow(SW_MINIMIZE);
  // Asking again for a JID whose card is open gives the same window, brought back from its
  // minimised state, and makes no second card.
  EXPECT_EQ(CContactsInfoForm::ShowContactsInfoForm(kBob), card->GetSafeHwnd());
  EXPECT_FALSE(card->IsIconic());
  EXPECT_EQ(CContactsInfoForm::Cards().size(), 1u);
  // The box starts ticked, so the first click asks for removal (-c) and the second for adding
  // (+c).
  DuiSimulateClick(card->Element(u"CkbSetTopContacts"));
  Pump();
  DuiSimulateClick(card->Element(u"CkbSetTopContacts"));
  Pump();
  EXPECT_EQ(FrequentList::Instance()->asked, (std::vector<std::string>{"-c bob@x", "+c bob@x"}));
  // Enter is 发消息: the chat opens and the card goes; Escape closes.
  DuiSimulateKey(card->GetSafeHwnd(), VK_RETURN);
  Pump();
  EXPECT_EQ(chats, std::vector<std::string>{"bob@x"});
  EXPECT_EQ(CContactsInfoForm::FindContactsInfoForm(kBob), nullptr);
  // The card closed with the chat, so Escape needs a new one.
  card = Open(kBob);
  ASSERT_NE(card, nullptr);
  DuiSimulateKey(card->GetSafeHwnd(), VK_ESCAPE);
  Pump();
  EXPECT_EQ(CContactsInfoForm::FindContactsInfoForm(kBob), nullptr);
  // Logging out closes every card.
  Open(kBob);
  Open(u"stranger@x");
  // Two cards must be standing before the logout, or the empty list after it would prove little.
  EXPECT_EQ(CContactsInfoForm::Cards().size(), 2u);
  FakeUserSession::Instance()->OnLogout.Fire(0);
  Pump();
  EXPECT_TRUE(CContactsInfoForm::Cards().empty());
}

TEST_F(ContactsInfoTest, Screenshot_CardOfAColleague) {
  CContactsInfoForm* card = Open(kBob);
  ASSERT_NE(card, nullptr);
  Pump(20);
  const std::string path = Shot("contact_card");
  ASSERT_TRUE(DuiSaveWindowPicture(card->GetSafeHwnd(), Utf8ToCString(path)));
  QImage image(QString::fromStdString(path));
  EXPECT_EQ(image.height(), 252 + 6 * 42);
  EXPECT_GT(Colours(path), 8u);
  // Each row's button shows its picture: a white handset or letter on its plate, never
  // a plain shape.
  const RECT window = card->GetWindowRect();
  int buttons = 0;
  for (int row = 0; row < DuiGetCount(card->Element(u"LisContactInfo")); ++row) {
    ISkinObjResBase* action = ActionOf(card, row);
    // A hidden button has no picture to check; the count after the loop makes sure that none of
    // the six was skipped.
    if (!DuiIsVisible(action)) continue;
    const RECT r = DuiGetScreenRect(action);
    // The saved picture starts at the window's corner, so the button's screen position is taken
    // relative to it.
    const QImage button =
        image.copy(r.left - window.left, r.top - window.top, r.Width(), r.Height());
    int white = 0;
    for (int y = 0; y < button.height(); ++y)
      for (int x = 0; x < button.width(); ++x) {
        const QRgb p = button.pixel(x, y);
        // Near white is enough, as the smoothed edges of a glyph are not pure white.
        if (qRed(p) > 235 && qGreen(p) > 235 && qBlue(p) > 235) ++white;
      }
    // The glyph sits inside: the plate's surroundings are the row's own white.
    const QImage inner = button.copy(button.width() / 4, button.height() / 4, button.width() / 2,
                                     button.height() / 2);
    int innerWhite = 0;
    for (int y = 0; y < inner.height(); ++y)
      for (int x = 0; x < inner.width(); ++x) {
        const QRgb p = inner.pixel(x, y);
        if (qRed(p) > 235 && qGreen(p) > 235 && qBlue(p) > 235) ++innerWhite;
      }
    // More than a twelfth of the middle must be white: in a middle of 12 x 12, which is 144
    // pixels, at least 13. The count over the whole button only goes into the message, since the
    // row's white around the plate would pass for a glyph.
    EXPECT_GT(innerWhite, inner.width() * inner.height() / 12)
        << "row " << row << ": the button's middle shows no glyph (" << white
        << " white pixels in all)";
    ++buttons;
  }
  EXPECT_EQ(buttons, 6);
}

}  // namespace

namespace {

// The large head picture opens in the program's own viewer.
TEST_F(ContactsInfoTest, LargeHead_OpensInTheOwnViewer) {
  CContactsInfoForm* card = Open(kBob);
  ASSERT_NE(card, nullptr);
  // The picture has to be in place, under the contact's JID, before OpenLargeHead is called; the
  // viewer's path is then compared with this very file.
  const QString file = home.filePath(QString("alice#x/temp/HeadLogo/%1_big.png").arg(QString::fromStdString(U(kBob))));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(file, "PNG"));
  EXPECT_TRUE(card->OpenLargeHead());
  ASSERT_NE(CurrentImageViewer(), nullptr);
  EXPECT_EQ(U(CurrentImageViewer()->Path()), file.toStdString());
  CloseImageViewer();
  // Widgets deleted later go only when this event is delivered, and no event loop is running here
  // to do it, so it is sent by hand before the test ends.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
