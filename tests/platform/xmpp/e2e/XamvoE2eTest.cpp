// The component against a real Prosody (tools/devserver) on loopback.
#include <arpa/inet.h>
#include <gloox/gloox.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/xmpp/Xamvo.h"
#include "platform/xmpp/XamvoConnection.h"
#include "platform/xmpp/XamvoStreamGuard.h"
#include "tests/platform/xmpp/XamvoProbe.h"
#include "tests/support/DevServer.h"
#include "tests/support/WaitUntil.h"

namespace {

const char kFileNs[] = "http://zalvo.dev/ruv/client/onlineFile";

// Must agree with the passwords some tests write out: "alice" gives "alice123".
std::string Password(const std::string& user) { return user + "123"; }

// Options for the suite's shared server and for the servers single tests start. The HTTP port is
// left free because such servers run side by side, as in the TLS test, which has two at once.
DevServerOptions ServerOptions(const std::string& tls = "on") {
  DevServerOptions options;
  for (const char* name : {"alice", "bob", "carol"}) {
    DevServerUser user;
    user.name = name;
    user.password = Password(name);
    options.users.push_back(user);
  }
  options.tls = tls;
  options.fixedHttpPort = false;
  return options;
}

std::string Jid(const DevServer& server, const std::string& user) {
  return server.UserJid(user) + "/uc";
}

// One server is started for the whole suite and shared by its tests, while each test makes its own
// probes under fresh handles. A test that stalls or reconfigures a server therefore starts another
// one, so that the tests after it still find this one working.
class XamvoE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new DevServer(ServerOptions()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // The TLS options are process-wide and some tests change them, for example to trust another
    // server's certificate, so they are set again before each test.
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server_->CertFile().c_str(), nullptr);
  }

  // A logged-in listener for user (handles are unique per test).
  std::unique_ptr<XamvoProbe> LoggedIn(const std::string& user) {
    auto probe = std::make_unique<XamvoProbe>(nextHandle_++);
    std::string jid =
        probe->Login(Jid(*server_, user), server_->Host(), Password(user), server_->C2sPort());
    // Only an EXPECT, since a function that returns a value cannot use ASSERT: after a failed
    // login the probe is still returned, and the test goes on to fail at its later steps too.
    EXPECT_EQ(jid, Jid(*server_, user));
    return probe;
  }

  // Takes an attribute's value by plain text search, without parsing: the first match anywhere in
  // the text counts, so a child's attribute is found when the root lacks it. The leading space
  // keeps "id" from matching the end of a longer name. Only single quotes are recognised. In `<iq
  // id='7'/>` the match is at 3, the value starts at 3 + 2 + 3 = 8 and runs to the next quote. A
  // missing attribute gives an empty string.
  static std::string Attr(const std::string& xml, const std::string& name) {
    auto pos = xml.find(" " + name + "='");
    if (pos == std::string::npos) return {};
    pos += name.size() + 3;
    return xml.substr(pos, xml.find('\'', pos) - pos);
  }

  static DevServer* server_;
  static int nextHandle_;
};

DevServer* XamvoE2eTest::server_ = nullptr;
// Counts up from 1 across the tests of the suite. The tests outside this fixture use fixed handles
// from 900 on in the same process, so the two ranges must stay apart.
int XamvoE2eTest::nextHandle_ = 1;

TEST_F(XamvoE2eTest, Login_ConnectsWithResourceUcAndReportsOnItsOwnThread) {
  XamvoProbe alice(nextHandle_++);
  // The thread's start is reported before any login: creating the listener is enough to start it.
  ASSERT_TRUE(alice.WaitFor([&] { return alice.threadStarts == 1; }));
  EXPECT_EQ(alice.Login(Jid(*server_, "alice"), server_->Host(), "alice123", server_->C2sPort()),
            "alice@" + server_->Domain() + "/uc");
  // The probe's fields are filled on the listener's thread, so the test reads them under the
  // probe's mutex.
  std::lock_guard<std::mutex> lock(alice.mutex());
  EXPECT_NE(alice.callbackThread, QThread::currentThread());
  EXPECT_FALSE(alice.wrongThread) << "every callback comes on the listener's thread";
  EXPECT_NE(std::find(alice.progress.begin(), alice.progress.end(), gloox::StreamEventEncryption),
            alice.progress.end())
      << "the server offers STARTTLS, so it is used";
  ASSERT_NE(alice.window, nullptr);
  EXPECT_EQ(alice.window->thread(), alice.callbackThread);
}

// One login that must fail, with the code that the disconnection callback must bring.
struct FailedLogin {
  const char* name;
  std::string password;
  int port;  // 0: the server's
  int code;
};

TEST_F(XamvoE2eTest, Login_FailuresGiveGlooxConnectionErrors) {
  const FailedLogin cases[] = {
      {"wrong password", "nope", 0, gloox::ConnAuthenticationFailed},
      {"closed port", "alice123", 1, gloox::ConnConnectionRefused},
  };
  for (const FailedLogin& c : cases) {
    XamvoProbe alice(nextHandle_++);
    // A failed login gives an empty JID; the reason comes only through the disconnection callback.
    EXPECT_EQ(alice.Login(Jid(*server_, "alice"), server_->Host(), c.password,
                          c.port ? c.port : server_->C2sPort()),
              "")
        << c.name;
    std::lock_guard<std::mutex> lock(alice.mutex());
    // The whole list is compared, so a second disconnection callback for the same failure would
    // fail the test as well.
    EXPECT_EQ(alice.disconnected, std::vector<int>{c.code}) << c.name;
  }
}

TEST_F(XamvoE2eTest, Login_RefusesBadArgumentsAndASecondLogin) {
  XamvoProbe alice(nextHandle_++);
  // Each of these is refused by the call itself with 0. They come before the real login on
  // purpose: its success shows that a refused call leaves the listener able to log in.
  EXPECT_EQ(Xamvo_Login(alice.handle(), "", server_->Host().c_str(), "x", server_->C2sPort()), 0);
  EXPECT_EQ(Xamvo_Login(alice.handle(), "@/", server_->Host().c_str(), "x", server_->C2sPort()), 0);
  EXPECT_EQ(Xamvo_Login(alice.handle(), "a@b/uc", "", "x", server_->C2sPort()), 0);
  EXPECT_EQ(Xamvo_Login(12345, "a@b/uc", "b", "x", 5222), 0) << "unknown handle";
  ASSERT_FALSE(
      alice.Login(Jid(*server_, "alice"), server_->Host(), "alice123", server_->C2sPort()).empty());
  // The arguments are the same as in the login that just worked, so the 0 can only come from the
  // listener being logged in already.
  EXPECT_EQ(Xamvo_Login(alice.handle(), Jid(*server_, "alice").c_str(), server_->Host().c_str(),
                        "alice123", server_->C2sPort()),
            0);
}

