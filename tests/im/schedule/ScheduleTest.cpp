// Schedules: the service's request texts and how its answers and pushes are read,
// "Schedule.db", the month answers (from the store when the month was seen), the
// reminders across a daylight-saving change and a restart, and the local calendar
// arithmetic the calendars use.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "im/schedule/CCtrl_Schedule.h"
#include "im/schedule/CProto_Schedule.h"
#include "im/schedule/CStorage_Schedule.h"
#include "im/schedule/ScheduleTime.h"
#include "im/schedule/ScheduleXml.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/WaitUntil.h"

namespace {

// Checks the schedule code in three layers: the XML writers and reader alone, the local calendar
// functions in named time zones, and then the modules together. In the last layer CCtrl_Schedule
// sends a request, the fake client supplies an answer or a push, and the outcome is read from the
// controller, the store or the recorded callbacks. Start and Stop rebuild the modules over one
// database file, which is how a restart is played. Time comes from the fixture's now, while local
// dates depend on the process-wide zone, so tests with fixed local dates hold a TimeZone for their
// whole body.
std::string U(const CString& s) { return CStringToUtf8(s); }

// Runs the test body in a time zone, then goes back.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // Copies the text before setenv, which may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Also runs when a failed ASSERT leaves the test early. A variable that was not set is removed
  // and not set to an empty text, because an empty TZ selects UTC instead of the system's zone.
  ~TimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it has read, so it must be told to read TZ again after the
    // change, as in the constructor.
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Turns local calendar fields into seconds since 1970, with months counted from 1. A date that
// cannot be converted marks the test as failed but still returns 0, as a function with a result
// cannot use ASSERT.
int64_t Local(int y, int mo, int d, int h = 0, int mi = 0) {
  int64_t t = 0;
  EXPECT_TRUE(MakeLocal(y, mo, d, h, mi, 0, t));
  return t;
}

// Gives local time as text, so a failed comparison shows a readable date and not a count of
// seconds. A time that cannot be broken down gives "?".
std::string Date(int64_t t) {
  LocalDate d;
  if (!BreakDownLocal(t, d)) return "?";
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute);
  return buf;
}

// An empty id stands for a schedule the service has not numbered yet. The creator is alice while
// the module tests log in as bob, so these are schedules somebody else made.
ScheduleItem Item(const char* id, int64_t time, const char* content = "x") {
  ScheduleItem item;
  item.Id = Utf8ToCString(id);
  item.Content = Utf8ToCString(content);
  item.Time = time;
  item.Creator = u"alice@example.org";
  item.Receivers = {u"bob@example.org", u"carol@example.org"};
  item.Detail = 1;
  return item;
}

// --- texts ---

