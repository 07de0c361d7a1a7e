/*
 * Runs a chat session from command-line options and prints one line per event. Start connects the
 * handlers and logs in; once the login's data is complete, OnDataPrepared sets ready_ and starts
 * the sending, the room work, the searches and the file work. Sent messages wait in outstanding_
 * until a poll of the message store finds them settled or a failure is reported. Whatever may have
 * been the last open piece of work ends in ExitWhenDone, which asks for the exit when nothing is
 * pending and the exit options are met. The object must outlive the events and timers that point
 * at it.
 */
#include "ui/shell/HeadlessClient.h"

#include <sqlite3.h>

#include <QTimer>
#include <algorithm>
#include <chrono>

#include "core/app/IApp.h"
#include "core/config/IConfig.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/IDbManager.h"
#include "core/text/LocalDateTimes.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "im/ctrl/ICtrl_Im.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/ICtrl_Group.h"
#include "org/group/IStorage_Group.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "org/search/ISearch.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "platform/base/OutputLine.h"
#include "platform/base/ProcessExit.h"
#include "platform/base/TextConv.h"
#include "session/bgtask/IBGTask.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/usersession/LoginHelper.h"
#include "session/xmpp/IRuvClient.h"
#include "ui/shell/HeadlessExitStatus.h"
#include "ui/shell/ShellApp.h"

namespace {

CString BareOf(const CString& jid) {
  const int slash = jid.Find(u'/');
  return slash < 0 ? jid : jid.Left(slash);
}

// Both sides hold UTF-16, so only the pointer type changes and no conversion takes place.
CString ClientFromQ(const QString& q) { return CString(reinterpret_cast<const char16_t*>(q.utf16())); }

// Data events whose modules are not part of this build yet; the headless client
// reports them itself so a login can complete. Event 22 (own presence sent) is
// reported at the connection, after the presence this client sends in its place.
template <class Iface>
bool ClientRegistered() {
  return ModuleRegistry::Find(typeid(Iface)) != nullptr;
}

// Data events whose modules are not part of this build: the headless client reports
// them itself so that a login completes. Events of registered modules come from them.
std::vector<int32_t> EventsWithoutModule() {
  // With just ICtrl_Org absent the list holds the three directory events; with each of these
  // modules registered it is empty. An event reported by nobody would leave the login's data
  // incomplete, and ready_ would never be set.
  std::vector<int32_t> events;
  if (!ClientRegistered<ICtrl_CmnConversation>()) events.push_back(kDataCommonConversations);
  if (!ClientRegistered<ICtrl_PublicAccount>()) events.push_back(kDataPublicAccounts);
  if (!ClientRegistered<ICtrl_Org>()) {
    events.insert(events.end(), {kDataDirectoryUpdated, kDataDirectoryLoaded, kDataTenement});
  }
  if (!ClientRegistered<ICtrl_Im>()) events.insert(events.end(), {kDataOfflineMessages, kDataMessageUpdate});
  if (!ClientRegistered<IBGTask>()) events.push_back(kDataServerTime);
  if (!ClientRegistered<ICtrl_FileTransfer>()) events.push_back(kDataFileTransfers);
  return events;
}

constexpr char16_t kOwnPresence[] = u"<presence><show>chat</show></presence>";

// Disconnect reason of a lost connection, which is retried without asking.
constexpr int kReasonConnectionLost = 2;
// How far back each conversation is looked through for failed sends at start.
constexpr int kFailedScanLimit = 2000;

// What the main window's search box asks for: members by name, pinyin, initials and
// number, rooms and public accounts by name, pinyin and initials, ten of each.
std::vector<CString> SearchLines(ISearch& search, const CString& key) {
  // Lines come grouped as members, rooms, accounts, then a closing count. Two members and one room
  // give three hit lines and "hits=3"; a key that finds nothing still gets its "hits=0" line, so a
  // reader can tell an empty result from a search that did not run.
  std::vector<CString> lines;
  std::vector<SearchHit> members, rooms, accounts;
  search.SearchMembers(key, members, 10, 0x17, 0x2);
  search.SearchGroups(key, rooms, 10, 0x7, 0x1);
  search.SearchPublicAccounts(key, accounts, 10, 0x7, 0x3);
  for (const SearchHit& h : members)
    lines.push_back(CString::Formatted(u"search: key=%s member=%s name=%s text=%s", LineValue(key),
                                       LineValue(h.Member()->Id()),
                                       LineValue(h.Member()->NickName()), h.Text));
  for (const SearchHit& h : rooms)
    lines.push_back(CString::Formatted(u"search: key=%s room=%s subject=%s text=%s", LineValue(key),
                                       LineValue(h.Group()->Id), LineValue(h.Group()->Subject),
                                       h.Text));
  for (const SearchHit& h : accounts)
    lines.push_back(CString::Formatted(u"search: key=%s public=%s name=%s text=%s", LineValue(key),
                                       LineValue(h.PublicAccount()->Jid),
                                       LineValue(h.PublicAccount()->Name), h.Text));
  lines.push_back(
      CString::Formatted(u"search: key=%s hits=%d", LineValue(key),
                         static_cast<int>(members.size() + rooms.size() + accounts.size())));
  return lines;
}

}  // namespace