TEST_F(XamvoE2eTest, Logout_GivesUserDisconnectedAndAllowsANewLogin) {
  auto alice = LoggedIn("alice");
  EXPECT_EQ(Xamvo_Logout(alice->handle()), 1);
  // Logout only starts the closing; its end is reported by the callback. The checks after this
  // point rely on that callback having come.
  ASSERT_TRUE(alice->WaitFor([&] { return alice->disconnected.size() == 1; }));
  EXPECT_EQ(alice->disconnected[0], gloox::ConnUserDisconnected);
  // A logout of one's own is no stream error, so the code stays at its undefined value.
  EXPECT_EQ(Xamvo_GetStreamError(alice->handle()), gloox::StreamErrorUndefined);
  EXPECT_EQ(Xamvo_Logout(alice->handle()), 0) << "nothing left to close";
  EXPECT_EQ(Xamvo_SendXml(alice->handle(), "<presence/>"), 0) << "not connected";
  // The same handle logs in again, so a logout must leave the listener and its thread usable.
  EXPECT_EQ(alice->Login(Jid(*server_, "alice"), server_->Host(), "alice123", server_->C2sPort()),
            Jid(*server_, "alice"));
}

TEST_F(XamvoE2eTest, SendXml_MessageReachesTheOtherClientWithItsExtensions) {
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  // The stanza names no sender, so the from checked below was added on its way. The body mixes an
  // escaped ampersand with UTF-8 text outside ASCII, to show that neither is changed or escaped
  // twice.
  std::string stanza = "<message type='chat' id='m1' to='" + Jid(*server_, "bob") +
                       "'><body>hi &amp; \xe4\xbd\xa0\xe5\xa5\xbd</body><wyEvent "
                       "xmlns='http://zalvo.dev/ruv/wyim'><p>x</p></wyEvent></message>";
  EXPECT_EQ(Xamvo_SendXml(alice->handle(), stanza.c_str()), 1);
  ASSERT_TRUE(bob->WaitFor([&] { return bob->messages.size() == 1; }));
  const std::string& got = bob->messages[0];
  EXPECT_EQ(bob->messageSenders[0], Jid(*server_, "alice"));
  EXPECT_EQ(Attr(got, "from"), Jid(*server_, "alice"));
  // The extension must come through with its namespace and nested child intact, not just its text.
  EXPECT_NE(got.find("<wyEvent xmlns='http://zalvo.dev/ruv/wyim'><p>x</p></wyEvent>"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("hi &amp; \xe4\xbd\xa0\xe5\xa5\xbd"), std::string::npos) << got;
}

// Every kind of message a hostile peer or server may send reaches the listener as it came,
// in order, and the connection goes on: all types, no body, two bodies, nested bodies, a
// forwarded copy, a room's history, a receipt, a spoofed sender, both quotes, 100 000
// characters.
TEST_F(XamvoE2eTest, Messages_OfEveryKindReachTheListenerInOrder) {
  auto alice = LoggedIn("alice");
  const std::string bob = Jid(*server_, "bob");
  const std::string to = Jid(*server_, "alice");
  const std::string big(100000, 'x');
  const std::vector<std::string> stanzas = {
      "<message type='chat' id='k0' from='" + bob + "'><body>chat</body></message>",
      "<message type='groupchat' id='k1' from='room@conf.x/bob'><body>room</body><delay "
      "xmlns='urn:xmpp:delay' stamp='2026-01-01T00:00:00Z'/></message>",
      "<message type='headline' id='k2' from='" + bob + "'><body>head</body></message>",
      "<message type='normal' id='k3' from='" + bob + "'><body>normal</body></message>",
      "<message type='error' id='k4' from='" + bob + "'><error type='cancel'><item-not-found "
      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>",
      "<message id='k5' from='" + bob + "'/>",
      "<message id='k6' from='" + bob + "'><body>one</body><body>two</body></message>",
      "<message id='k7' from='" + bob + "'><body><body>inner</body></body></message>",
      "<message id='k8' from='" + bob + "'><received xmlns='urn:xmpp:receipts' id='m1'/></message>",
      "<message id='k9' from='" + to + "'><sent xmlns='urn:xmpp:carbons:2'><forwarded "
      "xmlns='urn:xmpp:forward:0'><message type='chat' from='eve@x/y' to='" + bob +
      "'><body>forged</body></message></forwarded></sent></message>",
      "<message type='chat' id='k10' from='ceo@" + std::string("elsewhere.test") +
      "/uc' to='" + to + "'><body>a &apos;quoted&apos; \"text\" &amp; &lt;b&gt;</body></message>",
      "<message type='chat' id=\"k11\" from=\"" + bob + "\"><body>" + big + "</body></message>",
  };
  // The stanzas are pushed by the server straight to alice's session, which lets the test choose
  // senders and shapes that another logged-in client could not send.
  for (const std::string& stanza : stanzas) ASSERT_GT(server_->Push(to, stanza), 0) << stanza;
  // Allows 30 s because the last stanza alone holds 100 000 characters. The count must be exact:
  // an extra message fails the test as a lost one does.
  ASSERT_TRUE(alice->WaitFor([&] { return alice->messages.size() == stanzas.size(); },
                             std::chrono::seconds(30)))
      << alice->messages.size() << " of " << stanzas.size();
  std::lock_guard<std::mutex> lock(alice->mutex());
  for (size_t i = 0; i < stanzas.size(); ++i) {
    // The ids carry the order: the message at position i must have id k followed by i. The last
    // stanza was pushed with double quotes, yet Attr finds its id, so the listener's text has
    // single quotes whatever the server wrote.
    EXPECT_EQ(Attr(alice->messages[i], "id"), "k" + std::to_string(i)) << alice->messages[i].substr(0, 300);
  }
  // Both bodies must survive; handing on only the first would lose "two".
  EXPECT_NE(alice->messages[6].find("<body>one</body><body>two</body>"), std::string::npos);
  EXPECT_NE(alice->messages[7].find("<body><body>inner</body></body>"), std::string::npos);
  // The forwarded copy stays inside its outer message. It must not turn up as a message of its own
  // from the sender named within, which the ids checked above would show as well.
  EXPECT_NE(alice->messages[9].find("<body>forged</body>"), std::string::npos);
  // A sender on a domain that is not this server's is reported as it stands in the stanza.
  EXPECT_EQ(alice->messageSenders[10], "ceo@elsewhere.test/uc");
  EXPECT_NE(alice->messages[11].find(big), std::string::npos);
}

TEST_F(XamvoE2eTest, SendXml_RefusesBrokenTextAndKeepsTheConnection) {
  auto alice = LoggedIn("alice");
  // Each text is refused before anything is written. The stream's end tag matters most: sent as it
  // is, it would close the stream for every later stanza. The last two are well formed but hold an
  // element of another name than the call is for.
  EXPECT_EQ(Xamvo_SendXml(alice->handle(), "<message><body>open"), 0);
  EXPECT_EQ(Xamvo_SendXml(alice->handle(), "</stream:stream>"), 0);
  EXPECT_EQ(Xamvo_SendIq(alice->handle(), "<message/>", 1000), 0);
  EXPECT_EQ(Xamvo_SendPresence(alice->handle(), "<message/>"), 0);
  std::string ping =
      "<iq type='get' to='" + server_->Domain() + "'><ping xmlns='urn:xmpp:ping'/></iq>";
  // The ping's answer shows that the stream still works after the four refusals, which an empty
  // list of disconnections alone would not prove.
  EXPECT_EQ(Xamvo_SendIq(alice->handle(), ping.c_str(), 1000), 1);
  ASSERT_TRUE(alice->WaitFor([&] { return alice->answers.size() == 1; }));
  EXPECT_TRUE(alice->disconnected.empty());
}

TEST_F(XamvoE2eTest, SendIq_AnswerComesBackWithTheCallersId) {
  auto alice = LoggedIn("alice");
  // A request, the id given to the call, and the type its answer must have.
  struct Case {
    std::string request;
    int id;
    std::string type;
  };
  // The second request brings an id of its own, "theirs", yet must be answered under 1002: the
  // caller's number replaces it. The third asks for something the server does not know, and the
  // error must come back the same way as a result does.
  const Case cases[] = {
      {"<iq type='get' to='" + server_->Domain() + "'><ping xmlns='urn:xmpp:ping'/></iq>", 1001,
       "result"},
      {"<iq type='get' id='theirs' to='" + server_->Domain() +
           "'><query xmlns='jabber:iq:version'/></iq>",
       1002, "result"},
      {"<iq type='get' to='" + server_->Domain() +
           "'>\t\t<wyExtension xmlns='http://zalvo.dev/nowhere'>\t<q/>\t</wyExtension>   </iq>",
       1003, "error"},
  };
  for (const Case& c : cases) {
    // Counted before the send, so that an answer arriving at once is still seen as new.
    size_t before = alice->Count(alice->answers);
    EXPECT_EQ(Xamvo_SendIq(alice->handle(), c.request.c_str(), c.id), 1);
    ASSERT_TRUE(alice->WaitFor([&] { return alice->answers.size() > before; })) << c.request;
    std::lock_guard<std::mutex> lock(alice->mutex());
    EXPECT_EQ(alice->answers.back().id, c.id);
    EXPECT_EQ(Attr(alice->answers.back().xml, "type"), c.type) << alice->answers.back().xml;
    // The number must also stand in the answer's text, not only beside it, since a caller may read
    // it from either.
    EXPECT_EQ(Attr(alice->answers.back().xml, "id"), std::to_string(c.id));
  }
}

// The dispatcher posts sends to the listener's thread as messages to the window it
// created there: those must run while the connection is serviced by the same thread.
TEST_F(XamvoE2eTest, PostedWork_RunsOnTheListenersThreadBesideTheSocket) {
  auto alice = LoggedIn("alice");
  QObject* window = nullptr;
  {
    // The window is made on the listener's thread, so the pointer is fetched under the mutex and
    // used afterwards without it.
    std::lock_guard<std::mutex> lock(alice->mutex());
    window = alice->window;
  }
  ASSERT_NE(window, nullptr);
  std::atomic<int> sent{0};
  std::atomic<QThread*> ranOn{nullptr};
  const int kCount = 50;
  std::string ping =
      "<iq type='get' to='" + server_->Domain() + "'><ping xmlns='urn:xmpp:ping'/></iq>";
  for (int i = 0; i < kCount; ++i) {
    // Queued, so each call runs on the window's thread when its event loop gets to it. The number
    // i is captured by value because the loop has moved on by then; the other names are references
    // to this test's locals, which is why the test waits for all the answers before it ends.
    QMetaObject::invokeMethod(
        window,
        [&, i] {
          ranOn = QThread::currentThread();
          sent += Xamvo_SendIq(alice->handle(), ping.c_str(), 2000 + i);
        },
        Qt::QueuedConnection);
  }
  ASSERT_TRUE(alice->WaitFor([&] { return alice->answers.size() == kCount; }));
  EXPECT_EQ(sent.load(), kCount);
  std::lock_guard<std::mutex> lock(alice->mutex());
  // Work posted to the window must run on the very thread that brings the callbacks; were it
  // another, sends and socket handling could overlap.
  EXPECT_EQ(ranOn.load(), alice->callbackThread);
  // The answers must come in the order of posting, from 2000 to 2049, so neither the queue nor the
  // connection may reorder the requests.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(alice->answers[i].id, 2000 + i);
}

TEST_F(XamvoE2eTest, IqRequest_UnderARegisteredNamespaceReachesTheCallerOnly) {
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  // Only this one namespace is registered, so a request with any other child must be answered
  // without alice's listener hearing of it.
  Xamvo_RegIqRequest(alice->handle(), kFileNs);
  // Alice answers what she takes herself, as a module would.
  alice->onRequest = [&](const XamvoProbe::IqRequest& r) {
    // An answer is matched by its id and goes back to whoever asked, so both are copied from the
    // request: its from becomes the to of the reply.
    std::string reply = "<iq to='" + Attr(r.xml, "from") + "' type='result' id='" +
                        Attr(r.xml, "id") + "'><wyExtension xmlns='" + kFileNs +
                        "'><ok/></wyExtension></iq>";
    // With takeRequests at 0 no reply is written here, which leaves the answer to the component. A
    // reply from both would give bob two answers to one request.
    if (alice->takeRequests) Xamvo_SendXml(alice->handle(), reply.c_str());
  };
  // One request from bob: its type and namespace, whether alice takes it, whether it reaches her
  // at all, and the type of answer bob must get.
  struct Case {
    const char* type;
    const char* ns;
    unsigned char take;
    bool reachesAlice;
    const char* answerType;
  };
  const Case cases[] = {
      {"set", kFileNs, 1, true, "result"},
      {"get", kFileNs, 1, true, "result"},
      {"set", kFileNs, 0, true, "error"},  // left: the component refuses it
      {"get", "http://zalvo.dev/ruv/other", 1, false, "error"},
  };
  int id = 3000;
  for (const Case& c : cases) {
    alice->takeRequests = c.take;
    size_t requestsBefore = alice->Count(alice->requests);
    size_t answersBefore = bob->Count(bob->answers);
    std::string request = std::string("<iq type='") + c.type + "' to='" + Jid(*server_, "alice") +
                          "'><wyExtension xmlns='" + c.ns +
                          "'><offerFile id='f1'/></wyExtension></iq>";
    // The number goes up with each case, from 3001 to 3004, so that a late answer to one case
    // cannot pass for the answer to the next.
    ASSERT_EQ(Xamvo_SendIq(bob->handle(), request.c_str(), ++id), 1);
    ASSERT_TRUE(bob->WaitFor([&] { return bob->answers.size() > answersBefore; })) << c.type;
    // Exactly one answer: nothing from gloox beside the module's own.
    bob->WaitFor([] { return false; }, std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(bob->mutex());
    // The pause just above gives a second answer 200 ms to turn up; without it this check could
    // run before the surplus one came.
    ASSERT_EQ(bob->answers.size(), answersBefore + 1) << c.type << " " << c.ns;
    EXPECT_EQ(Attr(bob->answers.back().xml, "type"), c.answerType) << bob->answers.back().xml;
    EXPECT_EQ(bob->answers.back().id, id);
    // A request that reached alice and was left by her must be refused as service-unavailable, so
    // that the asker is not kept waiting for an answer.
    if (std::string(c.answerType) == "error" && c.reachesAlice) {
      EXPECT_NE(bob->answers.back().xml.find("service-unavailable"), std::string::npos);
    }
    std::lock_guard<std::mutex> aliceLock(alice->mutex());
    // For a namespace that is not registered, the count of requests must not have moved, though
    // bob did get his error.
    ASSERT_EQ(alice->requests.size(), requestsBefore + (c.reachesAlice ? 1 : 0)) << c.ns;
    if (c.reachesAlice) {
      const XamvoProbe::IqRequest& got = alice->requests.back();
      EXPECT_EQ(got.isSet, std::string(c.type) == "set");
      EXPECT_EQ(got.child, "wyExtension");
      EXPECT_EQ(Attr(got.xml, "from"), Jid(*server_, "bob"));
      EXPECT_NE(got.xml.find("<offerFile id='f1'/>"), std::string::npos) << got.xml;
    }
  }
}

TEST_F(XamvoE2eTest, IqAnswer_FromAnotherEntityThanTheAddresseeIsNotDelivered) {
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  auto carol = LoggedIn("carol");
  Xamvo_RegIqRequest(bob->handle(), kFileNs);
  std::string request = "<iq type='get' to='" + Jid(*server_, "bob") + "'><wyExtension xmlns='" +
                        kFileNs + "'><q/></wyExtension></iq>";
  // The request goes to bob, so only an answer from bob may end it.
  ASSERT_EQ(Xamvo_SendIq(alice->handle(), request.c_str(), 1001), 1);
  ASSERT_TRUE(bob->WaitFor([&] { return bob->requests.size() == 1; }));  // bob holds it
  // Carries the right id and the right addressee; only the sender is wrong. An implementation that
  // matched answers by id alone would deliver it.
  std::string forged = "<iq type='result' id='1001' to='" + Jid(*server_, "alice") +
                       "'><wyExtension xmlns='" + kFileNs + "'><forged/></wyExtension></iq>";
  ASSERT_EQ(Xamvo_SendXml(carol->handle(), forged.c_str()), 1);
  // Here the wait is meant to run out: for half a second nothing may arrive. As bob has not
  // answered yet, anything that came would be carol's stanza.
  EXPECT_FALSE(
      alice->WaitFor([&] { return !alice->answers.empty(); }, std::chrono::milliseconds(500)));
  std::string real = "<iq type='result' id='1001' to='" + Jid(*server_, "alice") +
                     "'><wyExtension xmlns='" + kFileNs + "'><real/></wyExtension></iq>";
  // The real answer must still be delivered, which shows that the false one was ignored without
  // using up the waiting request.
  ASSERT_EQ(Xamvo_SendXml(bob->handle(), real.c_str()), 1);
  ASSERT_TRUE(alice->WaitFor([&] { return !alice->answers.empty(); }));
  std::lock_guard<std::mutex> lock(alice->mutex());
  ASSERT_EQ(alice->answers.size(), 1u);
  EXPECT_NE(alice->answers[0].xml.find("<real/>"), std::string::npos);
}

// An answer past the stanza limit is left out and its caller told so at once, also when
// its start tag alone is longer than what is kept of a start tag.
TEST_F(XamvoE2eTest, IqAnswerPastTheStanzaLimitWithALongStartTag_GivesTheCallerAnErrorAtOnce) {
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  Xamvo_RegIqRequest(bob->handle(), kFileNs);
  std::string request = "<iq type='get' to='" + Jid(*server_, "bob") + "'><wyExtension xmlns='" +
                        kFileNs + "'><q/></wyExtension></iq>";
  ASSERT_EQ(Xamvo_SendIq(alice->handle(), request.c_str(), 1201), 1);
  ASSERT_TRUE(bob->WaitFor([&] { return bob->requests.size() == 1; }));  // bob holds it
  // The text in `<d>` alone is as long as the stanza limit, so with the tags around it the answer
  // is sure to be over. The pad of 4000 characters makes the start tag long as well.
  const std::string answer =
      "<iq type='result' id='1201' from='" + Jid(*server_, "bob") + "' pad='" +
      std::string(4000, 'p') + "'><wyExtension xmlns='" + kFileNs + "'><d>" +
      std::string(XamvoStreamGuard::kMaxStanzaBytes, 'z') + "</d></wyExtension></iq>";
  ASSERT_GT(server_->Push(Jid(*server_, "alice"), answer), 0);
  // A message after it: once it is in, the answer's end was read.
  ASSERT_GT(server_->Push(Jid(*server_, "alice"),
                          "<message type='chat' from='" + Jid(*server_, "bob") +
                              "'><body>after</body></message>"),
            0);
  ASSERT_TRUE(alice->WaitFor([&] { return !alice->messages.empty(); }, std::chrono::seconds(60)));
  std::lock_guard<std::mutex> lock(alice->mutex());
  // Stanzas arrive in order, so with the later message in, the answer has been read to its end.
  // Exactly one error must be there by now, not only after the request's time has run out.
  ASSERT_EQ(alice->answers.size(), 1u) << "no answer came before the message after it";
  EXPECT_EQ(alice->answers[0].id, 1201);
  EXPECT_EQ(Attr(alice->answers[0].xml, "type"), "error") << alice->answers[0].xml;
  EXPECT_NE(alice->answers[0].xml.find("answer too large"), std::string::npos)
      << alice->answers[0].xml;
}

// An oversized answer with a long start tag from someone the request did not go to, its
// value naming the addressee inside another attribute, ends no one's request: the real
// answer still comes to the caller.
TEST_F(XamvoE2eTest, IqAnswerPastTheStanzaLimitFromAnotherEntity_LeavesTheRequestWaiting) {
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  Xamvo_RegIqRequest(bob->handle(), kFileNs);
  std::string request = "<iq type='get' to='" + Jid(*server_, "bob") + "'><wyExtension xmlns='" +
                        kFileNs + "'><q/></wyExtension></iq>";
  ASSERT_EQ(Xamvo_SendIq(alice->handle(), request.c_str(), 1202), 1);
  ASSERT_TRUE(bob->WaitFor([&] { return bob->requests.size() == 1; }));  // bob holds it
  // The value of foo is in double quotes and holds text that looks like a from naming bob and a
  // matching id; the tag's real from is carol. Searching the text for the first from would find
  // bob, so only reading the attributes one by one gives the right sender. The pad in turn is full
  // of double quotes inside single ones, which upsets a reader that does not keep track of which
  // quote opened the value.
  const std::string forged =
      "<iq foo=\"x from='" + Jid(*server_, "bob") + "' id='1202'\" type='result' id='1202' from='" +
      Jid(*server_, "carol") + "' pad='" + std::string(4000, '"') + "'><wyExtension xmlns='" +
      kFileNs + "'><d>" + std::string(XamvoStreamGuard::kMaxStanzaBytes, 'z') +
      "</d></wyExtension></iq>";
  ASSERT_GT(server_->Push(Jid(*server_, "alice"), forged), 0);
  ASSERT_GT(server_->Push(Jid(*server_, "alice"),
                          "<message type='chat' from='" + Jid(*server_, "bob") +
                              "'><body>after</body></message>"),
            0);
  ASSERT_TRUE(alice->WaitFor([&] { return !alice->messages.empty(); }, std::chrono::seconds(60)));
  {
    // The message pushed after the oversized stanza is in, so that stanza was read to its end and
    // had its chance to end the request. The lock lives only in this block, since the probe's
    // thread needs the mutex to record the real answer later.
    std::lock_guard<std::mutex> lock(alice->mutex());
    ASSERT_TRUE(alice->answers.empty()) << alice->answers[0].xml;
  }
  std::string real = "<iq type='result' id='1202' to='" + Jid(*server_, "alice") +
                     "'><wyExtension xmlns='" + kFileNs + "'><real/></wyExtension></iq>";
  // The request must still be waiting under the same id, and this answer must be the only one the
  // caller ever gets.
  ASSERT_EQ(Xamvo_SendXml(bob->handle(), real.c_str()), 1);
  ASSERT_TRUE(alice->WaitFor([&] { return !alice->answers.empty(); }));
  std::lock_guard<std::mutex> lock(alice->mutex());
  ASSERT_EQ(alice->answers.size(), 1u);
  EXPECT_EQ(alice->answers[0].id, 1202);
  EXPECT_NE(alice->answers[0].xml.find("<real/>"), std::string::npos) << alice->answers[0].xml;
}

TEST_F(XamvoE2eTest, Presence_DirectedPresenceReachesTheListenerWithItsShowCode) {
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  // Each show element with the code the listener must report for it. A presence without one counts
  // as available, which is the last row.
  const std::pair<const char*, int> shows[] = {{"<show>away</show>", XAMVO_SHOW_AWAY},
                                               {"<show>chat</show>", XAMVO_SHOW_CHAT},
                                               {"<show>dnd</show>", XAMVO_SHOW_DND},
                                               {"<show>xa</show>", XAMVO_SHOW_XA},
                                               {"", XAMVO_SHOW_AVAILABLE}};
  for (auto [show, code] : shows) {
    size_t before = alice->Count(alice->presences);
    // Addressed to alice's full JID, so it reaches her without either of them having subscribed to
    // the other.
    std::string p = "<presence to='" + Jid(*server_, "alice") + "'>" + show +
                    "<status>busy here</status></presence>";
    ASSERT_EQ(Xamvo_SendPresence(bob->handle(), p.c_str()), 1);
    ASSERT_TRUE(alice->WaitFor([&] { return alice->presences.size() > before; })) << show;
    std::lock_guard<std::mutex> lock(alice->mutex());
    const XamvoProbe::PresenceNotice& n = alice->presences.back();
    EXPECT_FALSE(n.own);
    // The sender is reported in two parts: the JID without its resource, and the resource by
    // itself.
    EXPECT_EQ(n.jid, "bob@" + server_->Domain());
    EXPECT_EQ(n.resource, "uc");
    EXPECT_EQ(n.show, code) << show;
    EXPECT_EQ(n.status, "busy here");
  }
}

TEST_F(XamvoE2eTest, SendMessageSession_SendsWithTheSessionsThread) {
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  std::string to = Jid(*server_, "bob");
  // The first call names thread t-1 and leaves the type empty, which means chat. The second names
  // no thread but goes to the same addressee, so it must carry t-1 on; its type is its own. The
  // third has an unknown type and must send nothing, which the exact count of 2 below depends on.
  EXPECT_EQ(Xamvo_SendMessageSession(alice->handle(), to.c_str(), "t-1", "", "", "one"), 1);
  EXPECT_EQ(Xamvo_SendMessageSession(alice->handle(), to.c_str(), "", "normal", "s", "two"), 1);
  EXPECT_EQ(Xamvo_SendMessageSession(alice->handle(), to.c_str(), "", "bogus", "", "x"), 0);
  ASSERT_TRUE(bob->WaitFor([&] { return bob->messages.size() == 2; }));
  {
    std::lock_guard<std::mutex> lock(bob->mutex());
    EXPECT_NE(bob->messages[0].find("<thread>t-1</thread>"), std::string::npos) << bob->messages[0];
    EXPECT_EQ(Attr(bob->messages[0], "type"), "chat");
    EXPECT_NE(bob->messages[1].find("<thread>t-1</thread>"), std::string::npos) << bob->messages[1];
    EXPECT_EQ(Attr(bob->messages[1], "type"), "normal");
  }
  EXPECT_EQ(Xamvo_CloseMessageSession(alice->handle(), to.c_str()), 1);
  EXPECT_EQ(Xamvo_SendMessageSession(alice->handle(), to.c_str(), "", "", "", "three"), 1);
  ASSERT_TRUE(bob->WaitFor([&] { return bob->messages.size() == 3; }));
  std::lock_guard<std::mutex> lock(bob->mutex());
  // The third message again names no thread. Before the session was closed that meant t-1; now it
  // may not appear.
  EXPECT_EQ(bob->messages[2].find("<thread>t-1</thread>"), std::string::npos)
      << "a closed session starts afresh";
  EXPECT_EQ(Xamvo_CloseAllMessageSession(alice->handle()), 1);
}

TEST_F(XamvoE2eTest, ReleaseListener_LogsOutAndEndsTheThreadOnIt) {
  // Made with new because the checks go on after the release, and the probe is to be deleted only
  // when they are done.
  XamvoProbe* alice = new XamvoProbe(nextHandle_++);
  ASSERT_FALSE(alice->Login(Jid(*server_, "alice"), server_->Host(), "alice123", server_->C2sPort())
                   .empty());
  // The probe records the release's callbacks while its entry is still registered.
  EXPECT_EQ(Xamvo_ReleaseListener(alice->handle()), 1);
  {
    // Nothing is waited for here: when the release returns, the disconnection and the thread's end
    // must already have been reported, in that one call. Code that frees what its callbacks use
    // right after the release depends on this.
    std::lock_guard<std::mutex> lock(alice->mutex());
    EXPECT_EQ(alice->disconnected, std::vector<int>{gloox::ConnUserDisconnected});
    EXPECT_EQ(alice->threadEnds, 1);
    EXPECT_FALSE(alice->wrongThread);
    EXPECT_EQ(alice->window, nullptr) << "deleted by thread-end, on its own thread";
  }
  // The handle is gone after the release, so a second release and any send on it are refused with
  // 0.
  EXPECT_EQ(Xamvo_ReleaseListener(alice->handle()), 0);
  EXPECT_EQ(Xamvo_SendXml(alice->handle(), "<presence/>"), 0);
  delete alice;
}

// One way for the server to end a session, with the connection error and the stream error the
// listener must then see. The condition names the stream error to send; it is empty for a plain
// close.
struct ServerDrop {
  const char* mode;
  const char* condition;
  int code;
  int streamError;
};

TEST_F(XamvoE2eTest, ServerDrop_GivesGlooxCodesAndTheStreamError) {
  const ServerDrop cases[] = {
      {"error", "conflict", gloox::ConnStreamError, gloox::StreamErrorConflict},
      {"error", "policy-violation", gloox::ConnStreamError, gloox::StreamErrorPolicyViolation},
      {"error", "connection-timeout", gloox::ConnStreamError, gloox::StreamErrorConnectionTimeout},
      {"close", "", gloox::ConnStreamClosed, gloox::StreamErrorUndefined},
  };
  for (const ServerDrop& c : cases) {
    auto alice = LoggedIn("alice");
    // The client can know it is logged in before the server lists the session. Without this wait
    // the drop below could find nobody and give 0 instead of 1.
    ASSERT_TRUE(server_->WaitForSession(Jid(*server_, "alice")));
    EXPECT_EQ(server_->DropUser("alice", c.mode, c.condition), 1) << c.condition;
    ASSERT_TRUE(alice->WaitFor([&] { return !alice->disconnected.empty(); })) << c.condition;
    std::lock_guard<std::mutex> lock(alice->mutex());
    EXPECT_EQ(alice->disconnected, std::vector<int>{c.code}) << c.mode << " " << c.condition;
    // The stream error can still be asked for after the disconnection. With a plain close there is
    // none, so the value must be the undefined one, not one left from an earlier case; each case
    // has a fresh listener.
    EXPECT_EQ(Xamvo_GetStreamError(alice->handle()), c.streamError) << c.condition;
  }
}

// Servers of their own: stopped or configured differently.
// A server of the test's own on loopback that takes one client through a login without
// TLS (SASL DIGEST-MD5, whose answer it does not check; resource binding) and then ends the stream
// with <stream:error><system-shutdown/>, as a server does when it is stopped (the development
// server's own stop does not always get the error onto the wire first), or, as a hostile
// server, writes the test's pieces and waits for the client to close.
class ShuttingDownServer {
 public:
  // The address has port 0, so the system picks a free one, and getsockname reads back which. If
  // any step fails, port_ stays 0 and no thread is started; a test must therefore check Port()
  // before it logs in.
  ShuttingDownServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ShuttingDownServer() {
    // The thread looks at stop_ between its short polls and then ends. It is joined before the
    // listening socket is closed, since it may still be waiting on that socket.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  int Port() const { return port_; }
  // Set before the login: the client is bound and may now be shut down.
  void ShutDown() { shutDown_ = true; }
  // Set before the login: once the client is bound, each piece goes out in one write (as
  // far as the client takes it).
  void SendWhenBound(std::vector<std::string> pieces) { pieces_ = std::move(pieces); }
  // How much of the pieces went out; whether the client then closed its side, and what
  // it wrote after the binding.
  size_t BytesSent() const { return sent_; }
  // Becomes true only after afterBinding_ has been filled, so a test waits for this before it
  // calls AfterBinding(), which is empty until then.
  bool ClientClosed() const { return clientClosed_; }
  std::string AfterBinding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return afterBinding_;
  }
  // What went wrong on the server's side, if anything.
  std::string Trouble() {
    std::lock_guard<std::mutex> lock(mutex_);
    return trouble_;
  }

 private:
  static constexpr const char* kHeader =
      "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
      "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='localhost' version='1.0'>";

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the first trouble only, as later ones tend to follow from it. What was received so far
    // is added, to show how far the login came.
    if (trouble_.empty()) trouble_ = what + " (received: " + in_ + ")";
  }
  // Reads until the text holds `needle` after `from`; its position, or npos.
  size_t ReadUntil(int fd, const std::string& needle, size_t from) {
    // in_ holds everything the client has sent and is only ever added to, so a position found
    // earlier stays valid and can be the start of the next search. The text is searched before
    // reading, since one read may bring several steps at once. The 100 ms poll lets the loop
    // notice stop_; npos means a stop, an error or a closed connection.
    for (;;) {
      const size_t at = in_.find(needle, from);
      if (at != std::string::npos) return at;
      pollfd p{fd, POLLIN, 0};
      if (stop_ || poll(&p, 1, 100) < 0) return std::string::npos;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return std::string::npos;
      in_.append(buffer, static_cast<size_t>(n));
    }
  }
  bool Send(int fd, const std::string& text) {
    // A single write is enough for the short texts of the login. MSG_NOSIGNAL turns a write to a
    // closed connection into an error; the signal would otherwise end the whole test process.
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  void Serve() {
    int fd = -1;
    // Takes a single client. The short poll keeps accept from blocking for good when a test ends
    // without having connected.
    while (!stop_ && fd < 0) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) fd = accept(listener_, nullptr, nullptr);
    }
    if (fd < 0) return;
    Converse(fd);
    close(fd);
  }
  // Plays the server's side of a login step by step. Each search starts at the match of the step
  // before: that is how the client's second `<stream:stream` is told from its first, which is
  // still in in_. The order is fixed, as the client waits for each answer before it goes on.
  void Converse(int fd) {
    size_t at = ReadUntil(fd, "<stream:stream", 0);
    if (at == std::string::npos || ReadUntil(fd, ">", at) == std::string::npos)
      return Fail("no stream header");
    Send(fd, std::string(kHeader) +
                 "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                 "<mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>");
    at = ReadUntil(fd, "<auth", at);
    if (at == std::string::npos || ReadUntil(fd, ">", at) == std::string::npos)
      return Fail("no SASL auth");
    // realm="localhost",nonce="OA6MG9tEQGm2hh",qop="auth",charset=utf-8,algorithm=md5-sess
    Send(fd,
         "<challenge "
         "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
         "cmVhbG09ImxvY2FsaG9zdCIsbm9uY2U9Ik9BNk1HOXRFUUdtMmhoIixxb3A9ImF1dGgiLGNoYXJzZXQ9dXRmLTgsY"
         "Wxnb3JpdGhtPW1kNS1zZXNz</challenge>");
    at = ReadUntil(fd, "<response", at);
    if (at == std::string::npos || ReadUntil(fd, "</response>", at) == std::string::npos)
      return Fail("no SASL response");
    Send(fd, "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    at = ReadUntil(fd, "<stream:stream", at);
    if (at == std::string::npos || ReadUntil(fd, ">", at) == std::string::npos)
      return Fail("no second stream header");
    Send(fd,
         std::string(kHeader) +
             "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
    at = ReadUntil(fd, "urn:ietf:params:xml:ns:xmpp-bind", at);
    if (at == std::string::npos) return Fail("no resource binding");
    // The binding request's id, quoted either way.
    const size_t iq = in_.rfind("<iq", at);
    const size_t idAt = iq == std::string::npos ? iq : in_.find("id=", iq);
    // An id found beyond the namespace would belong to something later, not to this request's
    // start tag.
    if (idAt == std::string::npos || idAt > at) return Fail("a binding request without an id");
    const char quote = in_[idAt + 3];
    // For id='b1' the quote is 3 characters after the start of "id=" and the value begins at 4; it
    // ends at the next quote of the same kind. The answer must repeat it exactly, or the client
    // will not take it as the answer to its request.
    const std::string id = in_.substr(idAt + 4, in_.find(quote, idAt + 4) - (idAt + 4));
    Send(fd,
         "<iq type='result' id='" + id +
             "'><bind "
             "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@localhost/uc</jid></bind></iq>");
    // Pieces to send take the place of the orderly shutdown, so ShutDown() has no effect once
    // SendWhenBound() was given any.
    if (!pieces_.empty()) return Hostile(fd);
    // Until the test asks for the shutdown, whatever the client writes is read and dropped, so
    // that it never blocks on a full buffer. The 20 ms poll bounds how long the request for the
    // shutdown goes unnoticed.
    while (!stop_ && !shutDown_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buffer[4096];
        if (recv(fd, buffer, sizeof buffer, 0) <= 0)
          return Fail("the client closed the connection");
      }
    }
    Send(fd,
         "<stream:error><system-shutdown "
         "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
         "</stream:stream>");
    // Ends only the sending side, so the error and the stream's end are followed by an orderly end
    // of data. Closing the socket outright with unread input could reset the connection, and the
    // client might then lose the error.
    shutdown(fd, SHUT_WR);
    // Until the client closes its side (or the test ends).
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      char buffer[4096];
      if (poll(&p, 1, 100) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
  }

  void Hostile(int fd) {
    // Marks where the login ends in in_; all that comes after it is what the client wrote in
    // answer to the pieces.
    const size_t bound = in_.size();
    for (const std::string& piece : pieces_) {
      size_t at = 0;
      while (at < piece.size() && !stop_) {
        // A send may take only part of a piece, so the rest is sent in the next round. The total
        // is raised after each send and not at the end, so the test can read how far it came while
        // this is still going on.
        const ssize_t n = send(fd, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
        sent_ += static_cast<size_t>(n);
      }
      if (at < piece.size()) break;  // the client is gone
    }
    // Until the client closes its side (or the test ends).
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      char buffer[4096];
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in_.append(buffer, static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    afterBinding_ = in_.substr(bound);
    // The loop also ends when the test stops the server, so only an end without stop_ counts as
    // the client's own closing.
    clientClosed_ = !stop_;
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> shutDown_{false};
  std::mutex mutex_;
  std::string trouble_;
  // Used by the serving thread alone, so it needs no lock; tests see parts of it through trouble_
  // and afterBinding_, which are copied under the mutex.
  std::string in_;
  std::vector<std::string> pieces_;
  std::atomic<size_t> sent_{0};
  std::atomic<bool> clientClosed_{false};
  std::string afterBinding_;
};

TEST(XamvoServerTest, ServerStop_GivesStreamErrorSystemShutdown) {
  ShuttingDownServer server;
  ASSERT_NE(server.Port(), 0) << "no loopback port to listen on";
  // This server offers no STARTTLS, so a login with TLS required would not get through.
  Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, nullptr, nullptr);
  XamvoProbe alice(900);
  ASSERT_EQ(alice.Login("alice@localhost/uc", "127.0.0.1", "alice123", server.Port()),
            "alice@localhost/uc")
      << server.Trouble();
  server.ShutDown();
  ASSERT_TRUE(alice.WaitFor([&] { return !alice.disconnected.empty(); }))
      << "no disconnection within 15 s of the stream error; " << server.Trouble();
  EXPECT_EQ(alice.disconnected[0], gloox::ConnStreamError);
  // The listener must report both: that a stream error ended the connection, and which one. The
  // code alone would not tell a server being stopped from any other stream error.
  EXPECT_EQ(Xamvo_GetStreamError(alice.handle()), gloox::StreamErrorSystemShutdown);
}

// A hostile server's tag larger than the stanza limit, or a stanza over the limit whose
// sender is too long to keep, ends the stream as soon as the limit is passed (the tag's
// end is never sent), with a stream error to the server; the client stops reading.
TEST(XamvoServerTest, HostileServer_TagPastTheStanzaLimit_EndsTheStreamAtOnce) {
  constexpr size_t kLimit = XamvoStreamGuard::kMaxStanzaBytes;
  constexpr size_t kPiece = 64 << 10;
  // Three times the limit leaves room for the check on BytesSent() below: a client that reads
  // everything brings it to three limits, one that stops at the limit must stay under two.
  constexpr size_t kTotal = 3 * kLimit;
  // Unlike in the other cases this start tag is complete. The sender is over 2000 characters long,
  // and the filler then makes the stanza's content run past the limit.
  const std::string longFrom =
      "<iq type='result' id='7' from='" + std::string(2000, 'f') + "@x/y'>";
  const struct {
    const char* name;
    std::string head;
    char filler;      // up to kTotal bytes, never ending the tag or the stanza
    size_t piece;     // 0: one write
  } cases[] = {
      {"StartTagInPieces", "<message from='", 'a', kPiece},
      {"StartTagInOneWrite", "<message from='", 'a', 0},
      {"LongFromInPieces", longFrom, 'z', kPiece},
      {"LongFromInOneWrite", longFrom, 'z', 0},
  };
  int handle = 970;
  for (const auto& c : cases) {
    ShuttingDownServer server;
    ASSERT_NE(server.Port(), 0) << "no loopback port to listen on";
    {
      std::string text = c.head;
      text.resize(kTotal, c.filler);
      std::vector<std::string> pieces;
      // Cuts the text into pieces of 65536 bytes, or leaves it whole when piece is 0, as the step
      // is then the full length. In one write the limit is passed in the middle of a large block;
      // in pieces, between many small reads.
      for (size_t at = 0; at < text.size(); at += c.piece ? c.piece : text.size())
        pieces.push_back(text.substr(at, c.piece ? c.piece : text.size()));
      server.SendWhenBound(std::move(pieces));
    }
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, nullptr, nullptr);
    XamvoProbe alice(handle++);
    ASSERT_EQ(alice.Login("alice@localhost/uc", "127.0.0.1", "alice123", server.Port()),
              "alice@localhost/uc")
        << c.name << ": " << server.Trouble();
    ASSERT_TRUE(alice.WaitFor([&] { return !alice.disconnected.empty(); },
                              std::chrono::seconds(60)))
        << c.name << ": the stream did not end within 60 s of a tag past the limit ("
        << server.BytesSent() << " bytes sent)";
    {
      std::lock_guard<std::mutex> lock(alice.mutex());
      // One disconnection only, with the parse error, though the server goes on sending after the
      // limit is passed.
      EXPECT_EQ(alice.disconnected, std::vector<int>{gloox::ConnParseError}) << c.name;
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ClientClosed(); }, 15000))
        << c.name << ": the client did not close its side within 15 s";
    // Not read to the end: what went out is the limit and what the socket buffers took.
    EXPECT_LT(server.BytesSent(), 2 * kLimit) << c.name;
    // The client must tell the server why before it closes. Reading this is possible only after
    // ClientClosed(), as the text is filled in when the connection ends.
    EXPECT_NE(server.AfterBinding().find("<stream:error><policy-violation"), std::string::npos)
        << c.name << ": " << server.AfterBinding().substr(0, 500);
  }
}

// Asks the openssl tool for the certificate's fingerprint and returns what follows the '=' as
// printed, with its colons. The result is empty when the tool cannot be run or prints no '='; the
// pinned case would then be a login without a pin and fail.
std::string CertificatePin(const std::string& pemFile) {
  // SHA-256 of the DER form: openssl prints it as colon-separated hex.
  std::string cmd = "openssl x509 -in '" + pemFile + "' -noout -fingerprint -sha256";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
  }
  auto eq = out.find('=');
  return eq == std::string::npos ? std::string() : out.substr(eq + 1);
}

TEST(XamvoServerTest, Tls_VerifiesTheCertificateUnlessTrustedOrPinned) {
  DevServer server(ServerOptions("on"));
  DevServer plain(ServerOptions("off"));
  struct Case {
    const char* name;
    const DevServer* server;
    // A certificate can be trusted and still be refused, when the name connected to is not among
    // its names.
    std::string connectTo;  // the name the certificate must carry
    int policy;
    std::string caFile, pin;
    int code;                 // 0: logs in
    int listenerPolicy = -1;  // the listener's own, over the process-wide one
  };
  const std::string other = "localhost";  // the same server by a name its certificate lacks
  // Optional TLS means that a server without it is accepted, not that a bad certificate is: the
  // untrusted cases fail under either policy. A pin takes the place of the CA file. The last four
  // rows set the listener's own policy against the process-wide one, in both directions, and the
  // listener's must win.
  const Case cases[] = {
      {"trusted by CA file", &server, server.Host(), XAMVO_TLS_OPTIONAL, server.CertFile(), "", 0},
      {"untrusted", &server, server.Host(), XAMVO_TLS_OPTIONAL, "", "", gloox::ConnTlsFailed},
      {"pinned", &server, server.Host(), XAMVO_TLS_OPTIONAL, "", CertificatePin(server.CertFile()),
       0},
      {"wrong pin", &server, server.Host(), XAMVO_TLS_OPTIONAL, "", std::string(64, 'a'),
       gloox::ConnTlsFailed},
      {"trusted but for another name", &server, other, XAMVO_TLS_OPTIONAL, server.CertFile(), "",
       gloox::ConnTlsFailed},
      {"plain server, TLS optional", &plain, plain.Host(), XAMVO_TLS_OPTIONAL, "", "", 0},
      {"plain server, TLS required", &plain, plain.Host(), XAMVO_TLS_REQUIRED, "", "",
       gloox::ConnTlsNotAvailable},
      {"plain server, the listener allowed without", &plain, plain.Host(), XAMVO_TLS_REQUIRED, "",
       "", 0, XAMVO_TLS_OPTIONAL},
      {"plain server, the listener requires it", &plain, plain.Host(), XAMVO_TLS_OPTIONAL, "", "",
       gloox::ConnTlsNotAvailable, XAMVO_TLS_REQUIRED},
      {"trusted, the listener requires it", &server, server.Host(), XAMVO_TLS_OPTIONAL,
       server.CertFile(), "", 0, XAMVO_TLS_REQUIRED},
      {"untrusted, the listener allowed without", &server, server.Host(), XAMVO_TLS_REQUIRED, "",
       "", gloox::ConnTlsFailed, XAMVO_TLS_OPTIONAL},
  };
  int handle = 950;
  for (const Case& c : cases) {
    if (c.server->Host() != "127.0.0.1" && c.connectTo == other) continue;  // localhost is .1
    Xamvo_SetTlsOptions(c.policy, c.caFile.c_str(), c.pin.c_str());
    XamvoProbe alice(handle++);
    // Set in each case; with -1 the listener has no policy of its own and the process-wide one
    // counts.
    EXPECT_EQ(Xamvo_SetLoginTlsPolicy(alice.handle(), c.listenerPolicy), 1) << c.name;
    std::string jid =
        alice.Login(Jid(*c.server, "alice"), c.connectTo, "alice123", c.server->C2sPort());
    std::lock_guard<std::mutex> lock(alice.mutex());
    if (c.code == 0) {
      EXPECT_EQ(jid, Jid(*c.server, "alice")) << c.name;
      // A login that works must be encrypted with the TLS server and plain with the other, also
      // where the policy would have allowed either.
      EXPECT_EQ(Xamvo_IsEncrypted(alice.handle()), c.server == &server ? 1 : 0) << c.name;
    } else {
      EXPECT_EQ(jid, "") << c.name;
      EXPECT_EQ(alice.disconnected, std::vector<int>{c.code}) << c.name;
    }
  }
  // The options outlive this test, so the last case's policy and trust are taken back for the
  // tests that follow.
  Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, "", "");
}

