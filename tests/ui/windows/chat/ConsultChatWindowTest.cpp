// The consult and public-account windows over the real IM, presence and public-account
// controllers on a scripted connection: the visitor card of a visitor the directory
// does not know (name and client rows only), the client row by the visitor's
// resources, copying a card row, the card folded away by the files tab, and the
// public-account window's input following the account's record.
#include <tinyxml.h>

#include "ChatWindowFixture.h"
#include "org/publicaccount/CCtrl_PublicAccount.h"
#include "org/publicaccount/CProto_PublicAccount.h"
#include "org/subscribe/CCtrl_Subscribe.h"
#include "org/subscribe/CProto_Subscribe.h"
#include "session/proto/StanzaHeader.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/windows/chat/ConsultChatForm.h"
#include "ui/windows/chat/PublicChatForm.h"

namespace {

// Account() and the deletion push spell this address out literally, so a change here has to be
// made there too, or the pushes would describe a different account from the one the windows are
// opened for.
constexpr char16_t kAccount[] = u"help@wypublic.example.test";
constexpr char16_t kVisitor[] = u"visitor@example.test";
const std::string kPublicNs = "http://zalvo.invalid/ruv/public";

// The tests drive the windows from the connection end: Presence and PublicPush fire the client's
// signals, and the assertions then read what the forms show. The forms' signals and both agents
// are set up per test, on top of the base fixture.
class ConsultChatWindowTest : public ChatWindowTest {
 protected:
  void RegisterMoreModules() override {
    RegisterModule<ICtrl_Subscribe, CCtrl_Subscribe>();
    RegisterModule<IProto_Subscribe, CProto_Subscribe>();
    RegisterModule<ICtrl_PublicAccount, CCtrl_PublicAccount>();
    RegisterModule<IProto_PublicAccount, CProto_PublicAccount>();
  }
  void SetUp() override {
    ChatWindowTest::SetUp();
    session->OnDataPrepared.Fire(0, 1);  // presence changes are reported from now on
    CChatFormBase::InstallSidePanelHook();
    OrgAgent::Instance();
    SubscribeAgent::Instance();
    CConsultChatForm::ConnectSignals();
  }
  // Takes things down in reverse: the forms' signals are disconnected while both agents still
  // exist, and the base fixture goes last because SetUp started it first.
  void TearDown() override {
    CConsultChatForm::DisconnectSignals();
    OrgAgent::DestroyInstance();
    SubscribeAgent::DestroyInstance();
    // A global outlives the fixture, so without this reset the next test would inherit the panel
    // hook.
    g_ChatSidePanel = nullptr;
    ChatWindowTest::TearDown();
  }