// Declares options that other readers use too: HeadlessAccount takes --user and --password, and
// ReadHeadlessCallOptions takes --print-clock. QCommandLineParser returns an empty value for an
// undeclared name, so this must run on the same parser before it parses.
void AddHeadlessOptions(QCommandLineParser& parser) {
  parser.addOption({"user", "User number to log in with.", "user"});
  parser.addOption({"password", "Password (or set ZALVO_PASSWORD).", "password"});
  parser.addOption({"server", "XMPP servers, \"host[:port];...\".", "servers"});
  parser.addOption({"unencrypted-server",
                    "Allow these servers (\"host[:port];...\", lab servers only) to be logged in "
                    "to without TLS: the password and everything else cross the network "
                    "readable. Every other server must offer STARTTLS.",
                    "servers"});
  parser.addOption({"exit-when-ready",
                    "Exit once the login's data is prepared (and every message sent settled)."});
  parser.addOption(
      {"send-to", "Send chat messages to this user (name or JID) after login.", "user"});
  parser.addOption({"text", "Text of a message to send (repeatable; default \"hello\").", "text"});
  parser.addOption({"count", "Send the texts this many times.", "n", "1"});
  parser.addOption({"send-every-ms", "Send one message each interval instead of all at once.", "ms"});
  parser.addOption({"print-messages", "Print every message received."});
  parser.addOption(
      {"print-clock", "Received lines also give the monotonic clock (ns), for timing runs."});
  parser.addOption({"mark-read", "Mark each conversation read as its messages arrive."});
  parser.addOption({"echo", "Answer every message received with \"re: \" and its text."});
  parser.addOption({"exit-after-messages", "Exit once this many messages were received.", "n"});
  parser.addOption(
      {"receipt-limit-ms", "Fail a sent message without receipt after this long.", "ms"});
  parser.addOption({"file-request-limit-ms",
                    "Fail a file request or peer-to-peer offer without answer after this long.",
                    "ms"});
  parser.addOption({"create-room", "Create a chat room with this subject after login.", "subject"});
  parser.addOption({"create-room-wait-ms",
                    "How long the created room may take before the run fails (default 45000).",
                    "ms"});
  parser.addOption({"invite", "Invite this user into the created room (repeatable).", "user"});
  parser.addOption({"room", "Post the room texts to this chat room (JID).", "jid"});
  parser.addOption({"room-text", "Text posted to the room (repeatable).", "text"});
  parser.addOption({"room-reply", "Post this text once into each room a message comes from.",
                    "text"});
  parser.addOption({"print-rooms", "Print chat-room events."});
  parser.addOption({"print-presence", "Print presence changes."});
  parser.addOption({"watch", "Ask for this user's presence after login (repeatable).", "user"});
  parser.addOption({"print-public", "Print the public accounts and their changes."});
  parser.addOption({"search",
                    "Print the members, rooms and public accounts the key finds once ready "
                    "(repeatable).",
                    "key"});
  parser.addOption({"print-schedules", "Print the schedules that arrive and their reminders."});
  parser.addOption({"schedule-remind", "Set an own reminder this many minutes before each schedule.",
                    "minutes"});
  parser.addOption({"schedule-change", "Try to change the text of each schedule to this.", "text"});
  parser.addOption({"schedule-clock-ahead", "Run the reminders' clock this many seconds ahead.",
                    "seconds"});
  parser.addOption({"conference",
                    "Arrange a conference with these users (\"USER,USER\") and print member states.",
                    "users"});
  parser.addOption({"join-conferences", "Answer the conference calls of the service."});
  parser.addOption({"conference-actions",
                    "Once everyone is in: \"mute:USER,unmute:USER,remove:USER,end\" in order.",
                    "actions"});
  parser.addOption(
      {"reconnect-ms", "Reconnect this long after the connection was lost (default 30000).", "ms"});
  parser.addOption({"keepalive-ms",
                    "Ping the server after this long without data from it, and take the link for "
                    "dead after as long again without an answer (default 30000).",
                    "ms"});
  AddHeadlessFileOptions(parser);
}