TEST(ScheduleXmlTest, RequestTexts) {
  // The time is larger than 2147483647, so a writer or field limited to 32 bits would show up
  // here. Content and receiver contain characters that must be escaped in element text and in
  // attributes.
  ScheduleItem item = Item("", 4102444800LL, "a<b & 'c'");
  item.Receivers = {u"bob@example.org", u"o'neil@example.org"};
  const struct {
    CString text;
    const char* expected;
  } cases[] = {
      {AddSchedulePayload(item),
       "<addSchedule><schedule time='4102444800'><content>a&lt;b &amp; &apos;c&apos;</content>"
       "<receiver jid='bob@example.org'/><receiver jid='o&apos;neil@example.org'/></schedule>"
       "</addSchedule>"},
      {GetSchedulePayload(u"00'1"), "<getSchedule id='00&apos;1'/>"},
      {QueryMonthPayload(-3600, 4105123200LL), "<queryMonth start='-3600' end='4105123200'/>"},
      {UpdateRemindPayload(u"7", 3, 600), "<updateRemind id='7' remindType='3' remindBefore='600'/>"},
      {DeleteSchedulePayload(u"7"), "<deleteSchedule id='7'/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(U(c.text), c.expected);
  // The same item is now written for an update, which carries id, creator and reminder. The text
  // for adding, above, leaves all of those out, even the creator that the item has set.
  item.Id = u"9";
  item.RemindType = 3;
  item.RemindBefore = 60;
  EXPECT_EQ(U(UpdateSchedulePayload(item)),
            "<updateSchedule><schedule id='9' creator='alice@example.org' time='4102444800' "
            "remindType='3' remindBefore='60'><content>a&lt;b &amp; &apos;c&apos;</content>"
            "<receiver jid='bob@example.org'/><receiver jid='o&apos;neil@example.org'/>"
            "</schedule></updateSchedule>");
}

// Id and time are required, and the time must be a whole number to its last character: "5x" is
// refused though it starts with a digit. A negative time is valid. A missing or negative
// remindBefore gives 0 without failing the element.
TEST(ScheduleXmlTest, ReadScheduleElement_Table) {
  const struct {
    const char* xml;
    bool ok;
    long long time;
    int remindBefore;
  } cases[] = {
      {"<schedule id='1' time='4102444800' remindType='3' remindBefore='600'><content>t</content>"
       "<receiver jid='b@x'/></schedule>",
       true, 4102444800LL, 600},
      {"<schedule id='1' time='-5'/>", true, -5, 0},
      {"<schedule time='5'/>", false, 0, 0},                   // no id
      {"<schedule id='1' time='5x'/>", false, 0, 0},           // not a number
      {"<schedule id='1' time='5' remindBefore='-1'/>", true, 5, 0},  // nonsense ignored
  };
  for (const auto& c : cases) {
    TiXmlDocument doc;
    doc.Parse(c.xml);
    ScheduleItem item;
    EXPECT_EQ(ReadScheduleElement(doc.RootElement(), item), c.ok) << c.xml;
    // After a refusal the item's fields have no defined meaning here, so they are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(item.Time, c.time) << c.xml;
    EXPECT_EQ(item.RemindBefore, c.remindBefore) << c.xml;
    EXPECT_EQ(item.Detail, 1);
  }
}

// --- the calendar arithmetic ---

TEST(ScheduleTimeTest, GridMonthStepsAndDaylightSaving) {
  TimeZone tz("Europe/Berlin");
  int64_t g = 0;
  // 1 March 2014 is a Saturday, so the grid opens on the Sunday before it, 23 February. The day
  // and hour passed in serve just to pick the month.
  ASSERT_TRUE(GridStart(Local(2014, 3, 15, 10, 5), g));
  EXPECT_EQ(Date(g), "2014-02-23 00:00");
  // 1 February 2015 is a Sunday: the whole week before.
  ASSERT_TRUE(GridStart(Local(2015, 2, 10), g));
  EXPECT_EQ(Date(g), "2015-01-25 00:00");
  int64_t m = 0;
  // One month back from January has to change the year as well.
  ASSERT_TRUE(FirstOfMonth(Local(2014, 1, 20), -1, m));
  EXPECT_EQ(Date(m), "2013-12-01 00:00");
  // The result is always the first of the month, so starting from the 31st cannot overshoot into a
  // later month.
  ASSERT_TRUE(FirstOfMonth(Local(2099, 12, 31, 23, 59), 1, m));
  EXPECT_EQ(Date(m), "2100-01-01 00:00");
  EXPECT_GT(m, INT64_C(4102444800) - 86400);  // far past 32 bits
  ASSERT_TRUE(FirstOfMonth(Local(1970, 1, 2), 0, m));
  EXPECT_EQ(Date(m), "1970-01-01 00:00");
  // Berlin is an hour ahead of UTC, so this midnight is -3600. Negative times are valid values and
  // must not be taken for errors.
  EXPECT_LT(m, 0);  // midnight in Berlin is before 1970 UTC
  // Days are stepped on the calendar: 29 March 2026 has 23 hours.
  const int64_t d28 = Local(2026, 3, 28);
  int64_t d = 0;
  ASSERT_TRUE(AddLocalDays(d28, 1, d));
  EXPECT_EQ(Date(d), "2026-03-29 00:00");
  ASSERT_TRUE(AddLocalDays(d28, 2, d));
  EXPECT_EQ(Date(d), "2026-03-30 00:00");
  // One full day and one of 23 hours make 169200 seconds, not 172800.
  EXPECT_EQ(d - d28, 2 * 86400 - 3600);
  // Adding 86400 twice would have landed at 01:00 of the 30th; on the way back in
  // October it would land at 23:00 of the day before, a day shown twice.
  ASSERT_TRUE(AddLocalDays(Local(2026, 10, 24), 2, d));
  EXPECT_EQ(Date(d), "2026-10-26 00:00");
  EXPECT_FALSE(MakeLocal(1899, 12, 1, 0, 0, 0, d));
  // A month of 13 is an error. mktime alone would quietly roll it over to January 2001.
  EXPECT_FALSE(MakeLocal(2000, 13, 1, 0, 0, 0, d));
}

// --- the module ---

class ScheduleModuleTest : public ::testing::Test {
 protected:
  // The setup proper lives in Start, so a test can call Stop and Start to restart the modules. The
  // directory belongs to the fixture and keeps the database between the two.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    Start();
  }
  void TearDown() override { Stop(); }
  void Start() {
    ModuleRegistry::ResetForTests();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IScheduleService, CCtrl_Schedule>();
    RegisterModule<IProto_Schedule, CProto_Schedule>();
    RegisterModule<IStorage_Schedule, CStorage_Schedule>();
    InitAllModules();
    // Logs in as bob, who is a receiver of the sample schedules and not their creator. The domain
    // gives the service address wyschedule.example.org, the sender that Push uses by default.
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.Domain = u"example.org";
    login.BareJid = u"bob@example.org";
    client = FakeRuvClient::Instance();
    client->connected = 1;
    session = FakeUserSession::Instance();
    ctrl = CCtrl_Schedule::Instance();
    store = CStorage_Schedule::Instance();
    // The test opens the file itself, since no login has run at this point. The path is the same
    // at each Start, so a restart finds the earlier rows.
    ASSERT_EQ(store->OpenFile(Utf8ToCString(dir.filePath("Schedule.db").toStdString())), 1);
    // The clock reads the member at every call, so a test moves time by assigning now.
    ctrl->SetClock([this] { return now; });
    // Connected again at each Start because Stop drops the modules that held the connection.
    ctrl->OnRemind.Connect(MakeDelegate(this, &ScheduleModuleTest::Reminded));
  }
  // The pointers client, session, ctrl and store must not be used after this until Start has
  // fetched them again.
  void Stop() {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // With acknowledge set, the reminder is confirmed from inside the signal, so the controller must
  // cope with ReminderShown while it is still giving reminders out.
  void Reminded(ScheduleItem item) {
    reminded.push_back(U(item.Id));
    if (acknowledge) ctrl->ReminderShown(item);
  }
  // Code and error text are pushed together, so the same index in both vectors belongs to one
  // answer.
  void Done(AsyContext*, void* answer) {
    const auto* a = static_cast<ScheduleAnswer*>(answer);
    codes.push_back(a->Code);
    errors.push_back(U(a->Error));
  }
  void Month(AsyContext*, void* answer) { months.push_back(*static_cast<ScheduleMonthAnswer*>(answer)); }
  ResultDelegate DoneCb() { return MakeDelegate(this, &ScheduleModuleTest::Done); }
  ResultDelegate MonthCb() { return MakeDelegate(this, &ScheduleModuleTest::Month); }
  // The event text is inserted as raw XML. Passing another sender checks that the controller
  // refuses pushes from elsewhere.
  void Push(const std::string& event, const std::string& from = "wyschedule.example.org") {
    client->Deliver("<message type='normal' from='" + from +
                    "'><wyEvent xmlns='http://zalvo.invalid/ruv/schedule'>" + event +
                    "</wyEvent></message>");
  }
  // Derives remindType from the offset: 0 without a reminder, 3 with one. Callers cannot produce a
  // type without an offset this way.
  static std::string Element(const char* id, long long time, int remindBefore = 0) {
    return "<schedule id='" + std::string(id) + "' creator='alice@example.org' time='" +
           std::to_string(time) + "' remindType='" + (remindBefore ? "3" : "0") +
           "' remindBefore='" + std::to_string(remindBefore) +
           "'><content>c</content><receiver jid='bob@example.org'/></schedule>";
  }

  QTemporaryDir dir;
  FakeRuvClient* client = nullptr;
  FakeUserSession* session = nullptr;
  CCtrl_Schedule* ctrl = nullptr;
  CStorage_Schedule* store = nullptr;
  int64_t now = 4102444800LL;
  std::vector<std::string> reminded, errors;
  bool acknowledge = true;  // the listener shows each reminder at once
  std::vector<int> codes;
  std::vector<ScheduleMonthAnswer> months;
};

// What is stored is the server's version, not the one sent: the request had no id and two
// receivers, while the row has the id from the answer and bob alone. A schedule the user adds
// counts as read from the start.
TEST_F(ScheduleModuleTest, AddSchedule_EnvelopeToTheService_AnswerStoredAsRead) {
  ctrl->AddSchedule(Item("", 4102448400LL), DoneCb(), nullptr);
  ASSERT_EQ(client->iqs.size(), 1u);
  const std::string& xml = client->iqs[0].xml;
  EXPECT_EQ(xml.find("<iq type='set' to='wyschedule.example.org'>"), 0u) << xml;
  EXPECT_NE(xml.find("<wyExtension xmlns='http://zalvo.invalid/ruv/schedule'>"), std::string::npos);
  EXPECT_NE(xml.find("<addSchedule><schedule time='4102448400'>"), std::string::npos);
  client->AnswerResult(0, "<addSchedule>" + Element("000000000001", 4102448400LL) + "</addSchedule>");
  EXPECT_EQ(codes, (std::vector<int>{0}));
  ScheduleItem got;
  // Starts at a value that is neither read nor unread, so a call that leaves it untouched is
  // noticed.
  int read = -1;
  ASSERT_EQ(store->GetSchedule(u"000000000001", got, &read), 1);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(got.Time, 4102448400LL);
  EXPECT_EQ(got.Receivers, std::vector<CString>{u"bob@example.org"});
}

// The content differs, so a full update is sent. The error answer yields -1 and the name of the
// error condition as text, and the store keeps "old" because the change was not written ahead of
// the answer.
TEST_F(ScheduleModuleTest, UpdateByNonCreator_RefusedByServer_StoreUnchanged) {
  store->SaveSchedule(Item("5", 4102448400LL, "old"), 0);
  ScheduleItem changed = Item("5", 4102448400LL, "new");
  ctrl->UpdateSchedule(u"5", changed, DoneCb(), nullptr);
  const int i = client->Find("<updateSchedule>");
  // Find gives -1 when no request matches, so the index is checked before it is used.
  ASSERT_GE(i, 0);
  client->Answer(i, "<iq type='error' id='1'><error type='auth'><forbidden "
                    "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  EXPECT_EQ(codes, (std::vector<int>{-1}));
  EXPECT_EQ(errors, (std::vector<std::string>{"forbidden"}));
  ScheduleItem got;
  store->GetSchedule(u"5", got, nullptr);
  EXPECT_EQ(U(got.Content), "old");
}

// Only the reminder fields differ from the stored item, which selects the smaller updateRemind
// request. That comparison needs the old version in the store, hence the save at the start. The
// new offset of 600 is saved from the answer.
TEST_F(ScheduleModuleTest, UpdateOfTheReminderOnly_SendsUpdateRemind) {
  store->SaveSchedule(Item("5", 4102448400LL), 0);
  ScheduleItem changed = Item("5", 4102448400LL);
  changed.RemindType = 3;
  changed.RemindBefore = 600;
  ctrl->UpdateSchedule(u"5", changed, DoneCb(), nullptr);
  EXPECT_EQ(client->Find("<updateSchedule>"), -1);
  const int i = client->Find("<updateRemind id='5' remindType='3' remindBefore='600'/>");
  ASSERT_GE(i, 0);
  client->AnswerResult(i, "<updateRemind>" + Element("5", 4102448400LL, 600) + "</updateRemind>");
  EXPECT_EQ(codes, (std::vector<int>{0}));
  ScheduleItem got;
  ASSERT_TRUE(ctrl->GetSchedule(u"5", got));
  EXPECT_EQ(got.RemindBefore, 600);
}

// The same event is ignored from a user of the domain and accepted from the service. The first
// check must come before the second push, which would hide a wrongly accepted one.
TEST_F(ScheduleModuleTest, Pushes_OnlyFromTheService) {
  Push("<addSchedule>" + Element("1", 4102448400LL) + "</addSchedule>", "mallory@example.org/uc");
  ScheduleItem got;
  EXPECT_FALSE(ctrl->GetSchedule(u"1", got));
  Push("<addSchedule>" + Element("1", 4102448400LL) + "</addSchedule>");
  ASSERT_TRUE(ctrl->GetSchedule(u"1", got));
  std::map<CString, ScheduleDayEntry> day;
  ctrl->GetDayEntries(4102448400LL, day);
  ASSERT_EQ(day.size(), 1u);
  // A pushed schedule starts unread, unlike one the user added, which is stored as read.
  EXPECT_EQ(day.begin()->second.Read, 0);  // new
  Push("<deleteSchedule id='1'/>");
  EXPECT_FALSE(ctrl->GetSchedule(u"1", got));
}

TEST_F(ScheduleModuleTest, Month_Unseen_FromTheServer_ThenFromTheStoreFirst) {
  TimeZone tz("Asia/Shanghai");
  const int64_t mid = Local(2100, 1, 15, 12);
  ctrl->RequestMonth(mid, nullptr, MonthCb());
  // The range runs from local midnight on the 1st to local midnight on the next 1st. The schedule
  // at 23:59 on the 31st therefore still belongs to January.
  const int i = client->Find("<queryMonth start='" + std::to_string(Local(2100, 1, 1)) + "' end='" +
                             std::to_string(Local(2100, 2, 1)) + "'/>");
  ASSERT_GE(i, 0);
  // An unseen month is not reported as empty from the store; the callback waits for the server.
  EXPECT_TRUE(months.empty());
  client->AnswerResult(i, "<queryMonth>" + Element("1", Local(2100, 1, 2, 9)) +
                              Element("2", Local(2100, 1, 31, 23, 59)) + "</queryMonth>");
  ASSERT_EQ(months.size(), 1u);
  EXPECT_EQ(months[0].Count, 2);
  EXPECT_EQ(months[0].Code, 0);
  // 1 January 2100 is a Friday, so the grid starts on Sunday 27 December 2099, in another month
  // and year than the one asked for.
  EXPECT_EQ(Date(months[0].GridStart), "2099-12-27 00:00");
  // Seen: the store answers at once, without waiting for the server.
  ctrl->RequestMonth(mid, nullptr, MonthCb());
  ASSERT_TRUE(WaitUntil([&] { return months.size() == 2; }, 2000));
  EXPECT_EQ(months[1].Count, 2);
  // Offline: an unseen month is answered by the store alone, code -1.
  client->refuseIqs = true;
  ctrl->RequestMonth(Local(2100, 3, 1), nullptr, MonthCb());
  // No wait is needed, since the refused request makes the controller answer before RequestMonth
  // returns. Code -1 tells the caller that the zero count was not confirmed by the server.
  ASSERT_EQ(months.size(), 3u);
  EXPECT_EQ(months[2].Code, -1);
  EXPECT_EQ(months[2].Count, 0);
}

// Pushes that come while a month's answer is on its way may be newer than the answer:
// the answer does not take back a schedule pushed meanwhile, nor bring back one deleted
// meanwhile.
TEST_F(ScheduleModuleTest, MonthAnswer_MadeBeforePushesThatCameMeanwhile_KeepsThem) {
  // Schedule 1 is stored before the request, then 3 is pushed and 1 deleted while it is open. The
  // answer lists 1 and 2. Merged correctly this leaves 2 and 3: the missing 3 is not a deletion
  // and the listed 1 is out of date.
  TimeZone tz("Asia/Shanghai");
  store->SaveSchedule(Item("1", Local(2100, 1, 3, 9)), 0);
  ctrl->RequestMonth(Local(2100, 1, 15, 12), nullptr, MonthCb());
  const int i = client->Find("<queryMonth");
  ASSERT_GE(i, 0);
  Push("<addSchedule>" + Element("3", Local(2100, 1, 20, 9)) + "</addSchedule>");
  Push("<deleteSchedule id='1'/>");
  client->AnswerResult(i, "<queryMonth>" + Element("1", Local(2100, 1, 3, 9)) +
                              Element("2", Local(2100, 1, 4, 9)) + "</queryMonth>");
  ASSERT_EQ(months.size(), 1u);
  ScheduleItem got;
  EXPECT_TRUE(ctrl->GetSchedule(u"3", got)) << "pushed while the month was on its way";
  EXPECT_FALSE(ctrl->GetSchedule(u"1", got)) << "deleted while the month was on its way";
  EXPECT_TRUE(ctrl->GetSchedule(u"2", got));
  // Pushes before a request are the answer's to settle.
  Push("<addSchedule>" + Element("4", Local(2100, 1, 21, 9)) + "</addSchedule>");
  ctrl->RequestMonth(Local(2100, 1, 15, 12), nullptr, MonthCb());
  const int j = client->Find("<queryMonth");
  ASSERT_GE(j, 0);
  // This answer lists 2 alone. Schedule 4 was pushed before the request went out, so its absence
  // now does mean a deletion.
  client->AnswerResult(j, "<queryMonth>" + Element("2", Local(2100, 1, 4, 9)) + "</queryMonth>");
  EXPECT_FALSE(ctrl->GetSchedule(u"4", got)) << "deleted on the server before the request";
}

TEST_F(ScheduleModuleTest, Store_ReplaceMonthKeepsReadFlags_AndSurvivesReopening) {
  store->SaveSchedule(Item("1", 100), 1);
  store->SaveSchedule(Item("2", 200), 0);
  store->SaveSchedule(Item("3", 5000), 0);  // another month
  ScheduleItem moved = Item("1", 150, "改");
  // Replaces what lies between 0 and 1000. Schedule 1 is overwritten but keeps its read flag, 2 is
  // missing from the list and goes, 4 is new and unread, and 3 at time 5000 lies outside and
  // stays. The key 197001 is the year times 100 plus the month.
  ASSERT_EQ(store->ReplaceMonth(197001, 0, 1000, {moved, Item("4", 300)}), 1);
  std::vector<ScheduleDayEntry> rows;
  store->QueryRange(0, 10000, rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(U(rows[0].Item.Id), "1");
  EXPECT_EQ(rows[0].Read, 1);
  EXPECT_EQ(U(rows[0].Item.Content), "改");
  // Schedule 3 comes before 4 although its time is later, 5000 against 300, so callers must not
  // take the rows as sorted by time.
  EXPECT_EQ(U(rows[1].Item.Id), "3");
  EXPECT_EQ(U(rows[2].Item.Id), "4");
  EXPECT_EQ(rows[2].Read, 0);
  EXPECT_EQ(store->IsMonthSeen(197001), 1);
  EXPECT_EQ(store->IsMonthSeen(197002), 0);
  store->Close();
  // Three answers are possible: 1 for seen, 0 for not seen, and -1 when no file is open, which
  // must not be mistaken for an unseen month.
  EXPECT_EQ(store->IsMonthSeen(197001), -1);
  ASSERT_EQ(store->OpenFile(Utf8ToCString(dir.filePath("Schedule.db").toStdString())), 1);
  EXPECT_EQ(store->IsMonthSeen(197001), 1);
  ScheduleItem got;
  ASSERT_EQ(store->GetSchedule(u"4", got, nullptr), 1);
  EXPECT_EQ(got.Receivers.size(), 2u);
}

TEST_F(ScheduleModuleTest, Reminders_AcrossDaylightSaving_OnceEvenAfterARestart) {
  TimeZone tz("Europe/Berlin");
  // 03:30 on the morning the clocks go forward; an hour before is 01:30 local.
  ScheduleItem item = Item("1", Local(2026, 3, 29, 3, 30));
  item.RemindType = 3;
  item.RemindBefore = 3600;
  store->SaveSchedule(item, 0);
  // The offset is subtracted from the instant, not from the clock face. Local time jumps from
  // 02:00 to 03:00 that night, so 02:30 does not exist and one hour before 03:30 is 01:30.
  const int64_t fireAt = item.Time - 3600;
  EXPECT_EQ(Date(fireAt), "2026-03-29 01:30");
  now = fireAt - 1;
  ctrl->CheckReminders();
  EXPECT_TRUE(reminded.empty());
  // The timer is armed for the second left.
  EXPECT_NE(ctrl->ReminderTimer(), 0u);
  // The reminder is due at its exact second, not a second after. The check 30 seconds later must
  // not repeat it.
  now = fireAt;
  ctrl->CheckReminders();
  now = fireAt + 30;
  ctrl->CheckReminders();
  EXPECT_EQ(reminded, (std::vector<std::string>{"1"}));

  // A second schedule whose reminder fell while the program was closed, and one that
  // fell more than a day ago.
  ScheduleItem missed = Item("2", fireAt + 7200);
  // This reminder falls at fireAt + 6600, and the restart comes at fireAt + 18000. It is still
  // given, although by then the schedule itself began three hours ago.
  missed.RemindType = 1;
  missed.RemindBefore = 600;
  store->SaveSchedule(missed, 0);
  ScheduleItem old = Item("3", fireAt - 3 * 86400);
  old.RemindType = 1;
  old.RemindBefore = 60;
  store->SaveSchedule(old, 0);
  Stop();
  reminded.clear();
  // Five hours on, the reminder of schedule 3 is more than three days old and is dropped. Schedule
  // 1 stays silent because its reminder was recorded in the database as shown.
  now = fireAt + 5 * 3600;
  Start();
  // Runs the jobs the controller registered for the login, which must check the reminders without
  // a call from the test.
  session->RunJobs(kLoginGraph);
  EXPECT_EQ(reminded, (std::vector<std::string>{"2"}));
  ctrl->CheckReminders();
  EXPECT_EQ(reminded, (std::vector<std::string>{"2"}));
  // A changed offset is a new reminder.
  missed.RemindBefore = 300;
  store->SaveSchedule(missed, -1);
  // The reminder moves from fireAt + 6600 to fireAt + 6900. What was shown is recorded for an id
  // together with its time, so the new time has no record yet and is already due.
  ctrl->CheckReminders();
  EXPECT_EQ(reminded, (std::vector<std::string>{"2", "2"}));
}

// A reminder counts as shown only once its listener says so: until then it is not
// given again, and a restart gives it again.
TEST_F(ScheduleModuleTest, Reminders_CountedOnlyOnceShown) {
  // Starts 600 seconds from now with an offset of 600, so the reminder is due at this very moment.
  ScheduleItem item = Item("1", now + 600);
  item.RemindType = 3;
  item.RemindBefore = 600;
  store->SaveSchedule(item, 0);
  acknowledge = false;
  ctrl->CheckReminders();
  ctrl->CheckReminders();
  EXPECT_EQ(reminded, (std::vector<std::string>{"1"}));
  // The second check gave nothing although the store has no record, so the running controller
  // remembers what it has handed out. That memory ends with Stop, which is why the reminder comes
  // again after Start.
  EXPECT_EQ(store->IsReminded(u"1", now), 0);
  Stop();
  reminded.clear();
  Start();
  ctrl->CheckReminders();
  EXPECT_EQ(reminded, (std::vector<std::string>{"1"}));
  ScheduleItem shown;
  ASSERT_TRUE(ctrl->GetSchedule(u"1", shown));
  // Confirms by hand, because acknowledge is still false. After this the record is in the file,
  // and the next restart stays silent.
  ctrl->ReminderShown(shown);
  EXPECT_EQ(store->IsReminded(u"1", now), 1);
  Stop();
  reminded.clear();
  Start();
  ctrl->CheckReminders();
  EXPECT_TRUE(reminded.empty());
}

}  // namespace

namespace {

// The stores open at a login only: the reconnection's job waits for an event the
// reconnect graph raises, or that graph would never finish. The month is asked for
// only once a graph has finished, so that its answer never holds the graph up.
TEST_F(ScheduleModuleTest, LoginAndReconnection_RefreshTheMonth_OnceComplete) {
  const struct {
    int graph;
    int32_t event;
  } cases[] = {{kLoginGraph, kDataDatabases}, {kReconnectGraph, kDataSubscriptions}};
  for (const auto& c : cases) {
    // Each round looks at its own requests; one left from the login round would satisfy the search
    // for the reconnection.
    client->iqs.clear();
    session->RunJobs(c.graph, c.event);
    session->OnDataPrepared.Fire(c.graph, c.event);
    EXPECT_EQ(client->Find("<queryMonth "), -1) << c.graph;
    // Firing with 1 reports the graph as complete, and this is what sends the query. The event
    // before it finished a single step and must not.
    session->OnDataPrepared.Fire(c.graph, 1);
    EXPECT_GE(client->Find("<queryMonth "), 0) << c.graph;
  }
  client->iqs.clear();
  // The reconnect graph does not raise the database event, so a job waiting for it there would
  // block. Firing it by hand must therefore lead to no request.
  session->RunJobs(kReconnectGraph, kDataDatabases);
  session->OnDataPrepared.Fire(kReconnectGraph, kDataDatabases);
  EXPECT_EQ(client->Find("<queryMonth "), -1);
}

// A month's answer of any size keeps at most the ceiling, and what it kept is told.
TEST_F(ScheduleModuleTest, MonthAnswer_KeepsAtMostTheCeiling) {
  std::vector<int> changed;
  struct Listener {
    std::vector<int>* keys;
    void Changed(int key) { keys->push_back(key); }
  } listener{&changed};
  ctrl->OnMonthChanged.Connect(MakeDelegate(&listener, &Listener::Changed));
  TimeZone tz("Asia/Shanghai");
  const int64_t mid = Local(2100, 1, 15, 12);
  ctrl->RequestMonth(mid, nullptr, MonthCb());
  const int i = client->Find("<queryMonth ");
  ASSERT_GE(i, 0);
  // Goes 500 above the ceiling, so the cut is made by the limit and not by running out of items.
  const size_t sent = IProto_Schedule::kMaxMonthItems + 500;
  std::string answer = "<queryMonth>";
  for (size_t n = 1; n <= sent; ++n) {
    char id[16];
    std::snprintf(id, sizeof id, "%012zu", n);
    // The ids all differ and the days stay within 1 to 28 (27 gives 28, and 28 gives 1), so no
    // item can drop out as a duplicate or for lying outside January.
    answer += Element(id, Local(2100, 1, 1 + static_cast<int>(n % 28), 9));
  }
  client->AnswerResult(i, answer + "</queryMonth>");
  ASSERT_EQ(months.size(), 1u);
  EXPECT_EQ(months[0].Count, static_cast<int32_t>(IProto_Schedule::kMaxMonthItems));
  std::vector<ScheduleDayEntry> rows;
  store->QueryRange(Local(2100, 1, 1), Local(2100, 2, 1), rows);
  EXPECT_EQ(rows.size(), IProto_Schedule::kMaxMonthItems);
  // One notice for the whole month, key 210001, and not one for each schedule stored.
  EXPECT_EQ(changed, (std::vector<int>{210001}));
  // The listener lives on this function's stack, while the controller lives until TearDown, so the
  // connection has to end here.
  ctrl->OnMonthChanged.Disconnect(MakeDelegate(&listener, &Listener::Changed));
}

}  // namespace