  // The arguments are fired by address and status is a local, so a receiver may use them during
  // the call but must copy what it wants to keep.
  void Presence(const CString& jid, const CString& resource, uint8_t show) {
    const CString status;
    client->OnPresence.Fire(&jid, &resource, show, &status);
  }
  // A push of the public-account service.
  void PublicPush(const std::string& event) {
    // The event is pasted in unescaped, so callers must pass well-formed XML.
    const std::string xml = "<message type='normal' from='wypublic.example.test' to='alice@example.test/uc'>"
                            "<wyEvent xmlns='" + kPublicNs + "'>" + event + "</wyEvent></message>";
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    StanzaHeader header;
    ParseStanzaHeader(doc.RootElement(), header);
    const CString text = Utf8ToCString(xml);
    // The element belongs to doc, and header and text are locals as well; none of the three
    // pointers is valid once this function returns.
    client->OnMsg.Fire(&header, doc.RootElement(), &text);
  }
  // The description also goes in unescaped. The interactive flag becomes the text true or false in
  // isInteractive, the field the public-account test flips between its create and update pushes.
  static std::string Account(bool interactive, const std::string& description) {
    return "<publicAccount jid='help@wypublic.example.test'><name>Help desk</name><icon/>"
           "<description>" + description + "</description><type>company</type><isInteractive>" +
           (interactive ? "true" : "false") +
           "</isInteractive><isPresenceEnabled>false</isPresenceEnabled>"
           "<creationDate>2026-01-01T00:00:00.000Z</creationDate>"
           "<modificationDate>2026-01-02T00:00:00.000Z</modificationDate></publicAccount>";
  }
  // Reads the card as drawn, in list order, so comparing the result with a vector checks the order
  // of the rows as well as their text.
  static std::vector<CString> Rows(CConsultChatForm* form) {
    std::vector<CString> out;
    ISkinObjResBase* list = form->Element(u"LisUser");
    for (int i = 0; i < DuiGetCount(list); ++i)
      out.push_back(DuiGetText(DuiFindChild(DuiGetItem(list, i), u"StaUser", true)));
    return out;
  }
};

TEST_F(ConsultChatWindowTest, CardRows_ForAVisitorTheDirectoryDoesNotKnow_NameAndClientOnly) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char16_t*, uint8_t>> resources;  // resource, show (5 unavailable)
    const char16_t* client;                                      // nullptr: no row
  };
  // In the iOS case that resource arrives second of three, so neither "first one wins" nor "last
  // one wins" would pass. The first and last cases differ in the record: no presence at all gives
  // no client row, while a resource with show 5 leaves a record and gives the offline row.
  const Case cases[] = {
      {"no presence record", {}, nullptr},
      {"mobile only", {{u"DU_Vuvora", 1}}, u"Android"},
      {"desktop only", {{u"uc", 1}}, u"Windows"},
      {"iOS before the others", {{u"uc", 1}, {u"zv_iOS", 1}, {u"DU_Vuvora", 1}}, u"iOS"},
      {"a record but nothing online", {{u"uc", 5}}, u"离线"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new visitor per case, v0 to v4, keeps the presence fired for one case from counting in the
    // next.
    const CString visitor = CString::Formatted(u"v%d@example.test", n++);
    for (const auto& [resource, show] : c.resources) Presence(visitor, resource, show);
    std::vector<CString> want = {CString(u"名称：") + visitor.Left(visitor.Find(u'@'))};
    if (c.client) want.push_back(CString(u"客户端：") + c.client);
    EXPECT_EQ(CConsultChatForm::CardRows(visitor), want) << c.name;
  }
}

TEST_F(ConsultChatWindowTest, ConsultWindow_ShowsTheCard_RowsCopyable_FoldedByTheFilesTab) {
  // Fired before the window opens, so the first drawing of the card already has a client row.
  Presence(kVisitor, u"DU_Vuvora", 1);
  // A consult chat is keyed by account and visitor joined with a tilde; VisitorJid gives back the
  // part after it.
  const CString consult = CString(kAccount) + u"~" + kVisitor;
  CConsultChatForm* form = CConsultChatForm::ShowConsultChatForm(consult);
  ASSERT_TRUE(PumpUntil([&] { return form->Module()->IsReadyState() == 1; }));
  EXPECT_EQ(CConsultChatForm::FindConsultChatForm(consult), form);
  EXPECT_EQ(form->VisitorJid(), kVisitor);
  EXPECT_EQ(Rows(form), (std::vector<CString>{u"名称：visitor", u"客户端：Android"}));
  EXPECT_EQ(form->Module()->Features(), 7);
  EXPECT_EQ(form->Module()->InputEnabled(), 1);
  EXPECT_EQ(form->IsExpanded(), 1);
  EXPECT_TRUE(DuiIsVisible(form->Element(u"LisUser")));
  EXPECT_FALSE(DuiIsEnabled(form->Element(u"BtnCall")));

  // A presence change rebuilds the card.
  Presence(kVisitor, u"DU_Vuvora", 5);
  // Read without pumping messages, so the rebuild has to be finished by the time Fire returns.
  EXPECT_EQ(Rows(form), (std::vector<CString>{u"名称：visitor", u"客户端：离线"}));

  // A row clicked becomes a selectable edit box; the focus leaving turns it back.
  ISkinObjResBase* row = DuiGetItem(form->Element(u"LisUser"), 0);
  ISkinObjResBase* text = DuiFindChild(row, u"StaUser", true);
  ISkinObjResBase* edit = DuiFindChild(row, u"EdtUser", true);
  DuiSimulateClick(text);
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(edit); }, 3000));
  EXPECT_FALSE(DuiIsVisible(text));
  EXPECT_EQ(DuiGetCaption(edit), u"名称：visitor");
  DuiSimulateFocus(edit, false);
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(text); }, 3000));
  EXPECT_FALSE(DuiIsVisible(edit));

  // The files tab takes the content and folds the card away; all messages bring it back.
  DuiSimulateClick(form->Module()->Element(u"RdbFile"));
  // Two separate states govern the card: IsHiddenByChat follows the tab, IsExpanded follows the
  // check box. The list can reappear on the way back because IsExpanded was still 1.
  ASSERT_TRUE(PumpUntil([&] { return form->IsHiddenByChat() == 1; }, 3000));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"LisUser")));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"CkbLisUserCtrl")));
  DuiSimulateClick(form->Module()->Element(u"RdbAll"));
  ASSERT_TRUE(PumpUntil([&] { return form->IsHiddenByChat() == 0; }, 3000));
  EXPECT_TRUE(DuiIsVisible(form->Element(u"LisUser")));
  // The user's own choice: closed by the check box.
  DuiSimulateClick(form->Element(u"CkbLisUserCtrl"));
  ASSERT_TRUE(PumpUntil([&] { return form->IsExpanded() == 0; }, 3000));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"LisUser")));
}

