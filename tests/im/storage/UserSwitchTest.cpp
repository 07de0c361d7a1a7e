// Another user's file opened (the next user signing in) while calls from worker threads
// for the previous user are on their way: none of them runs on the next user's file. A
// write is either in the previous user's file or not stored (and a list's write says so);
// a read sees none of the next user's messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/sqlite/CppSQLite3DB.h"
#include "tests/im/storage/StoreFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr int64_t kSwitchT0 = 1425701106007000;
constexpr char16_t kSwitchBob[] = u"bob@zalvo.test";

// The hook's state: a worker that finds `pauseNext` set stops on its way in until released.
std::mutex gGateLock;
std::condition_variable gGateChanged;
bool gPauseNext = false;
bool gPaused = false;
bool gReleased = false;

void PauseOnce() {
  std::unique_lock<std::mutex> lock(gGateLock);
  if (!gPauseNext) return;
  gPauseNext = false;
  gPaused = true;
  gGateChanged.notify_all();
  gGateChanged.wait_for(lock, std::chrono::seconds(30), [] { return gReleased; });
}

// The phase the store was in when a worker's call took its file (see the loop test). A
// straggler's call then waits until the next file is open before it goes on.
std::mutex gPhaseLock;
std::condition_variable gPhaseChanged;
int gPhase = 0;
bool gStopped = false;
thread_local int tEnteredPhase = -1;
thread_local bool tStraggler = false;

int Phase() {
  std::lock_guard<std::mutex> lock(gPhaseLock);
  return gPhase;
}
void SetPhase(int phase, bool stopped = false) {
  {
    std::lock_guard<std::mutex> lock(gPhaseLock);
    gPhase = phase;
    gStopped = stopped;
  }
  gPhaseChanged.notify_all();
}
void NotePhase() {
  std::unique_lock<std::mutex> lock(gPhaseLock);
  const int entered = gPhase;
  tEnteredPhase = entered;
  if (!tStraggler) return;
  gPhaseChanged.wait_for(lock, std::chrono::seconds(30),
                         [&] { return gStopped || gPhase >= entered + 2; });
}