// Numbers go through toInt, which gives 0 for missing or unreadable text, and are then mostly
// raised to a lower limit: "--count abc" becomes 0 and then 1, and "--send-every-ms -5" becomes 0,
// which SendAll takes as all at once.
HeadlessOptions ReadHeadlessOptions(const QCommandLineParser& parser) {
  HeadlessOptions o;
  o.user = ClientFromQ(parser.value("user"));
  // The environment variable is used only when --password is absent, so an explicitly empty
  // password does not fall back to it.
  o.password = ClientFromQ(parser.isSet("password") ? parser.value("password")
                                              : qEnvironmentVariable("ZALVO_PASSWORD"));
  o.servers = ClientFromQ(parser.value("server"));
  o.unencryptedServers = ClientFromQ(parser.value("unencrypted-server"));
  o.exitWhenReady = parser.isSet("exit-when-ready");
  o.sendTo = ClientFromQ(parser.value("send-to"));
  for (const QString& t : parser.values("text")) o.texts.push_back(ClientFromQ(t));
  // The default text depends on a recipient; without --send-to the list stays as given and SendAll
  // sends none of it.
  if (!o.sendTo.IsEmpty() && o.texts.empty()) o.texts.push_back(u"hello");
  o.count = std::max(1, parser.value("count").toInt());
  o.sendEveryMs = std::max(0, parser.value("send-every-ms").toInt());
  o.printMessages = parser.isSet("print-messages");
  o.printClock = parser.isSet("print-clock");
  o.markRead = parser.isSet("mark-read");
  o.echo = parser.isSet("echo");
  // 0 stands for no message limit in ExitWhenDone.
  o.exitAfterMessages = std::max(0, parser.value("exit-after-messages").toInt());
  o.receiptLimitMs = std::max(0, parser.value("receipt-limit-ms").toInt());
  o.fileRequestLimitMs = std::max(0, parser.value("file-request-limit-ms").toInt());
  o.createRoom = ClientFromQ(parser.value("create-room"));
  // The test for a given option matters: an absent one would read as 0, be raised to 1 and replace
  // the default of HeadlessOptions with a wait of 1 ms.
  if (parser.isSet("create-room-wait-ms"))
    o.createRoomWaitMs = std::max(1, parser.value("create-room-wait-ms").toInt());
  for (const QString& t : parser.values("invite")) o.invite.push_back(ClientFromQ(t));
  o.room = ClientFromQ(parser.value("room"));
  for (const QString& t : parser.values("room-text")) o.roomTexts.push_back(ClientFromQ(t));
  o.roomReply = ClientFromQ(parser.value("room-reply"));
  o.printRooms = parser.isSet("print-rooms");
  o.printPresence = parser.isSet("print-presence");
  for (const QString& t : parser.values("watch")) o.watch.push_back(ClientFromQ(t));
  o.printPublic = parser.isSet("print-public");
  for (const QString& key : parser.values("search")) o.search.push_back(ClientFromQ(key));
  // "ann, bob,,eve" gives three members: the empty part is dropped by the split, and trimming
  // takes the blank before "bob".
  for (const QString& u : parser.value("conference").split(',', Qt::SkipEmptyParts))
    o.conference.members.push_back(ClientFromQ(u.trimmed()));
  o.conference.join = parser.isSet("join-conferences");
  o.schedules.print = parser.isSet("print-schedules");
  if (parser.isSet("schedule-remind")) o.schedules.remindMinutes = parser.value("schedule-remind").toInt();
  o.schedules.change = ClientFromQ(parser.value("schedule-change"));
  o.schedules.clockAhead = parser.value("schedule-clock-ahead").toInt();
  for (const QString& a : parser.value("conference-actions").split(',', Qt::SkipEmptyParts))
    o.conference.actions.push_back(ClientFromQ(a.trimmed()));
  // As with the room wait, an absent option must leave the default alone, or the client would
  // reconnect after 1 ms.
  if (parser.isSet("reconnect-ms")) o.reconnectMs = std::max(1, parser.value("reconnect-ms").toInt());
  if (parser.isSet("keepalive-ms")) o.keepAliveMs = std::max(1, parser.value("keepalive-ms").toInt());
  o.files = ReadHeadlessFileOptions(parser, o.sendTo);
  return o;
}

HeadlessClient::HeadlessClient(HeadlessOptions options) : options_(std::move(options)) {}

// A pending reconnect timer holds a delegate to this object, so it is killed here. The timer
// module may already be gone at the end of the run, hence the test.
HeadlessClient::~HeadlessClient() {
  if (reconnectTimer_) {
    if (ITimer* timer = GetModule<ITimer>()) timer->KillTimer(reconnectTimer_);
  }
}

void HeadlessClient::Print(const CString& line) {
  PrintLine(line);  // escaped: one event, one line
}

// Tells whether the messaging module is registered; callers test this before they use what
// GetModule returns for ICtrl_Im.
bool HeadlessClient::HasIm() const { return ClientRegistered<ICtrl_Im>(); }