TEST_F(ConsultChatWindowTest, PublicWindow_InputFollowsTheAccountRecord) {
  // The account record must exist before the window opens, since the name, description and input
  // state checked below come from it.
  PublicPush("<createPublicAccount>" + Account(true, "desk") + "</createPublicAccount>");
  CPublicChatForm* form = CPublicChatForm::ShowPublicChatForm(kAccount);
  ASSERT_TRUE(PumpUntil([&] { return form->Module()->IsReadyState() == 1; }));
  CChatModule_IM* chat = form->Module();
  EXPECT_EQ(DuiGetText(form->Element(u"BtnName")), u"Help desk");
  EXPECT_FALSE(DuiIsEnabled(form->Element(u"BtnName")));
  EXPECT_EQ(DuiGetText(form->Element(u"StaDescribe")), u"desk");
  EXPECT_EQ(chat->InputEnabled(), 1);
  EXPECT_EQ(chat->Features(), 7);
  EXPECT_TRUE(DuiIsEnabled(chat->Element(u"BtnSend")));
  EXPECT_TRUE(DuiIsVisible(chat->Element(u"StaMove")));

  // No longer interactive: no input pane, nothing to send, closing never asks.
  PublicPush("<updatePublicAccount>" + Account(false, "desk") + "</updatePublicAccount>");
  // The checks that follow do not wait again, so the rest of the switch must be in place once
  // InputEnabled reads 0.
  ASSERT_TRUE(PumpUntil([&] { return chat->InputEnabled() == 0; }, 3000));
  EXPECT_EQ(chat->Features(), 0);
  EXPECT_EQ(chat->Viewer().GetDropMask(), 0);
  EXPECT_EQ(chat->Editor().GetAcceptMask(), 0);
  EXPECT_FALSE(DuiIsEnabled(chat->Element(u"BtnSend")));
  EXPECT_FALSE(DuiIsEnabled(chat->Element(u"CkbSound")));
  EXPECT_FALSE(DuiIsVisible(chat->Element(u"StaMove")));
  EXPECT_EQ(DuiGetRect(chat->Element(u"UifEdit")).Height(), CPublicChatForm::kNoInputHeight);
  EXPECT_EQ(chat->ConfirmClose(), 0);
  // The files tab and back: still no input pane.
  DuiSimulateClick(chat->Element(u"RdbFile"));
  ASSERT_TRUE(PumpUntil([&] { return chat->Tab() == kTabFiles; }, 3000));
  DuiSimulateClick(chat->Element(u"RdbAll"));
  ASSERT_TRUE(PumpUntil([&] { return chat->Tab() == kTabAll; }, 3000));
  // Returning to this tab normally brings the input back, so the values are checked again; 7 here
  // would mean the tab switch had overridden the account's record.
  EXPECT_EQ(chat->Features(), 0);
  EXPECT_EQ(chat->Editor().GetAcceptMask(), 0);
  EXPECT_EQ(DuiGetRect(chat->Element(u"UifEdit")).Height(), CPublicChatForm::kNoInputHeight);

  // Deleted: an empty name and a read-only chat.
  PublicPush("<delPublicAccount><publicAccount jid='help@wypublic.example.test'/></delPublicAccount>");
  // The wait is on the name because InputEnabled is already 0 from the update and could not show
  // that the deletion had arrived.
  ASSERT_TRUE(PumpUntil([&] { return DuiGetText(form->Element(u"BtnName")).IsEmpty(); }, 3000));
  EXPECT_EQ(chat->InputEnabled(), 0);
}

}  // namespace