// A server that stops reading (its process stopped, the TCP connection left open) while
// messages go out: once the buffers between are full a send waits, and the link is
// reported broken within the send's limit instead of holding the connection's thread,
// and its keep-alive, for good.
TEST_F(XamvoE2eTest, ServerStopsReading_ASendThatCannotGoOutEndsTheLink) {
  const int keepAlive = XamvoKeepAliveMs();
  Xamvo_SetKeepAlive(2000);
  // Puts the process-wide interval back when the test ends, also when an ASSERT leaves it early.
  struct Restore {
    int ms;
    ~Restore() { Xamvo_SetKeepAlive(ms); }
  } restore{keepAlive};
  // A server of its own, since stopping the shared one would stall every other test. The next
  // test's SetUp brings back the trust in the shared server's certificate.
  DevServer stalled(ServerOptions());
  Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, stalled.CertFile().c_str(), nullptr);
  XamvoProbe alice(nextHandle_++);
  ASSERT_EQ(alice.Login(Jid(stalled, "alice"), stalled.Host(), "alice123", stalled.C2sPort()),
            Jid(stalled, "alice"));
  // A stopped process keeps its connections open: the system still accepts data until the buffers
  // are full, and no close or error tells the client that nobody reads.
  ASSERT_EQ(kill(stalled.Pid(), SIGSTOP), 0);
  // Declared after the server and so destroyed before it: the process runs again by the time the
  // server's destructor has to shut it down.
  struct Resume {
    int pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{stalled.Pid()};
  // 400 messages of 64 KB: more than the two sockets' buffers hold.
  const std::string xml = "<message to='" + stalled.UserJid("bob") + "'><body>" +
                          std::string(64 * 1024, 'x') + "</body></message>";
  // 400 times 65536 bytes is about 26 MB. The loop normally ends earlier, at the first send that
  // is refused because the link has gone.
  for (int i = 0; i < 400 && Xamvo_SendXml(alice.handle(), xml.c_str()); ++i) {
  }
  EXPECT_TRUE(alice.WaitFor([&] { return !alice.disconnected.empty(); },
                            std::chrono::seconds(30)))
      << "the link was not reported broken within 30 s of the server stopping";
}

}  // namespace