// Handlers are connected and the server overrides set before Login, the last step, so that no
// event of the login is missed and the first connection already uses the given servers. The
// session module must exist; the store and messaging modules may be absent.
void HeadlessClient::Start() {
  ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
  session->OnLogin.Connect(MakeDelegate(this, &HeadlessClient::OnLogin));
  session->OnLoginFail.Connect(MakeDelegate(this, &HeadlessClient::OnLoginFail));
  session->OnLogout.Connect(MakeDelegate(this, &HeadlessClient::OnLogout));
  session->OnConnect.Connect(MakeDelegate(this, &HeadlessClient::OnConnect));
  session->OnDisConnect.Connect(MakeDelegate(this, &HeadlessClient::OnDisConnect));
  session->OnDataPrepared.Connect(MakeDelegate(this, &HeadlessClient::OnDataPrepared));
  if (IDbManager* stores = GetModule<IDbManager>()) {
    stores->OnStoreSetAside.Connect(MakeDelegate(this, &HeadlessClient::OnStoreSetAside));
    stores->OnStoreNotOpen.Connect(MakeDelegate(this, &HeadlessClient::OnStoreNotOpen));
  }
  if (HasIm()) {
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    im->MessageReceived.Connect(MakeDelegate(this, &HeadlessClient::OnMessageReceived));
    im->SendFailed.Connect(MakeDelegate(this, &HeadlessClient::OnSendFailed));
    im->MessagesProcessed.Connect(MakeDelegate(this, &HeadlessClient::OnMessagesProcessed));
    im->StoreFailed.Connect(MakeDelegate(this, &HeadlessClient::OnStoreFailed));
  } else if (!options_.sendTo.IsEmpty() || options_.printMessages) {
    Print(u"messaging: not available in this build");
  }
  ConnectRoomsAndPresence();
  conference_ = std::make_unique<HeadlessConference>(options_.conference);
  conference_->Start();
  // Always: a month the client could not take in is told whatever the options.
  schedules_ = std::make_unique<HeadlessSchedules>(options_.schedules);
  schedules_->Start();
  if (options_.files.Any()) {
    files_ = std::make_unique<HeadlessFiles>(options_.files);
    // Both hooks are set before Connect. The first lets the end of file work finish the run; the
    // second puts media messages on the same list as texts, so that the run waits for them to
    // settle as well.
    files_->OnEnded = [this] { ExitWhenDone(); };
    files_->OnMediaSent = [this](const ImMsg& msg) { Track(msg); };
    files_->Connect();
  }
  // For this run only: the windowed program's server settings stay as the user set them.
  if (!options_.servers.IsEmpty()) SetXmppServerAddrOverride(options_.servers);
  // Servers given here go without TLS only when named here too, and only for this run:
  // the windowed program's allowances stay as the user saved them.
  if (!options_.servers.IsEmpty() || !options_.unencryptedServers.IsEmpty())
    SetUnencryptedXmppServerAddrOverride(options_.unencryptedServers);
  Print(CString::Formatted(u"login: %s", options_.user));
  session->Login(options_.user, options_.password);
}

void HeadlessClient::OnLogin() {
  const LoginInfo& info = GetModule<IData_UserSession>()->GetLoginInfo();
  Print(CString::Formatted(u"logged in: %s", info.FullJid));
}

void HeadlessClient::OnLoginFail(int code) {
  Print(CString::Formatted(u"login failed: code %d: %s", code, LoginFailureText(code)));
  // The status is raised before the exit is asked for and depends on the failure code. A failed
  // login is not tried again.
  RaiseExitStatus(LoginFailedExitStatus(code));
  GetModule<IApp>()->RequestExit();
}

// Tells only; a logout by itself does not end the run.
void HeadlessClient::OnLogout(int reason) {
  Print(CString::Formatted(u"logged out: reason %d", reason));
}

void HeadlessClient::OnConnect() {
  Print(u"connected");
  ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
  if (!session->IsEncrypted())
    Print(u"connection not encrypted: the server is allowed without TLS");
  // At every connection, so that a reconnection's data preparation completes too.
  for (int32_t e : EventsWithoutModule()) session->DataPrePared(e);
  if (ClientRegistered<ICtrl_Subscribe>()) return;  // the presence module sends it
  // Stands in for the presence module: without an own presence the server keeps chat
  // messages offline instead of delivering them.
  GetModule<IRuvClient>()->SendPresence(kOwnPresence);
  // Reported after the presence was handed over, because the event stands for the own presence
  // having been sent. With the presence module registered the method has already returned, so the
  // event is not reported twice.
  session->DataPrePared(kDataSubscriptions);
}

void HeadlessClient::OnStoreSetAside(const CString& file, const CString& aside) {
  Print(CString::Formatted(u"store damaged: %s was moved aside to %s and starts empty", file,
                           aside));
}

void HeadlessClient::OnStoreNotOpen(const CString& file, const CString& error) {
  Print(CString::Formatted(u"store not open: %s (%s); running without it", file, error));
}

// The code is compared with SQLite's result code for a full disk, which adds its own words to the
// line. The run goes on.
void HeadlessClient::OnStoreFailed(int code) {
  Print(CString::Formatted(
      u"store failed: received messages were not stored (%s%s); they are "
      u"fetched again at the next login",
      StoreFailureText(code), code == SQLITE_FULL ? u": the disk is full" : u""));
}

// A lost connection is tried again after a while, and again after each failed try;
// any other reason is the user's to act on.
void HeadlessClient::OnDisConnect(int reason) {
  ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
  Print(CString::Formatted(u"disconnected: reason %d (code %d, stream error %d)", reason,
                           session->GetDisconnectCode(), session->GetStreamError()));
  // A reason other than a lost connection leaves the client disconnected, and no timer is set.
  if (reason != kReasonConnectionLost) return;
  ITimer* timer = GetModule<ITimer>();
  if (!timer) return;
  // A timer still pending from an earlier loss is replaced, so two losses in a row lead to one
  // try, counted from the later loss.
  if (reconnectTimer_) timer->KillTimer(reconnectTimer_);
  reconnectTimer_ =
      timer->SetTimer(static_cast<uint32_t>(options_.reconnectMs),
                      MakeDelegate(this, &HeadlessClient::OnReconnectTimer), 1, nullptr);
}

