// Chat-room figures, each printed beside its baseline:
//  - fan-out: one sender posts to a room of 50 members through the development
//    server (raw XMPP clients, each member on its own thread); messages per second
//    until every member has every message, and the latency from the post to its
//    arrival at the last member. Baseline: the sender writing the same text to the
//    50 members one by one as direct chat messages.
//  - "Group.db" with 2000 rooms of 10 members: open and read every room as the
//    login does (CStorage_Group). Baseline: one SQLite join over the same file.
#include <gloox/tag.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "org/group/CStorage_Group.h"
#include "platform/base/TextConv.h"
#include "tests/support/DevServer.h"
#include "tests/support/XmppTestPeer.h"

namespace {

// Two independent measurements run from main: the room database first, then, unless switched off,
// the room fan-out over a live server. The fan-out logs in one sender and all members once, then
// passes the same member list through Measure twice, with a different send callback for each road,
// so both rows are timed by identical code. The database part fills one file, closes it, and then
// reads it by turns through the store class and through plain SQLite. Figures are collected first
// and printed as a table at the end of each part.
constexpr int kMembers = 50;
constexpr int kBurst = 100;
constexpr int kPings = 100;
constexpr int kRooms = 2000;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the list by value because it sorts it. The rank is rounded to the nearest index: 100
// latencies at p 0.99 give 0.99 * 99 + 0.5 = 98.51, so index 98; five rounds at p 0.5 give 2.5, so
// index 2, the true median.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

std::string Name(int i) { return "m" + std::to_string(i); }

struct Fanout {
  double perSecond = 0, p50 = 0, p99 = 0;
};

// Waits until every member holds a message whose body is the text.
bool AllHave(std::vector<std::unique_ptr<XmppTestPeer>>& members, const std::string& body) {
  // The members are asked one after another, yet the total is the time of the slowest one, since a
  // member that got its message earlier answers at once. The limit applies to each member
  // separately, and the first one to miss it ends the whole wait.
  for (auto& m : members) {
    const std::string got = m->WaitForStanza(
        [&](const gloox::Tag& t) { return t.name() == "message" && t.findChild("body") &&
                                          t.findChild("body")->cdata() == body; },
        20000);
    if (got.empty()) return false;
  }
  return true;
}

// send(text) posts one text by the road measured.
template <typename Send>
Fanout Measure(std::vector<std::unique_ptr<XmppTestPeer>>& members, const std::string& tag,
               Send send) {
  // An early return hands back what is filled so far. The three figures are set only after the
  // burst has arrived, so a time-out in either phase shows as a row of zeros.
  Fanout out;
  std::vector<double> latencies;
  for (int i = 0; i < kPings; ++i) {
    // Clearing before each post keeps the search in AllHave short. The number in the body keeps
    // the rounds apart as well, so a late "ping 3" can't be taken for "ping 4".
    for (auto& m : members) m->ClearReceived();
    const std::string body = tag + " ping " + std::to_string(i);
    const auto start = Clock::now();
    send(body);
    if (!AllHave(members, body)) return out;
    latencies.push_back(Ms(Clock::now() - start));
  }
  for (auto& m : members) m->ClearReceived();
  const auto start = Clock::now();
  for (int i = 0; i < kBurst; ++i) send(tag + " burst " + std::to_string(i));
  // Only the last text, "burst 99", is awaited. It stands for the whole burst as long as messages
  // reach each member in the order they were sent.
  if (!AllHave(members, tag + " burst " + std::to_string(kBurst - 1))) return out;
  // Counts posts, not deliveries: 100 posts that reach all members within 500 ms make 200 per
  // second, although 5000 messages arrived.
  out.perSecond = kBurst / (Ms(Clock::now() - start) / 1000.0);
  out.p50 = Percentile(latencies, 0.5);
  out.p99 = Percentile(latencies, 0.99);
  return out;
}

void FanoutFigures() {
  DevServerOptions o;
  o.users.push_back({"sender", "sender123", "", "", ""});
  for (int i = 1; i <= kMembers; ++i) o.users.push_back({Name(i), "pw" + std::to_string(i), "", "", ""});
  o.fixedHttpPort = false;
  DevServer server(o);
  Json::Value create;
  create["owner"] = "sender";
  create["subject"] = "fan-out";
  for (int i = 1; i <= kMembers; ++i) create["members"].append(Name(i));
  // The server picks the room's address; its reply is the only place to learn it, and the room
  // posts below are sent to it.
  const std::string room = server.Control("POST", "rooms/create", create)["rooms"][0].asString();

  XmppTestPeer sender(server, "sender", "sender123");
  if (!sender.Connect()) {
    std::printf("fan-out: sender could not log in\n");
    return;
  }
  sender.SendRaw("<presence/>");
  // Declared after the server, so the peers are destroyed before the server they are connected to.
  std::vector<std::unique_ptr<XmppTestPeer>> members;
  for (int i = 1; i <= kMembers; ++i) {
    members.push_back(std::make_unique<XmppTestPeer>(server, Name(i), "pw" + std::to_string(i)));
    if (!members.back()->Connect()) {
      std::printf("fan-out: %s could not log in\n", Name(i).c_str());
      return;
    }
    members.back()->SendRaw("<presence/>");
  }
  // Sending presence doesn't mean that the server has handled it. Posting starts only once each
  // member's session is known there, or the first pings could miss members.
  for (int i = 1; i <= kMembers; ++i) server.WaitForSession(server.UserJid(Name(i)) + "/uc");

  // Shared by both callbacks, so stanza ids never repeat in a run: the room takes r1 to r200 and
  // the direct road goes on with d201.
  int n = 0;
  const Fanout roomFigures = Measure(members, "room", [&](const std::string& body) {
    sender.SendRaw("<message type='chat' id='r" + std::to_string(++n) + "' to='" + room +
                   "'><body>" + body + "</body><request xmlns='urn:xmpp:receipts'/></message>");
  });
  const Fanout directFigures = Measure(members, "direct", [&](const std::string& body) {
    // All 50 stanzas go out in one write, so the baseline doesn't pay for 50 separate sends.
    std::string batch;
    for (int i = 1; i <= kMembers; ++i) {
      batch += "<message type='chat' id='d" + std::to_string(++n) + "' to='" +
               server.UserJid(Name(i)) + "'><body>" + body + "</body></message>";
    }
    sender.SendRaw(batch);
  });
  std::printf("room fan-out to %d members (%d-message burst, %d single posts)\n", kMembers, kBurst,
              kPings);
  std::printf("  %-34s %10s %10s %10s\n", "", "msg/s", "p50 ms", "p99 ms");
  std::printf("  %-34s %10.1f %10.2f %10.2f\n", "room (server relays to members)",
              roomFigures.perSecond, roomFigures.p50, roomFigures.p99);
  std::printf("  %-34s %10.1f %10.2f %10.2f\n", "baseline: 50 direct chat messages",
              directFigures.perSecond, directFigures.p50, directFigures.p99);
}

void GroupDbFigures() {
  QTemporaryDir dir;
  const CString folder = Utf8ToCString(dir.path().toStdString() + "/");
  CStorage_Group store;
  store.SetUserFolder([folder] { return folder; });
  store.Open();
  for (int r = 0; r < kRooms; ++r) {
    GroupInfo room;
    room.Id = Utf8ToCString("g" + std::to_string(r) + "@riduzezezozo.example.org");
    room.Subject = Utf8ToCString("开发群 " + std::to_string(r));
    room.PyFull = {u"kai fa qun"};
    room.PyHead = {u"kfq"};
    room.CanInvite = room.CanExit = 1;
    // Neighbouring rooms overlap: room 499 holds u499 and u0 to u8. With 500 names over 20000
    // places, each name is in 40 rooms.
    for (int m = 0; m < 10; ++m)
      room.Members.push_back(Utf8ToCString("u" + std::to_string((r + m) % 500) + "@example.org"));
    store.SaveRoom(room);
  }
  // Closed here so that every round, on both sides, starts by opening the file.
  store.Close();

  std::vector<double> loads, joins;
  // Overwritten in each round, so the last one is printed. They show that both sides read the full
  // set: 2000 rooms against 20000 joined rows.
  size_t rooms = 0, rows = 0;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    store.Open();
    std::vector<GroupInfo> all;
    store.GetAllRooms(all);
    store.Close();
    loads.push_back(Ms(Clock::now() - start));
    rooms = all.size();

    start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open((dir.path().toStdString() + "/Group.db").c_str(), &db);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT r.Id, r.Subject, r.PyFull, m.MemberId FROM ChatRoomV1 r "
                       "LEFT JOIN ChatRoomMember m ON m.GroupId = r.Id",
                       -1, &q, nullptr);
    rows = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      ++rows;
      // Fetching the text as UTF-16 makes SQLite produce the strings, so the baseline covers more
      // than stepping over rows.
      sqlite3_column_text16(q, 0);
      sqlite3_column_text16(q, 3);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    joins.push_back(Ms(Clock::now() - start));
  }
  std::printf("\"Group.db\" with %d rooms of 10 members, median of 5\n", kRooms);
  std::printf("  %-34s %10.2f ms (%zu rooms)\n", "open + read every room", Percentile(loads, 0.5),
              rooms);
  std::printf("  %-34s %10.2f ms (%zu rows)\n", "baseline: one SQLite join", Percentile(joins, 0.5),
              rows);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  GroupDbFigures();
  // "--store-only" leaves out the server part.
  if (argc < 2 || std::string(argv[1]) != "--store-only") FanoutFigures();
  return 0;
}
