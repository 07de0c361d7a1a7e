// Cards, pictures, the user's own card, the tenant pushes and the extension-field
// catalogue, on a directory loaded by a first login.
#include <QBuffer>
#include <QImage>

#include "org/ctrl/MemberCardHook.h"
#include "session/proto/StanzaHeader.h"
#include "tests/org/ctrl/OrgCtrlFixture.h"

namespace {

// Counts its own deletions, so a test can tell that a request frees the context it was given, and
// frees it once, even on paths where the callback does not run. The counter has to outlive the
// context.
struct CountedContext : AsyContext {
  explicit CountedContext(int* deletions) : deletions(deletions) {}
  ~CountedContext() override { ++*deletions; }
  int* deletions;
};

// Receives the results of asynchronous requests. Each handler casts the untyped result without a
// check, so a delegate must be bound to the handler that fits its request. The result is copied
// for the test to look at after the call; all three handlers share one counter.
struct Callbacks {
  int calls = 0;
  VCardRequestResult cards;
  DownloadAvatarResult avatar;
  CreateTenementResult created;
  void Cards(AsyContext*, void* r) { ++calls, cards = *static_cast<VCardRequestResult*>(r); }
  void Avatar(AsyContext*, void* r) { ++calls, avatar = *static_cast<DownloadAvatarResult*>(r); }
  void Created(AsyContext*, void* r) { ++calls, created = *static_cast<CreateTenementResult*>(r); }
};

// Encodes a one-colour picture in memory. The tests choose unequal sides, such as 100 by 60, where
// they need to tell a kept size from a scaled one.
std::string PngBytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(10, 200, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// The form in which a card carries picture bytes in its BINVAL element.
std::string Base64(const std::string& bytes) {
  return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// Starts each test with the directory loaded, no request open and an empty list of sent requests,
// so that the counts in a test concern its own requests.
class CardsTest : public OrgCtrlTest {
 protected:
  void SetUp() override {
    OrgCtrlTest::SetUp();
    FirstLogin();
    // The login leaves requests of its own open. They are timed out here, or an answer meant for a
    // test's request could go to one of them. The size is read again on each pass, so a request
    // sent in reaction to a timeout is covered too.
    for (size_t i = 0; i < client->iqs.size(); ++i) {
      if (!client->iqs[i].answered) client->TimeOut(static_cast<int>(i));
    }
    // A timeout may still be on its way to the requester when the loop ends. The list is cleared
    // after the last one has arrived, because the loop addresses requests by their index in it.
    ASSERT_TRUE(WaitUntil([&] { return CProto_Org::Instance()->PendingRequests() == 0; }));
    client->iqs.clear();
  }
  // The path is joined without a separator: userDir ends with one, and the relative part must not
  // begin with one.
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(userDir + relative);
  }
  // A missing or unreadable file gives a null image of size 0 by 0, so a size check on it fails.
  QImage Picture(const std::string& relative) const {
    return QImage(QString::fromStdString(userDir + relative));
  }
  // Delivers an organisation event as if it came from the given sender. The handler gets the
  // parsed header, the element tree and the raw text, all made from the same string and all gone
  // when this returns. The event is inserted as it is and has to be well-formed XML.
  void Push(const std::string& from, const std::string& event) {
    const std::string xml = "<message type='normal' from='" + from +
                            "'><wyEvent xmlns='http://zalvo.invalid/ruv/organization'>" + event +
                            "</wyEvent></message>";
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    StanzaHeader header;
    ParseStanzaHeader(doc.RootElement(), header);
    const CString text = Utf8ToCString(xml);
    client->OnMsg.Fire(&header, doc.RootElement(), &text);
  }
  // One object for a whole test: its call count adds up over the test's requests and is not reset
  // in between.
  Callbacks callbacks;
};

// An open request holds back further ones for the same JID. An answer lifts that, and so does a
// lost connection, after which no answer can be expected.
TEST_F(CardsTest, CardHook_AsksOncePerJidUntilAnsweredOrDisconnected) {
  RequestMemberCard(u"bob@example.org");
  RequestMemberCard(u"bob@example.org");
  EXPECT_EQ(CountSent("<getVCard><user jid='bob@example.org'/></getVCard>"), 1);
  AnswerCards(Card("bob@example.org", "v2"));
  RequestMemberCard(u"bob@example.org");
  EXPECT_EQ(CountSent("<getVCard><user jid='bob@example.org'/></getVCard>"), 2);

  RequestMemberCard(u"carol@example.org");
  // Carol's first request was not answered. Without the drop the next call would send nothing and
  // the count would stay at 1.
  session->Drop();
  RequestMemberCard(u"carol@example.org");
  EXPECT_EQ(CountSent("<getVCard><user jid='carol@example.org'/></getVCard>"), 2);
}

// Lines filled together ask for their members' cards in one request, sent when the
// outermost batch ends; its answer is applied in one pass.
TEST_F(CardsTest, CardBatch_AsksOnceForAllItsCards_SentWhenTheOutermostEnds) {
  {
    MemberCardBatch lines;
    RequestMemberCard(u"bob@example.org");
    CString type;
    const unsigned char* bytes = nullptr;
    int length = 0;
    // Asking for the picture of a member whose card is not there yet also requests the card, and
    // that request joins the open batch: dave ends up between bob and carol.
    EXPECT_EQ(org->GetAvatar(u"dave@example.org", type, bytes, length), 0);
    {
      MemberCardBatch inner;
      RequestMemberCard(u"carol@example.org");
      // Bob is already waiting in the outer batch, so he is not listed a second time.
      RequestMemberCard(u"bob@example.org");
    }
    // The inner batch has ended by now, but the outer one still holds everything back.
    EXPECT_EQ(CountSent("<getVCard"), 0);
  }
  EXPECT_EQ(CountSent("<getVCard"), 1);
  // One request names the three members in the order they were first asked for.
  EXPECT_EQ(CountSent("<getVCard><user jid='bob@example.org'/><user jid='dave@example.org'/>"
                      "<user jid='carol@example.org'/></getVCard>"),
            1);
  AnswerCards(Card("bob@example.org", "v2") + Card("dave@example.org", "v2") + Card("carol@example.org", "v2"));
  EXPECT_EQ(fired.members,
            (std::vector<std::string>{"bob@example.org", "dave@example.org", "carol@example.org"}));
  // Kind goes from 0, a member known from the digest, to 1 once the full card is in.
  EXPECT_EQ(org->GetMember(u"dave@example.org")->Kind, 1);
  EXPECT_EQ(org->PendingCards(), 0u);

  // A long list goes out in requests of at most 50 cards; nothing stays pending unsent.
  {
    MemberCardBatch lines;
    for (int i = 0; i < 120; ++i) RequestMemberCard(CString::Formatted(u"m%d@example.org", i));
  }
  // 120 cards make requests of 50, 50 and 20; with the one sent before, that is 4.
  EXPECT_EQ(CountSent("<getVCard"), 4);
  EXPECT_EQ(CountSent("<user jid='m0@example.org'/>"), 1);
  EXPECT_EQ(CountSent("<user jid='m119@example.org'/>"), 1);
  EXPECT_EQ(org->PendingCards(), 120u);
}

// The call returns 0 at once, without a picture, and leaves the card request behind as its side
// effect.
TEST_F(CardsTest, GetAvatar_OfDigestMemberAsksForTheCard) {
  CString type;
  const unsigned char* bytes = nullptr;
  int length = 0;
  EXPECT_EQ(org->GetAvatar(u"dave@example.org", type, bytes, length), 0);
  EXPECT_EQ(CountSent("<getVCard><user jid='dave@example.org'/>"), 1);
}

TEST_F(CardsTest, CardAnswer_ChangedVersionNotifiesOnce) {
  std::filesystem::create_directories(userDir + "temp/HeadLogo");
  // A picture file left from the card's earlier version. The new version has to remove it, or the
  // old picture would go on being shown.
  std::ofstream(userDir + "temp/HeadLogo/bob@example.org.png") << "old";
  org->RequestVCard(u"bob@example.org", 1, MakeDelegate(&callbacks, &Callbacks::Cards), nullptr);
  AnswerCards(Card("bob@example.org", "v2", "<TITLE>经理</TITLE>"));
  EXPECT_EQ(fired.members, (std::vector<std::string>{"bob@example.org"}));
  EXPECT_FALSE(Exists("temp/HeadLogo/bob@example.org.png"));
  EXPECT_EQ(callbacks.calls, 1);
  EXPECT_EQ(callbacks.cards.Code, 0);
  ASSERT_EQ(callbacks.cards.Jids.size(), 1u);
  EXPECT_EQ(org->GetMember(u"bob@example.org")->Kind, 1);
  CString version, content;
  store->GetMember(u"bob@example.org", version, content);
  EXPECT_EQ(U8(version), "v2");
  EXPECT_NE(U8(content).find("<TITLE>经理</TITLE>"), std::string::npos);

  // The same version again: no news.
  org->RequestVCard(u"bob@example.org", 1, MakeDelegate(&callbacks, &Callbacks::Cards), nullptr);
  // The version equals the stored one, so the member signal stays away, but the caller still gets
  // its callback: calls goes to 2 while the signal count stays at 1.
  AnswerCards(Card("bob@example.org", "v2"));
  EXPECT_EQ(fired.members.size(), 1u);
  EXPECT_EQ(callbacks.calls, 2);

  // Without notify: stored, but no signal and no callback.
  org->RequestVCard(u"bob@example.org", 0, MakeDelegate(&callbacks, &Callbacks::Cards), nullptr);
  AnswerCards(Card("bob@example.org", "v3"));
  EXPECT_EQ(fired.members.size(), 1u);
  EXPECT_EQ(callbacks.calls, 2);
}

// Card answers are read on task threads and may come back in another order than they
// were asked for: an earlier request's card does not replace a later one's (an own card
// just edited would show its old name again).
TEST_F(CardsTest, CardAnswers_AnEarlierRequestsCardDoesNotReplaceALaterOnes) {
  // Unlike RequestMemberCard, RequestVCard does not hold back a second request for the same JID,
  // which gives the test two open requests to answer in reverse.
  org->RequestVCard(u"bob@example.org", 1, MakeDelegate(&callbacks, &Callbacks::Cards), nullptr);
  org->RequestVCard(u"bob@example.org", 1, MakeDelegate(&callbacks, &Callbacks::Cards), nullptr);
  std::vector<int> asked;
  // Indices are gathered in sending order, so asked[0] is the earlier request and asked[1] the
  // later one.
  for (size_t i = 0; i < client->iqs.size(); ++i) {
    if (!client->iqs[i].answered &&
        client->iqs[i].xml.find("<getVCard><user jid='bob@example.org'/>") != std::string::npos)
      asked.push_back(static_cast<int>(i));
  }
  ASSERT_EQ(asked.size(), 2u);
  CProto_Org* proto = CProto_Org::Instance();
  // Answers one request and waits until its result has been delivered. The counter is read before
  // answering, since the delivery may come at any moment after that. It also moves for a card that
  // is then dropped as outdated, so the wait works for both answers.
  auto answer = [&](int request, const std::string& users) {
    const size_t before = proto->VCardAnswersDelivered();
    client->AnswerResult(request, "<getVCard>" + users + "</getVCard>",
                         std::string("wyorganization.") + kDomain);
    return WaitUntil([&] { return proto->VCardAnswersDelivered() > before; });
  };
  ASSERT_TRUE(answer(asked[1], Card("bob@example.org", "v3", "<TITLE>new</TITLE>")))
      << "the later answer was not read";
  ASSERT_TRUE(answer(asked[0], Card("bob@example.org", "v2", "<TITLE>old</TITLE>")))
      << "the earlier answer was not read";
  EXPECT_EQ(U8(org->GetMember(u"bob@example.org")->Version()), "v3");
  EXPECT_EQ(U8(org->GetMember(u"bob@example.org")->WorkInfo->Title), "new");
  CString version, content;
  store->GetMember(u"bob@example.org", version, content);
  EXPECT_EQ(U8(version), "v3");
  // One signal, from v3. The outdated v2 changes neither the tree nor the store and announces
  // nothing.
  EXPECT_EQ(fired.members, (std::vector<std::string>{"bob@example.org"}));
  // Both callers hear back.
  EXPECT_EQ(callbacks.calls, 2);
}

// A card taken in without a word (the one asked for when the directory is in) that
// lands after a window drew the member without it and asked for it itself: the window's
// answer brings the same card, and is still news to the window.
TEST_F(CardsTest, CardAnswer_TakenInSilentlyBeforeANotifyingOne_IsStillAnnounced) {
  // Asks without notify. Eve is not in the digest, so her card is what first makes her known.
  org->RequestVCard(u"eve@example.org", 0, ResultDelegate(), nullptr);
  // The silent request does not count as pending for the hook: a second one goes out, this time
  // with notify.
  RequestMemberCard(u"eve@example.org");
  EXPECT_EQ(CountSent("<getVCard><user jid='eve@example.org'/></getVCard>"), 2);
  AnswerCards(Card("eve@example.org", "v1", "<FN>Eve 新人</FN>"));
  EXPECT_TRUE(fired.members.empty());
  ASSERT_NE(org->GetMember(u"eve@example.org"), nullptr);
  // Same version as the card just stored. A comparison of versions alone would swallow the signal,
  // and the window would keep showing the member without her card.
  AnswerCards(Card("eve@example.org", "v1", "<FN>Eve 新人</FN>"));
  EXPECT_EQ(fired.members, (std::vector<std::string>{"eve@example.org"}));
  // Announced once: the same card again is no news.
  RequestMemberCard(u"eve@example.org");
  AnswerCards(Card("eve@example.org", "v1", "<FN>Eve 新人</FN>"));
  EXPECT_EQ(fired.members.size(), 1u);
}

// The caller must hear of a failure too, or it would wait for good. The member stays as the digest
// gave it, with Kind 0.
TEST_F(CardsTest, CardAnswer_FailureStillCallsBackWithMinusOne) {
  org->RequestVCard(u"bob@example.org", 1, MakeDelegate(&callbacks, &Callbacks::Cards), nullptr);
  const size_t before = CProto_Org::Instance()->VCardAnswersDelivered();
  Fail("<getVCard");
  ASSERT_TRUE(WaitUntil([&] { return CProto_Org::Instance()->VCardAnswersDelivered() > before; }));
  EXPECT_EQ(callbacks.calls, 1);
  EXPECT_EQ(callbacks.cards.Code, -1);
  EXPECT_EQ(org->GetMember(u"bob@example.org")->Kind, 0);
}

TEST_F(CardsTest, PictureStep_BinaryStoredAddressDownloadedDigestCardIgnored) {
  const std::string png = PngBytes(8, 8);
  const std::string url = "http://files.example.org/avatar/carol.png";
  org->RequestVCards({u"bob@example.org", u"carol@example.org", u"dave@example.org"}, 0,
                     ResultDelegate(), nullptr);
  // Three cases in one answer. Bob's card has the bytes inline, so they are stored and his address
  // is not followed. Carol's has an address alone and leads to a download. Dave's has version "1",
  // the mark of a digest card, and its address is left alone.
  AnswerCards(Card("bob@example.org", "v2",
                   "<PHOTO><TYPE>image/png</TYPE><BINVAL>" + Base64(png) + "</BINVAL><EXTVAL>" +
                       url + "</EXTVAL></PHOTO>") +
              Card("carol@example.org", "v2", "<PHOTO><EXTVAL>" + url + "</EXTVAL></PHOTO>") +
              Card("dave@example.org", "1", "<PHOTO><EXTVAL>" + url + "</EXTVAL></PHOTO>"));
  CString type;
  const unsigned char* bytes = nullptr;
  int length = 0;
  ASSERT_EQ(store->GetAvatar(u"bob@example.org", type, bytes, length), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), png);
  EXPECT_EQ(U8(type), "image/png");
  // Only carol's picture is downloaded, with the thumbnail query.
  ASSERT_EQ(ft->downloads.size(), 1u);
  EXPECT_EQ(U8(ft->downloads[0].url), url + "?thumbnail=large");

  // A full card whose address did not change needs no new download.
  ft->Complete(false);
  org->RequestVCard(u"carol@example.org", 0, ResultDelegate(), nullptr);
  // The version moves from v2 to v3 but the address stays, and the address decides. This holds
  // even though the download before it ended in failure.
  AnswerCards(Card("carol@example.org", "v3", "<PHOTO><EXTVAL>" + url + "</EXTVAL></PHOTO>"));
  EXPECT_TRUE(ft->downloads.empty());
}

TEST_F(CardsTest, DownloadAvatar_SavesBothPicturesStoresAndSignals) {
  const std::string url = "http://files.example.org/avatar/bob.png";
  ft->served[url] = PngBytes(100, 60);
  int deleted = 0;
  org->DownloadAvatar(u"bob@example.org", Utf8ToCString(url),
                      MakeDelegate(&callbacks, &Callbacks::Avatar), new CountedContext(&deleted));
  ASSERT_EQ(ft->downloads.size(), 1u);
  // Noted before Complete, which takes the download off the list; the path is needed afterwards to
  // see that the temporary file is gone.
  const std::string temp = U8(ft->downloads[0].path);
  // A find from position 0 that returns 0 means "starts with": the download goes to the temporary
  // folder first and not straight to the picture's final place.
  EXPECT_EQ(temp.rfind(userDir + "temp/Imgtemp/", 0), 0u) << temp;
  EXPECT_EQ(temp.substr(temp.size() - 4), ".png");
  ft->Complete();
  EXPECT_EQ(fired.avatars, (std::vector<std::string>{"bob@example.org"}));
  EXPECT_EQ(callbacks.calls, 1);
  EXPECT_EQ(U8(callbacks.avatar.Jid), "bob@example.org");
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(std::filesystem::exists(temp));
  // The big picture keeps its 100 by 60, while the small one is always a square of kAvatarSize,
  // whatever the shape of the source.
  EXPECT_EQ(Picture("temp/HeadLogo/bob@example.org_big.png").size(), QSize(100, 60));
  EXPECT_EQ(Picture("temp/HeadLogo/bob@example.org.png").size(),
            QSize(CCtrl_Org::kAvatarSize, CCtrl_Org::kAvatarSize));
  CString version;
  // The picture's address serves as its version in the store.
  EXPECT_EQ(store->GetAvatarVersion(u"bob@example.org", version), 1);
  EXPECT_EQ(U8(version), url);
}

TEST_F(CardsTest, DownloadAvatar_UndecodableBytesAreStoredWithoutFiles) {
  const std::string url = "http://files.example.org/avatar/x";
  ft->served[url] = "not a picture";
  org->DownloadAvatar(u"bob@example.org", Utf8ToCString(url), ResultDelegate(), nullptr);
  ASSERT_EQ(ft->downloads.size(), 1u);
  const std::string temp = U8(ft->downloads[0].path);
  // The extension is taken from the address, whose last part "x" has none. The search starts at
  // the last slash, because the folders before it may contain dots.
  EXPECT_EQ(temp.find('.', temp.rfind('/')), std::string::npos) << "no extension: " << temp;
  ft->Complete();
  EXPECT_EQ(fired.avatars.size(), 1u);
  EXPECT_FALSE(Exists("temp/HeadLogo/bob@example.org_big.png"));
  // Bytes that cannot be decoded still go into the store and are still signalled; just the picture
  // files are left out.
  EXPECT_EQ(store->HasAvatar(u"bob@example.org"), 1);
}

// A failed download differs from a failed card request: no callback comes at all. The context is
// deleted nevertheless.
TEST_F(CardsTest, DownloadAvatar_FailureSignalsNothing) {
  int deleted = 0;
  org->DownloadAvatar(u"bob@example.org", u"http://files.example.org/avatar/none.png",
                      MakeDelegate(&callbacks, &Callbacks::Avatar), new CountedContext(&deleted));
  ft->Complete(false);
  EXPECT_TRUE(fired.avatars.empty());
  EXPECT_EQ(callbacks.calls, 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(store->HasAvatar(u"bob@example.org"), 0);
}

TEST_F(CardsTest, DownloadAvatar_JidThatIsNoPlainJidIsRefused) {
  const char16_t* jids[] = {
      u"../../evil@example.org", u"a/b@example.org", u"a\\b@example.org", u"", u"x@..",
      u"x@example.org/res"};
  for (const char16_t* jid : jids) {
    int deleted = 0;
    org->DownloadAvatar(jid, u"http://files.example.org/a.png", ResultDelegate(),
                        new CountedContext(&deleted));
    // A refusal still owns the context and deletes it before the call returns.
    EXPECT_EQ(deleted, 1) << U8(jid);
  }
  EXPECT_TRUE(ft->downloads.empty());
  // A card answer naming such a JID does not reach the file system either.
  org->RequestVCard(u"../x@example.org", 1, ResultDelegate(), nullptr);
  AnswerCards(Card("../x@example.org", "v1", "<PHOTO><EXTVAL>http://f/a.png</EXTVAL></PHOTO>"));
  EXPECT_TRUE(ft->downloads.empty());
}

TEST_F(CardsTest, OwnCard_WithoutPictureIsSentAndReadBack) {
  // A copy, so that the edit does not touch the member in the tree; the change has to come back
  // through the service.
  OrgMember me = *org->GetMyMember();
  me.SetNickName(u"Alice Liddell");
  org->SetVCard(me, CString());
  ASSERT_TRUE(Sent("<setVCard><vCard xmlns='vcard-temp'>"));
  EXPECT_TRUE(Sent("<NICKNAME>Alice Liddell</NICKNAME>"));
  // The answer to the sent card brings a new date, not the card itself. The card is therefore
  // asked for again, and the signal comes from that second answer.
  Answer("<setVCard", "<setVCard modificationDate='v9'/>");
  EXPECT_TRUE(Sent("<getVCard><user jid='alice@example.org'/></getVCard>"));
  AnswerCards(Card("alice@example.org", "v9"));
  EXPECT_EQ(fired.members, (std::vector<std::string>{"alice@example.org"}));
}

TEST_F(CardsTest, OwnCard_NewPictureIsUploadedFirst) {
  OrgMember me = *org->GetMyMember();
  // Inline bytes on the card together with a file path stand for a newly chosen picture.
  me.WorkInfo.Edit().PhotoBinVal = u"AAAA";
  org->SetVCard(me, u"/tmp/me.png");
  ASSERT_EQ(ft->uploads.size(), 1u);
  EXPECT_EQ(ft->uploads[0].kind, 2);
  ft->FinishUpload(-1, CString());
  EXPECT_FALSE(Sent("<setVCard"));  // a failed upload stops the card

  org->SetVCard(me, u"/tmp/me.png");
  ft->FinishUpload(0, u"http://files.example.org/me.png");
  ASSERT_TRUE(Sent("<setVCard"));
  EXPECT_TRUE(Sent("<EXTVAL>http://files.example.org/me.png</EXTVAL>"));
  // Once uploaded, the picture travels as an address and the inline bytes are emptied.
  EXPECT_TRUE(Sent("<BINVAL></BINVAL>"));
}

TEST_F(CardsTest, OwnCard_StoredPictureWithoutAddressIsUploaded) {
  const std::string png = PngBytes(4, 4);
  // Stored with bytes but no address, while the user's own card has no address either: others
  // could not fetch the picture until it is uploaded.
  store->SetAvatar(u"alice@example.org", u"image/png", CString(),
                   reinterpret_cast<const unsigned char*>(png.data()),
                   static_cast<int>(png.size()));
  org->SetVCard(*org->GetMyMember(), CString());
  ASSERT_EQ(ft->uploads.size(), 1u);
  // The upload takes a file, so the stored bytes are first written to one; it must hold them
  // unchanged.
  std::ifstream in(CStringToUtf8(ft->uploads[0].path), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, png);
  EXPECT_FALSE(Sent("<setVCard"));

  // With an address already on the card it goes at once.
  OrgMember me = *org->GetMyMember();
  me.WorkInfo.Edit().PhotoExtVal = u"http://f/me.png";
  org->SetVCard(me, CString());
  // The upload begun above has not finished, and this card does not wait for it.
  EXPECT_TRUE(Sent("<setVCard"));
}

TEST_F(CardsTest, TenantPushes_FromTheService) {
  // Sent by an ordinary user, not by the organisation service: the event has no effect, whatever
  // it says.
  Push("bob@example.org/uc", "<removeUser><tenementId>t9</tenementId></removeUser>");
  EXPECT_TRUE(fired.tenement.empty());
  EXPECT_NE(org->GetMember(u"bob@example.org"), nullptr);
  EXPECT_TRUE(session->disconnects.empty());

  Push("wyorganization.example.org",
       "<userRoleChanged><oldRole>user</oldRole><newRole>admin"
       "</newRole></userRoleChanged>");
  // A changed role ends the session with its own reason, 10, after the new role is noted. No
  // tenant signal goes with it.
  EXPECT_EQ(session->disconnects, (std::vector<int>{10}));
  EXPECT_EQ(U8(GetModule<IData_UserSession>()->GetTenementInfo().NewRole), "admin");

  Push("wyorganization.example.org",
       "<inviteUser><tenementId>t2</tenementId><tenementName>新"
       "</tenementName><adminName>adm</adminName></inviteUser>");
  // An invitation signals 0, disconnects with 8 and makes t2 the current tenant, which the removal
  // below then names.
  EXPECT_EQ(fired.tenement, (std::vector<int>{0}));
  EXPECT_EQ(session->disconnects.back(), 8);
  EXPECT_EQ(U8(GetModule<IData_UserSession>()->GetTenementInfo().Id), "t2");

  Push("wyorganization.example.org",
       "<removeUser><tenementId>t2</tenementId><tenementName>新</tenementName></removeUser>");
  EXPECT_EQ(fired.tenement, (std::vector<int>{0, 1}));
  EXPECT_EQ(session->disconnects.back(), 9);
  // Removal from the tenant also empties the directory in memory, so members found earlier are
  // gone.
  EXPECT_EQ(org->GetMember(u"bob@example.org"), nullptr);
}

TEST_F(CardsTest, XFieldCatalogue) {
  CString value;
  EXPECT_EQ(org->GetXFieldAttribute(u"vCARD.X-WY.CT_SHORT_FIXED", u"index", value), 1);
  EXPECT_EQ(U8(value), "12");
  // Attribute names are compared with case: "index" is found, "Index" is not.
  EXPECT_EQ(org->GetXFieldAttribute(u"vCARD.X-WY.CT_SHORT_FIXED", u"Index", value), 0);
  EXPECT_EQ(org->GetXFieldAttribute(u"vCARD.X-WY.NOPE", u"index", value), 0);
  XFieldAttributes list;
  ASSERT_EQ(org->GetXFieldAttributes(u"vCARD.X-WY.ENGLISHNAME", list), 1);
  // The attributes come as pairs in a fixed order; the checks below rely on that order and compare
  // the values alone.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(U8(list[0].second), "英文名");
  EXPECT_EQ(U8(list[1].second), "false");
  EXPECT_EQ(U8(list[2].second), "14");
}

TEST_F(CardsTest, CreateTenement_UpdatesThenCallsBack) {
  int deleted = 0;
  org->CreateTenement(u"新公司", MakeDelegate(&callbacks, &Callbacks::Created),
                      new CountedContext(&deleted));
  ASSERT_TRUE(Sent("<createTenement><name>新公司</name></createTenement>"));
  Answer("<createTenement", "<createTenement><id>t5</id></createTenement>");
  EXPECT_EQ(callbacks.created.Code, 0);
  // The context is gone as soon as the creation is answered, while the update that goes out with
  // it is still unanswered.
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(Sent("includeDeps='true'"));  // the update without notify
}

}  // namespace