void HeadlessClient::OnReconnectTimer(AsyContext*, const TimerInfo*) {
  // Cleared first, since this timer has fired: neither the destructor nor the next OnDisConnect
  // should kill its old number.
  reconnectTimer_ = 0;
  ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
  // The login may have ended or the connection come back while the timer ran; then there is
  // nothing to do. A try that fails is expected back in OnDisConnect, which sets the next timer.
  if (!session->IsLogin() || session->IsConnected()) return;
  Print(u"reconnecting");
  session->ReConnect();
}

void HeadlessClient::OnDataPrepared(int graph, int value) {
  // 1 marks the completed graph; other values are single events on the way there and are only
  // printed.
  if (value != 1) {
    Print(CString::Formatted(u"data prepared: graph %d event %d", graph, value));
    return;
  }
  Print(CString::Formatted(u"data prepared: graph %d complete", graph));
  if (HasIm()) {
    // What came while we were away, oldest first, then everything new as it comes;
    // after a reconnection too, which holds new messages back again meanwhile.
    std::vector<ImMsg> held;
    // On the first login ready_ is still false here, so the held messages are printed and counted
    // without the exit check in OnMessageReceived ending the run before its own work has started.
    GetModule<ICtrl_Im>()->TakeDeferredMessages(held);
    for (const ImMsg& m : held) OnMessageReceived(m);
  }
  // Other graphs stop here; sending, rooms and files belong to the login graph.
  if (graph != kLoginGraph) return;
  ready_ = true;
  if (HasIm()) {
    // Runs before SendAll, so the list shows what was stored earlier and nothing that this run
    // sends.
    ShowStoredFailures();
    SendAll();
  }
  StartRoomsAndPresence();
  if (conference_) conference_->Ready();
  if (files_)
    files_->Start(options_.files.to.IsEmpty() ? CString() : PeerJid(options_.files.to));
  // Checked from the event loop, after this handler has returned. By then the calls above have
  // filled outstanding_ and toSend_ and set roomPending_, so the run does not end over work just
  // begun.
  QTimer::singleShot(0, [this] { ExitWhenDone(); });
}

// "ann" becomes "ann@" plus the domain of the login, while anything with an "@" is taken as a full
// JID. The domain comes from the login information, so this is for use after the login.
CString HeadlessClient::PeerJid(const CString& user) const {
  if (user.Find(u"@") >= 0) return user;
  return user + u"@" + GetModule<IData_UserSession>()->GetLoginInfo().Domain;
}

void HeadlessClient::SendAll() {
  if (options_.sendTo.IsEmpty()) return;
  const CString peer = PeerJid(options_.sendTo);
  // Without an interval the messages go out in one go: a count of 2 with the texts "a" and "b"
  // sends a, b, a, b. The paced branch queues the same order.
  if (options_.sendEveryMs <= 0) {
    for (int i = 0; i < options_.count; ++i)
      for (const CString& text : options_.texts) Send(peer, text);
    return;
  }
  // A filled queue keeps ExitWhenDone from ending the run between two ticks, even when the
  // messages sent so far have settled.
  for (int i = 0; i < options_.count; ++i)
    for (const CString& text : options_.texts) toSend_.push_back(text);
  pacer_ = std::make_unique<QTimer>();
  // The first message leaves one interval after the start, not at once. The tick after the last
  // message finds the queue empty, stops the timer and checks for the exit: three messages at 100
  // ms go at 100, 200 and 300, and the timer stops at 400.
  QObject::connect(pacer_.get(), &QTimer::timeout, [this, peer] {
    if (toSend_.empty()) {
      pacer_->stop();
      ExitWhenDone();
      return;
    }
    // Copied before the pop, which destroys the queue's element.
    const CString text = toSend_.front();
    toSend_.pop_front();
    Send(peer, text);
  });
  pacer_->start(options_.sendEveryMs);
}

// Builds a message with one text item and sends it to a user or a room, whichever the session id
// names. The message id, recipient and time are not set here, so the printed line and Track must
// come after ICtrl_Im::Send has been given the message.
void HeadlessClient::Send(const CString& sessionId, const CString& text) {
  ImMsg msg;
  msg.SessionId = sessionId;
  msg.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, text}});
  GetModule<ICtrl_Im>()->Send(msg);
  Print(
      CString::Formatted(u"sent: id=%s to=%s text=%s", LineValue(msg.Id), LineValue(msg.To), text));
  Track(msg);
}

// Keeps the time of sending, because CheckDelivered recognises a receipt by a changed time. The
// first tracked message starts the one timer, which then looks every 100 ms for all of them.
void HeadlessClient::Track(const ImMsg& msg) {
  outstanding_.push_back({msg.SessionId, msg.Id, msg.DateTime});
  if (!deliveryPoll_) {
    deliveryPoll_ = std::make_unique<QTimer>();
    QObject::connect(deliveryPoll_.get(), &QTimer::timeout, [this] { CheckDelivered(); });
    deliveryPoll_->start(100);
  }
}