// Everything the file holds, one line per row, as another connection reads it.
std::string Dump(const CString& file) {
  CppSQLite3DB db;
  db.open(file);
  std::string out;
  CppSQLite3Query tables =
      db.execQuery(u"SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  std::vector<CString> names;
  for (; !tables.eof(); tables.nextRow()) names.push_back(tables.getStringField(u"name"));
  tables.finalize();
  for (const CString& name : names) {
    if (name != kSwitchBob && name != u"LocalInfo") continue;
    out += U8(name) + ":\n";
    CppSQLite3Query q = db.execQuery(u"SELECT * FROM \"" + name + u"\" ORDER BY rowid");
    for (; !q.eof(); q.nextRow()) {
      for (int i = 0; i < q.numFields(); ++i) {
        const char16_t* v = q.fieldValue(i);
        out += (v ? U8(v) : std::string("NULL")) + "|";
      }
      out += "\n";
    }
  }
  return out;
}

class UserSwitchTest : public StoreFixture {
 protected:
  void TearDown() override {
    CStorage_Im::SetEntryHookForTests(nullptr);
    StoreFixture::TearDown();
  }

  CString OtherFile() const { return path.Left(path.GetLength() - 8) + u"Next.db"; }
};

struct SwitchCase {
  const char* name;
  // Runs on the worker; returns what it read (or a write's answer) for the check.
  std::function<std::string(CStorage_Im*)> call;
  // Whether the call's answer is right for a call that did not run on the next file.
  std::function<bool(const std::string&)> answerOk;
};

std::string Texts(const std::vector<ImMsg>& msgs) {
  std::string out;
  for (const ImMsg& m : msgs) out += U8(m.GetTextOnly()) + ";";
  return out;
}

bool SawNothingOfTheNextUser(const std::string& seen) {
  return seen.find("next user's") == std::string::npos;
}

// One call paused on its way in while the next user's file is opened, then let go.
TEST_F(UserSwitchTest, CallWaitingWhileTheNextUsersFileOpens_DoesNotRunOnIt) {
  const ImMsg mine = Msg(kSwitchBob, u"shared", kSwitchT0, u"first user's");
  const ImMsg late = Msg(kSwitchBob, u"late", kSwitchT0 + 5, u"first user's late one");
  const std::vector<SwitchCase> cases = {
      {"Set", [&](CStorage_Im* s) { s->Set(late); return std::string(); }, nullptr},
      {"Set of a message both hold",
       [&](CStorage_Im* s) {
         s->Set(Msg(kSwitchBob, u"shared", kSwitchT0 + 9, u"first user's again"));
         return std::string();
       },
       nullptr},
      {"SaveList", [&](CStorage_Im* s) { return std::to_string(s->SaveList({late}, 1)); },
       [](const std::string& r) { return r == "0"; }},
      {"SetWithLocalInfo",
       [&](CStorage_Im* s) {
         s->SetWithLocalInfo(late, {{u"SendFailed", u"True"}}, {});
         return std::string();
       },
       nullptr},
      {"SetWithLocalInfoLater",
       [&](CStorage_Im* s) {
         s->SetWithLocalInfoLater(Msg(kSwitchBob, u"shared", kSwitchT0 + 9, u"first user's"),
                                  {}, {u"SendFailed"});
         return std::string();
       },
       nullptr},
      {"Rewrite",
       [&](CStorage_Im* s) {
         s->Rewrite(Msg(kSwitchBob, u"shared", kSwitchT0 + 9, u"first user's"));
         return std::string();
       },
       nullptr},
      {"SetLocalInfo",
       [&](CStorage_Im* s) {
         s->SetLocalInfo(u"shared", CString(), u"Read", u"1");
         return std::string();
       },
       nullptr},
      {"Delete",
       [&](CStorage_Im* s) {
         s->Delete(kSwitchBob, u"shared");
         return std::string();
       },
       nullptr},
      {"DeleteLocalInfoOfMsg",
       [&](CStorage_Im* s) {
         s->DeleteLocalInfoOfMsg(u"shared");
         return std::string();
       },
       nullptr},
      {"DropSession",
       [&](CStorage_Im* s) {
         s->DropSession(kSwitchBob);
         return std::string();
       },
       nullptr},
      {"Clear",
       [&](CStorage_Im* s) {
         s->Clear();
         return std::string();
       },
       nullptr},
      {"Get",
       [&](CStorage_Im* s) {
         ImMsg m;
         return s->Get(kSwitchBob, u"shared", m) ? U8(m.GetTextOnly()) : std::string();
       },
       SawNothingOfTheNextUser},
      {"FindById",
       [&](CStorage_Im* s) {
         ImMsg m;
         return s->FindById(u"shared", m) ? U8(m.GetTextOnly()) : std::string();
       },
       SawNothingOfTheNextUser},
      {"GetPage",
       [&](CStorage_Im* s) {
         std::vector<ImMsg> page;
         s->GetPage(kSwitchBob, MaxLocalDateTime(), page, 0, 20, 1);
         return Texts(page);
       },
       SawNothingOfTheNextUser},
      {"SearchTextPage",
       [&](CStorage_Im* s) {
         std::vector<ImMsg> page;
         s->SearchTextPage(u"user's", page, kSwitchBob, 0, 20);
         return Texts(page);
       },
       SawNothingOfTheNextUser},
      {"GetLocalInfo",
       [&](CStorage_Im* s) {
         CString value;
         return s->GetLocalInfo(u"shared", CString(), u"Owner", value) ? U8(value)
                                                                       : std::string();
       },
       SawNothingOfTheNextUser},
  };
  const CString next = OtherFile();
  CStorage_Im::SetEntryHookForTests(&PauseOnce);
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(store->OpenFile(next), 1);
    store->Clear();
    store->SetWithLocalInfo(Msg(kSwitchBob, u"shared", kSwitchT0, u"next user's"),
                            {{u"Owner", u"next user's"}, {u"SendFailed", u"True"}}, {});
    ASSERT_EQ(store->OpenFile(path), 1);
    store->Clear();
    store->SetWithLocalInfo(mine, {{u"Owner", u"first user's"}, {u"SendFailed", u"True"}}, {});
    const std::string nextBefore = Dump(next);
    {
      std::lock_guard<std::mutex> lock(gGateLock);
      gPauseNext = true;
      gPaused = gReleased = false;
    }
    std::string answer;
    std::thread worker([&] { answer = c.call(store); });
    {
      std::unique_lock<std::mutex> lock(gGateLock);
      EXPECT_TRUE(gGateChanged.wait_for(lock, std::chrono::seconds(15), [] { return gPaused; }))
          << "the worker's call did not come in";
    }
    ASSERT_EQ(store->OpenFile(next), 1);
    {
      std::lock_guard<std::mutex> lock(gGateLock);
      gReleased = true;
    }
    gGateChanged.notify_all();
    worker.join();
    store->Close();
    DrainBackgroundThread();
    EXPECT_EQ(Dump(next), nextBefore) << "the first user's call changed the next user's file";
    if (c.answerOk) {
      EXPECT_TRUE(c.answerOk(answer)) << "answer: " << answer;
    }
  }
}