// A settled message is stored again at the time stamp of the server's receipt and
// loses its "unconfirmed" mark. One the archive confirmed may keep the time it was sent
// at, so the mark is what tells.
void HeadlessClient::CheckDelivered() {
  IStorage_Im* storage = GetModule<IStorage_Im>();
  for (auto it = outstanding_.begin(); it != outstanding_.end();) {
    ImMsg stored;
    CString mark;
    // A message must be found in the store, and then either sign is enough. Sent at 10:00:00 and
    // stored at 10:00:01 it is settled; with the time unchanged it is settled when the mark is
    // missing or is not "True". Without a store nothing settles here.
    const bool settled =
        storage && storage->Get(it->sessionId, it->id, stored) &&
        (stored.DateTime != it->sentAt ||
         !storage->GetLocalInfo(it->id, CString(), u"SendFailed", mark) || mark != u"True");
    if (settled) {
      Print(CString::Formatted(u"delivered: id=%s time=%s", LineValue(it->id),
                               LocalDateTimeToIsoText(stored.DateTime)));
      // erase returns the element after the removed one, so the loop steps forward by itself only
      // in the other branch.
      it = outstanding_.erase(it);
    } else {
      ++it;
    }
  }
  // Checked on each tick, so the run can end as soon as the last message has settled.
  ExitWhenDone();
}

void HeadlessClient::OnSendFailed(const ImMsg& msg) {
  Print(CString::Formatted(u"send failed: id=%s", LineValue(msg.Id)));
  // A failed message is no longer waited for, otherwise it would hold the run open. The exit
  // status is not changed by it.
  std::erase_if(outstanding_, [&](const Outstanding& o) { return o.id == msg.Id; });
  ExitWhenDone();
}

void HeadlessClient::OnMessageReceived(const ImMsg& msg) {
  // Counted before the direction is looked at, so whatever arrives here counts towards
  // --exit-after-messages, printed or not.
  ++received_;
  if (options_.printMessages) {
    CString clock;
    if (options_.printClock) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch());
      clock.Format(u" clock=%lld", static_cast<long long>(ns.count()));
    }
    Print(CString::Formatted(u"received: id=%s from=%s session=%s time=%s%s text=%s",
                             LineValue(msg.Id), LineValue(msg.From), LineValue(msg.SessionId),
                             LocalDateTimeToIsoText(msg.DateTime), clock, msg.GetTextOnly()));
  }
  // A copy for the lambdas below, which run after this handler has returned and must not refer to
  // msg.
  const CString session = msg.SessionId;
  const bool fromPeer = msg.GetDirection() == ImMsg::kReceived;
  if (options_.markRead && fromPeer) {
    // Put off to the event loop, so that the message's delivery is finished before the
    // conversation is marked read. The replies below wait in the same way.
    QTimer::singleShot(0, [this, session] {
      GetModule<ICtrl_Im>()->MarkRead(session);
      Print(CString::Formatted(u"marked read: %s", session));
    });
  }
  if (!options_.roomReply.IsEmpty() && fromPeer && msg.IsChatRoomSession() &&
      std::find(repliedRooms_.begin(), repliedRooms_.end(), session) == repliedRooms_.end()) {
    // Noted at once and not when the reply goes out: a second message from the same room that
    // arrives before the reply is sent finds the room listed and causes no second one.
    repliedRooms_.push_back(session);
    const CString text = options_.roomReply;
    QTimer::singleShot(0, [this, session, text] { Send(session, text); });
  }
  // Own messages are left out by fromPeer. "hi" is answered with "re: hi" in the same session, so
  // a message from a room is answered to the room.
  if (options_.echo && fromPeer) {
    const CString text = u"re: " + msg.GetTextOnly();
    QTimer::singleShot(0, [this, session, text] { Send(session, text); });
  }
  ExitWhenDone();
}

// Messages that an earlier run sent without a receipt, once per run: the recent
// conversations and the one this run talks in, oldest first.
void HeadlessClient::ShowStoredFailures() {
  // The login graph can complete more than once in a run; the flag keeps the list from being
  // printed again.
  if (failuresShown_) return;
  failuresShown_ = true;
  IStorage_Im* storage = GetModule<IStorage_Im>();
  ICtrl_Im* im = GetModule<ICtrl_Im>();
  if (!storage) return;
  std::vector<CString> sessions;
  if (IStorage_LastConv* recent = GetModule<IStorage_LastConv>()) {
    std::vector<NormalRecord> rows;
    recent->LoadRecent(rows);
    for (const NormalRecord& row : rows) sessions.push_back(row.id);
  }
  if (!options_.sendTo.IsEmpty()) {
    const CString peer = PeerJid(options_.sendTo);
    // The peer is added only when the recent conversations lack it, since a session listed twice
    // would print its failures twice.
    if (std::find(sessions.begin(), sessions.end(), peer) == sessions.end())
      sessions.push_back(peer);
  }
  const CString& own = GetModule<IData_UserSession>()->GetLoginInfo().BareJid;
  for (const CString& session : sessions) {
    std::vector<ImMsg> page;
    // Asks for the conversation's messages before the latest possible time, up to kFailedScanLimit
    // of them; a failure further back is not shown.
    storage->GetPage(session, MaxLocalDateTime(), page, 0, kFailedScanLimit, 1);
    // The page is walked from its end, which puts the oldest message first.
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
      // Both tests are needed: the message must be the user's own, judged by the bare JID, and
      // messaging must hold it as failed.
      if (it->GetDirection(own) != ImMsg::kSent || !im->IsSendFailed(it->Id)) continue;
      Print(CString::Formatted(u"stored failed: id=%s to=%s text=%s", LineValue(it->Id),
                               LineValue(it->To), it->GetTextOnly()));
    }
  }
}

void HeadlessClient::OnMessagesProcessed(const std::vector<std::pair<CString, int>>& list) {
  for (const auto& [session, unread] : list)
    Print(CString::Formatted(u"read elsewhere: session=%s unread=%d", LineValue(session), unread));
}

// Ends the run when nothing is open any more. It does nothing before the login's data is ready,
// while a message is unsettled or queued, or while a room is awaited, so it may be called after
// any event.
void HeadlessClient::ExitWhenDone() {
  if (!ready_ || !outstanding_.empty() || !toSend_.empty() || roomPending_) return;
  // A reached file goal ends the run without regard to the message count; it is tested before
  // Busy, so file work still going on does not hold it back.
  if (files_ && files_->Enough()) {
    ready_ = false;
    QTimer::singleShot(0, [] { GetModule<IApp>()->RequestExit(); });
    return;
  }
  if (files_ && files_->Busy()) return;
  // With a limit of 3, two received messages leave both values false and the third makes enough
  // true, even without --exit-when-ready. With no limit enough stays false, and --exit-when-ready
  // alone ends the run as soon as it is idle.
  const bool enough = options_.exitAfterMessages > 0 && received_ >= options_.exitAfterMessages;
  const bool readyExit = options_.exitWhenReady && (options_.exitAfterMessages == 0 ||
                                                    received_ >= options_.exitAfterMessages);
  if (enough || readyExit) {
    // Clearing ready_ makes later calls return at the top, so the delivery poll does not ask for
    // the exit again while the request waits in the event loop.
    ready_ = false;  // once
    QTimer::singleShot(0, [] { GetModule<IApp>()->RequestExit(); });
  }
}

// ---- chat rooms, presence and public accounts ----

namespace {

// The comma goes in front of an entry once the text holds something: "a" and "b" give "a,b", and
// no members give an empty text.
CString JoinJids(const std::vector<CString>& jids) {
  CString out;
  for (const CString& j : jids) out += (out.IsEmpty() ? u"" : u",") + j;
  return out;
}

}  // namespace

// Each module is optional: where one is not there, its handlers stay unconnected and its lines do
// not appear.
void HeadlessClient::ConnectRoomsAndPresence() {
  if (ICtrl_Group* group = GetModule<ICtrl_Group>()) {
    group->OnCreateChatRoom.Connect(MakeDelegate(this, &HeadlessClient::OnRoomCreated));
    group->OnCreateChatRoomAnswer.Connect(MakeDelegate(this, &HeadlessClient::OnCreateRoomAnswer));
    group->OnUpdateChatRoom.Connect(MakeDelegate(this, &HeadlessClient::OnRoomUpdated));
    group->OnRemoveChatRoom.Connect(MakeDelegate(this, &HeadlessClient::OnRoomRemoved));
    group->OnDelChatRoom.Connect(MakeDelegate(this, &HeadlessClient::OnRoomDissolved));
  }
  if (ICtrl_Subscribe* presence = GetModule<ICtrl_Subscribe>())
    presence->OnPresence.Connect(MakeDelegate(this, &HeadlessClient::OnPresence));
  if (ICtrl_PublicAccount* pub = GetModule<ICtrl_PublicAccount>()) {
    pub->OnCreate.Connect(MakeDelegate(this, &HeadlessClient::OnPublicCreated));
    pub->OnDelete.Connect(MakeDelegate(this, &HeadlessClient::OnPublicDeleted));
  }
}

void HeadlessClient::StartRoomsAndPresence() {
  if (ICtrl_Subscribe* presence = GetModule<ICtrl_Subscribe>()) {
    for (const CString& user : options_.watch) {
      PresenceInfo info;
      // Asks for the user's presence; the answer filled into info is not used. Changes are printed
      // by OnPresence, and only with --print-presence.
      presence->GetPresence(PeerJid(user), info);
    }
  }
  if (options_.printPublic) {
    if (ICtrl_PublicAccount* pub = GetModule<ICtrl_PublicAccount>()) {
      std::vector<PublicAccountInfo> list;
      pub->GetPublicAccounts(list);
      for (const PublicAccountInfo& a : list)
        Print(CString::Formatted(u"public account: jid=%s type=%s name=%s", LineValue(a.Jid),
                                 LineValue(a.Type), a.Name));
    }
  }
  if (ISearch* search = GetModule<ISearch>()) {
    for (const CString& key : options_.search)
      for (const CString& line : SearchLines(*search, key)) Print(line);
  }
  ICtrl_Group* group = GetModule<ICtrl_Group>();
  // Without the room module neither a room is made nor a room text posted, and roomPending_ stays
  // false, so the run does not wait.
  if (!group) return;
  if (!options_.createRoom.IsEmpty()) {
    std::vector<CString> invite;
    for (const CString& user : options_.invite) invite.push_back(PeerJid(user));
    Print(CString::Formatted(u"room: creating subject=%s", options_.createRoom));
    // The run waits for the room, a refusal or the end of the wait, whichever comes first.
    roomPending_ = true;
    roomWait_ = std::make_unique<QTimer>();
    roomWait_->setSingleShot(true);
    QObject::connect(roomWait_.get(), &QTimer::timeout, [this] {
      RoomNotMade(CString::Formatted(u"no room within %d ms", options_.createRoomWaitMs));
    });
    // The flag is set and the wait started before the request goes out, so an answer that comes
    // during the call already finds both in place.
    roomWait_->start(options_.createRoomWaitMs);
    group->CreateChatRoom(options_.createRoom, CString(), invite, false);
  }
  // An existing room gets the texts right away. A room being created gets the same texts in
  // OnRoomCreated, once its JID is known.
  if (!options_.room.IsEmpty())
    for (const CString& text : options_.roomTexts) Send(options_.room, text);
}