// Workers write and read for whichever user is signed in while the UI thread switches
// between two users' files. Phase 2r + 1: file r % 2 open; 2r: switching to it. A call
// whose file was taken within phase 2r + 1 (the hook saw that phase) is for file r % 2:
// it lands there (a list's write that said it was stored does) and never in the other.
// One worker straggles: each of its calls, once it has taken its file, waits for the
// next file to be open.
TEST_F(UserSwitchTest, WorkersWriteAndReadWhileUsersSwitch_NothingLandsInTheOtherUsersFile) {
  const CString files[2] = {path, OtherFile()};
  for (int f : {1, 0}) {
    ASSERT_EQ(store->OpenFile(files[f]), 1);
    store->Set(Msg(kSwitchBob, u"owner", kSwitchT0, CString::Formatted(u"file %d", f)));
  }
  SetPhase(1);
  CStorage_Im::SetEntryHookForTests(&NotePhase);
  struct Write {
    CString id;
    int file;
    bool reported;  // a list's write that said it was stored
  };
  constexpr int kWorkers = 3;
  std::vector<std::vector<Write>> writes(kWorkers);
  std::vector<std::atomic<int>> confirmed(kWorkers);
  std::atomic<int> wrongReads{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      tStraggler = w == 0;
      for (int i = 0; !stop; ++i) {
        const int phase = Phase();
        if (phase % 2 == 0) {
          std::this_thread::yield();
          continue;
        }
        const int file = (phase / 2) % 2;
        const ImMsg m = Msg(kSwitchBob, CString::Formatted(u"w%d-%d-f%d", w, i, file),
                            kSwitchT0 + i, u"memo");
        tEnteredPhase = -1;
        bool reported = false;
        switch (i % 4) {
          case 0:
            store->Set(m);
            break;
          case 1:
            reported = store->SaveList({m, Msg(kSwitchBob, m.Id + u"b", kSwitchT0 + i, u"memo")},
                                       1) == 1;
            break;
          case 2:
            store->SetWithLocalInfo(m, {{u"SendFailed", u"True"}}, {});
            break;
          default: {
            std::vector<ImMsg> page;
            store->GetPage(kSwitchBob, MaxLocalDateTime(), page, 0, 50, 0);
            tEnteredPhase = -1;
            ImMsg owner;
            const bool read = store->Get(kSwitchBob, u"owner", owner) == 1;
            if (tEnteredPhase == phase && read &&
                owner.GetTextOnly() != CString::Formatted(u"file %d", file)) {
              ++wrongReads;
            }
            continue;
          }
        }
        if (tEnteredPhase != phase) continue;  // taken after the switch began: either file
        writes[w].push_back({m.Id, file, reported});
        ++confirmed[w];
      }
    });
  }
  constexpr int kRounds = 24;
  for (int r = 1; r <= kRounds && !HasFailure(); ++r) {
    SetPhase(2 * r);
    EXPECT_EQ(store->OpenFile(files[r % 2]), 1);
    for (std::atomic<int>& n : confirmed) n = 0;
    SetPhase(2 * r + 1);
    // The straggler's calls end only with the next switch: the others are waited for.
    if (!WaitUntil([&] { return confirmed[1] >= 4 && confirmed[2] >= 4; })) {
      ADD_FAILURE() << "round " << r << ": the workers wrote nothing";
      break;
    }
  }
  stop = true;
  SetPhase(Phase(), true);
  for (std::thread& t : workers) t.join();
  store->Close();
  DrainBackgroundThread();
  EXPECT_EQ(wrongReads, 0) << "a read for one user saw the other user's file";
  EXPECT_GT(writes[0].size(), 10u) << "the straggler's calls did not wait across switches";
  std::set<CString> held[2];
  for (int f : {0, 1}) {
    CppSQLite3DB db;
    db.open(files[f]);
    CppSQLite3Query q = db.execQuery(u"SELECT Id FROM \"bob@zalvo.test\"");
    for (; !q.eof(); q.nextRow()) held[f].insert(q.getStringField(u"Id"));
  }
  size_t checked = 0;
  for (const std::vector<Write>& list : writes) {
    for (const Write& write : list) {
      ++checked;
      EXPECT_EQ(held[1 - write.file].count(write.id), 0u)
          << U8(write.id) << " is in the other user's file";
      if (write.reported) {
        EXPECT_EQ(held[write.file].count(write.id), 1u)
            << U8(write.id) << " was reported stored but is not in its user's file";
      }
    }
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