void HeadlessClient::PrintRoom(const char16_t* what, const CString& jid, const CString& by) {
  if (!options_.printRooms) return;
  GroupInfo room;
  IStorage_Group* store = GetModule<IStorage_Group>();
  // Subject and members come from the local store, not from the event; a room that is not stored
  // there is printed with both empty.
  const bool stored = store && store->GetRoom(jid, room);
  Print(CString::Formatted(u"room: %s jid=%s by=%s subject=%s members=%s", what, LineValue(jid),
                           LineValue(by), stored ? LineValue(room.Subject) : CString(),
                           stored ? JoinJids(room.Members) : CString()));
}

void HeadlessClient::OnRoomCreated(CString op, const GroupInfo* room) {
  if (!room) return;
  PrintRoom(u"created", room->Id, op);
  const CString me = GetModule<IData_UserSession>()->GetLoginInfo().BareJid;
  // The new room is known by its subject and by the own account as its creator, since the request
  // returns no JID to compare. Rooms that others create under the same subject do not match.
  if (!options_.createRoom.IsEmpty() && room->Subject == options_.createRoom &&
      BareOf(op) == me) {
    const CString jid = room->Id;
    // A room that arrives after the wait has run out skips this block but still gets its texts
    // below.
    if (roomPending_) {
      roomPending_ = false;
      roomWait_.reset();
      Print(CString::Formatted(u"room: made jid=%s subject=%s", LineValue(jid), room->Subject));
    }
    // The texts go out after the handler has returned, and the exit check follows in the same
    // step. Sent messages are tracked by then, so the run waits for them; with no texts it may end
    // here.
    QTimer::singleShot(0, [this, jid] {
      for (const CString& text : options_.roomTexts) Send(jid, text);
      ExitWhenDone();
    });
  }
}

void HeadlessClient::OnCreateRoomAnswer(int code, CString condition) {
  if (!roomPending_ || code == 0) return;  // taken: the room comes as the service's push
  // A positive code is the service's refusal, with its condition when it gave one; a negative code
  // means that no answer came.
  if (code > 0)
    RoomNotMade(u"refused: " + (condition.IsEmpty() ? CString(u"(no condition)") : condition));
  else
    RoomNotMade(u"no answer from the room service");
}

// The run fails: the line says why and the exit status is not 0.
void HeadlessClient::RoomNotMade(const CString& error) {
  // Refusal and time-out can both arrive; the first one clears the flag, and the failure is told
  // once.
  if (!roomPending_) return;
  roomPending_ = false;
  // Released and deleted later, because destroying a timer inside its own signal is not allowed.
  // release also leaves roomWait_ empty for the destructor.
  QTimer* wait = roomWait_.release();
  if (wait) wait->deleteLater();  // this may be its own time-out
  Print(CString::Formatted(u"room: not made subject=%s error=%s", LineValue(options_.createRoom),
                           error));
  RaiseExitStatus(kExitRoomNotMade);
  // With --exit-when-ready the run ends at once, without waiting for unsettled messages or files.
  // Otherwise it goes on, with the failure kept in the exit status.
  if (options_.exitWhenReady) {
    ready_ = false;
    QTimer::singleShot(0, [] { GetModule<IApp>()->RequestExit(); });
  }
}

void HeadlessClient::OnRoomUpdated(ChatRoomUpdateEvent* event) {
  PrintRoom(u"updated", event->RoomJid, event->Operator);
}

void HeadlessClient::OnRoomRemoved(CString op, CString roomJid) {
  PrintRoom(u"removed", roomJid, op);
}

void HeadlessClient::OnRoomDissolved(const ChatRoomEvent* event) {
  PrintRoom(u"dissolved", event->RoomJid, event->Operator);
}

void HeadlessClient::OnPresence(CString jid, CString resource, CString show) {
  if (options_.printPresence)
    Print(CString::Formatted(u"presence: jid=%s resource=%s show=%s", LineValue(jid),
                             LineValue(resource), show));
}

void HeadlessClient::OnPublicCreated(PublicAccountInfo account) {
  if (options_.printPublic)
    Print(CString::Formatted(u"public account added: jid=%s name=%s", LineValue(account.Jid),
                             account.Name));
}

void HeadlessClient::OnPublicDeleted(CString jid) {
  if (options_.printPublic) Print(CString::Formatted(u"public account removed: jid=%s", jid));
}
