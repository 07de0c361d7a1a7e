// Search in one conversation of 110 000 messages of mixed Chinese and Latin text:
// the store's SearchTextPage (the trigram index; the character and pair index for
// texts of one and two characters) against the plain LIKE query (the baseline) on the
// same file, 20 hits a search as the chat asks. Prints p50/p99 per search for texts of
// three characters and more, for 1-2 characters, and for all; checks that both give
// the same messages in the same order. Also prints how long the first search (index
// not built: plain query, build asked for) held the calling thread, and how long the
// background build took. Files lie in a fresh folder under TMPDIR (or /tmp).
// SEARCH_BENCH_SLOW=1 lists the searches over 3 ms of CPU; SEARCH_BENCH_KEEP=1 keeps
// the files.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/text/LocalDateTimes.h"
#include "im/storage/CStorage_Im.h"
#include "im/storage/MessageSearchIndex.h"
#include "im/storage/SearchPattern.h"
#include "platform/base/TextConv.h"

namespace {

constexpr int64_t kT0 = 1425701106007000;
constexpr int kConversationSize = 110000;
constexpr char16_t kPeer[] = u"bob@zalvo.test";

using Clock = std::chrono::steady_clock;

// A vocabulary as chat text has it: the business words above first (most common), then
// made-up words, Chinese ones of two or three characters from 600 common characters and
// Latin ones of two to four syllables.
std::vector<CString> Vocabulary(std::vector<CString> words, bool chinese) {
  std::mt19937 rng(chinese ? 7 : 11);
  std::uniform_int_distribution<int> syllables(2, 4);
  std::uniform_int_distribution<int> hanzi(0x4E00, 0x4E00 + 600);
  const char16_t* consonants = u"bcdfghjklmnprstvwz";
  const char16_t* vowels = u"aeiou";
  for (int i = 0; i < 1500; ++i) {
    CString word;
    const int n = chinese ? 2 + i % 2 : syllables(rng);
    for (int k = 0; k < n; ++k) {
      if (chinese) {
        word += static_cast<char16_t>(hanzi(rng));
      } else {
        word += consonants[rng() % 18];
        word += vowels[rng() % 5];
      }
    }
    words.push_back(word);
  }
  return words;
}

const std::vector<CString>& ChineseWords() {
  static const std::vector<CString> words = Vocabulary({
      u"会议", u"项目", u"进度", u"明天", u"下午", u"客户", u"合同", u"报告", u"文件",
      u"需求", u"测试", u"上线", u"版本", u"问题", u"讨论", u"安排", u"确认", u"同事",
      u"领导", u"预算", u"方案", u"设计", u"开发", u"部署", u"服务器", u"数据库", u"接口",
      u"周报", u"培训", u"出差", u"报销", u"审批", u"流程", u"系统", u"升级", u"故障",
      u"用户", u"反馈", u"市场", u"销售", u"季度", u"目标", u"计划", u"总结", u"会议室",
      u"电话", u"邮件", u"附件", u"截图", u"谢谢", u"收到", u"好的", u"没问题", u"辛苦了"}, true);
  return words;
}

const std::vector<CString>& LatinWords() {
  static const std::vector<CString> words = Vocabulary({
      u"meeting", u"report", u"release", u"deploy", u"budget", u"customer", u"contract",
      u"review", u"server", u"database", u"build", u"test", u"bug", u"fix", u"merge",
      u"branch", u"sprint", u"deadline", u"invoice", u"schedule", u"call", u"slides",
      u"draft", u"version", u"upgrade", u"backup", u"login", u"password", u"network",
      u"printer", u"lunch", u"coffee", u"today", u"tomorrow", u"please", u"thanks", u"ok",
      u"the", u"and", u"for", u"with", u"from", u"status", u"update", u"Q3", u"KPI", u"PDF"}, false);
  return words;
}

// Words by a Zipf-like law: the first ones of each list are far more common.
CString Word(std::mt19937& rng, const std::vector<CString>& words) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double x = u(rng);
  const size_t i = static_cast<size_t>(x * x * x * x * static_cast<double>(words.size()));
  return words[std::min(i, words.size() - 1)];
}

CString MessageText(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> length(3, 14);
  std::uniform_int_distribution<int> kind(0, 9);
  CString text;
  const int words = length(rng);
  for (int w = 0; w < words; ++w) {
    const int k = kind(rng);
    if (k < 5) {
      text += Word(rng, ChineseWords());
    } else {
      if (!text.IsEmpty()) text += u" ";
      text += Word(rng, LatinWords());
      if (k == 9) text += u" ";
    }
  }
  // A ticket number now and then: rare texts.
  if (n % 97 == 0) text += CString::Formatted(u" PRJ-%05d", n / 97);
  return text;
}

ImMsg Message(int n, const CString& text) {
  ImMsg msg;
  msg.Id = CString::Formatted(u"MSG-%08d-0000-0000-0000-000000000000", n);
  msg.From = n % 2 ? u"bob@zalvo.test" : u"me@zalvo.test";
  msg.FromRs = u"uc";
  msg.To = u"me@zalvo.test";
  msg.SessionId = kPeer;
  // Mostly in order, now and then a message stored late (synchronisation).
  msg.DateTime = TimestampToLocalDateTime(kT0 + int64_t{n} * 1000 - (n % 53 == 0 ? 600000 : 0));
  msg.CItems.push_back(ImMsgItem{{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, text}});
  msg.SItems.push_back(ImMsgItem{{kAttrId, u"1"}, {kAttrType, kItemFont}, {u"color", u"#000000"}});
  return msg;
}

std::vector<CString> Searches(std::mt19937& rng) {
  std::vector<CString> s;
  // Single words: Chinese (mostly two characters) and Latin, common and rare.
  for (int i = 0; i < 120; ++i) s.push_back(Word(rng, ChineseWords()));
  for (int i = 0; i < 120; ++i) s.push_back(Word(rng, LatinWords()));
  // Two-word phrases as people type them.
  for (int i = 0; i < 80; ++i) s.push_back(Word(rng, ChineseWords()) + Word(rng, ChineseWords()));
  for (int i = 0; i < 40; ++i) s.push_back(Word(rng, LatinWords()) + u" " + Word(rng, LatinWords()));
  // Ticket numbers (rare), texts that are nowhere, single characters.
  for (int i = 0; i < 40; ++i) s.push_back(CString::Formatted(u"PRJ-%05d", i * 23));
  for (const char16_t* t : {u"zebra crossing", u"不存在的内容", u"qqq", u"50%", u"a_b"}) s.push_back(t);
  for (const char16_t* t : {u"会", u"的", u"e", u"Q", u"了", u"好"}) s.push_back(t);
  return s;
}

class Folder {
 public:
  Folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zalvo-searchbench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    SetInstallRoot(Utf8ToCString(path_.string()));
  }
  ~Folder() {
    // SEARCH_BENCH_KEEP: the files stay, to look into them.
    if (getenv("SEARCH_BENCH_KEEP")) {
      std::printf("files kept in %s\n", path_.string().c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  CString File(const char* name) const { return Utf8ToCString((path_ / name).string()); }

 private:
  std::filesystem::path path_;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread: on a loaded machine the wall time also holds the
// waits for a processor.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

void Print(const char* label, const std::vector<double>& index, const std::vector<double>& plain) {
  std::printf("%-22s %5zu searches  index p50 %7.3f ms  p99 %7.3f ms   |  LIKE p50 %7.3f ms  p99 %7.3f ms\n",
              label, index.size(), Percentile(index, 0.50), Percentile(index, 0.99),
              Percentile(plain, 0.50), Percentile(plain, 0.99));
}

}  // namespace

int main() {
  Folder folder;
  const CString file = folder.File("ImMsg.db");
  std::mt19937 rng(20261215);
  {
    CStorage_Im store;
    store.OpenFile(file);
    for (int start = 0; start < kConversationSize; start += 5000) {
      std::vector<ImMsg> batch;
      for (int i = start; i < start + 5000; ++i) batch.push_back(Message(i, MessageText(rng, i)));
      store.SaveList(batch, 0);
    }
    store.Close();
  }
  // An index file made without the conversation: its first search indexes it.
  std::filesystem::remove(CStringToUtf8(MessageSearchIndex::FileFor(file)));
  CStorage_Im store;
  store.OpenFile(file);
  std::vector<ImMsg> found;
  const Clock::time_point b0 = Clock::now();
  store.SearchTextPage(u"meeting", found, kPeer, 0, 20);
  const Clock::time_point b1 = Clock::now();
  store.WaitForSearchIndex();
  std::printf("first search (index not built, plain query): %.1f ms on the calling thread; "
              "background build of %d messages: %.0f ms\n",
              Ms(b1 - b0), kConversationSize, Ms(Clock::now() - b1));

  CppSQLite3DB plainDb;
  plainDb.open(file);
  CppSQLite3Statement plain = plainDb.compileStatement(
      u"SELECT Data FROM \"bob@zalvo.test\" WHERE TextOnly LIKE ? ESCAPE '&' "
      u"ORDER BY DateTime DESC, rowid LIMIT ?, ?");

  const std::vector<CString> searches = Searches(rng);
  std::vector<double> longIndex, longPlain, shortIndex, shortPlain, allIndex, allPlain;
  std::vector<double> cpuLongIndex, cpuLongPlain, cpuShortIndex, cpuShortPlain, cpuAllIndex, cpuAllPlain;
  int mismatches = 0;
  for (int round = 0; round < 3; ++round) {
    for (const CString& text : searches) {
      const double c0 = ThreadCpuMs();
      const Clock::time_point t0 = Clock::now();
      store.SearchTextPage(text, found, kPeer, 0, 20);
      const double index = Ms(Clock::now() - t0);
      const double cpuIndex = ThreadCpuMs() - c0;

      std::vector<CString> plainData;
      const double c1 = ThreadCpuMs();
      const Clock::time_point t1 = Clock::now();
      plain.bind(1, MakeSearchPattern(text).GetString());
      plain.bind(2, 0);
      plain.bind(3, 20);
      {
        CppSQLite3Query q = plain.execQuery();
        for (; !q.eof(); q.nextRow()) plainData.push_back(q.getStringField(u"Data"));
      }
      const double like = Ms(Clock::now() - t1);
      const double cpuLike = ThreadCpuMs() - c1;

      if (round == 0) {
        bool same = plainData.size() == found.size();
        for (size_t i = 0; same && i < found.size(); ++i) {
          same = plainData[i].Find(found[i].Id) >= 0;
        }
        if (!same) {
          ++mismatches;
          std::printf("MISMATCH for \"%s\"\n", CStringToUtf8(text).c_str());
        }
      }
      if (getenv("SEARCH_BENCH_SLOW") && cpuIndex > 3) {
        std::printf("slow: \"%s\" %.2f ms, CPU %.2f ms (LIKE %.2f ms)\n", CStringToUtf8(text).c_str(),
                    index, cpuIndex, like);
      }
      const bool isShort = MessageSearchIndex::CodePoints(text) < 3;
      (isShort ? shortIndex : longIndex).push_back(index);
      (isShort ? shortPlain : longPlain).push_back(like);
      allIndex.push_back(index);
      allPlain.push_back(like);
      (isShort ? cpuShortIndex : cpuLongIndex).push_back(cpuIndex);
      (isShort ? cpuShortPlain : cpuLongPlain).push_back(cpuLike);
      cpuAllIndex.push_back(cpuIndex);
      cpuAllPlain.push_back(cpuLike);
    }
  }
  std::printf("conversation of %d messages, 20 hits a search, searches repeated 3 times\n",
              kConversationSize);
  Print("3+ characters", longIndex, longPlain);
  Print("1-2 characters", shortIndex, shortPlain);
  Print("all", allIndex, allPlain);
  std::printf("the same, CPU time of the searching thread:\n");
  Print("3+ characters", cpuLongIndex, cpuLongPlain);
  Print("1-2 characters", cpuShortIndex, cpuShortPlain);
  Print("all", cpuAllIndex, cpuAllPlain);
  std::printf("hits identical to the LIKE query: %s\n", mismatches == 0 ? "yes" : "NO");

  // What the index adds to a write: messages stored one at a time (as sending does) into
  // the indexed conversation, beside the same into a conversation never searched.
  constexpr int kWrites = 2000;
  auto storeOneByOne = [&](const CString& peer, int first) {
    std::vector<double> times;
    for (int i = first; i < first + kWrites; ++i) {
      ImMsg msg = Message(i, MessageText(rng, i));
      msg.SessionId = peer;
      const double c0 = ThreadCpuMs();
      store.Set(msg);
      times.push_back(ThreadCpuMs() - c0);
    }
    return times;
  };
  // The whole process's CPU per message until the index has taken the messages in: the
  // index's work left for later (on the builder's thread) included.
  auto processCpuMs = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  store.WaitForSearchIndex();
  double p0 = processCpuMs();
  const std::vector<double> plainWrites = storeOneByOne(u"carol@zalvo.test", kConversationSize);
  store.WaitForSearchIndex();
  const double plainProcess = (processCpuMs() - p0) / kWrites;
  p0 = processCpuMs();
  const std::vector<double> indexedWrites = storeOneByOne(kPeer, kConversationSize + kWrites);
  store.WaitForSearchIndex();
  const double indexedProcess = (processCpuMs() - p0) / kWrites;
  std::printf("%d messages stored one at a time, CPU: indexed conversation p50 %.3f ms  p99 %.3f ms"
              "   |  not indexed p50 %.3f ms  p99 %.3f ms\n",
              kWrites, Percentile(indexedWrites, 0.50), Percentile(indexedWrites, 0.99),
              Percentile(plainWrites, 0.50), Percentile(plainWrites, 0.99));
  std::printf(
      "the same, CPU of the whole process per message, index work done later included: "
      "indexed %.3f ms   |  not indexed %.3f ms\n",
      indexedProcess, plainProcess);
  // Searches right after the stores, while some of them may still wait to be indexed.
  for (const CString& text : {CString(u"meeting"), CString(u"会议"), CString(u"PRJ-0")}) {
    ImMsg fresh = Message(kConversationSize + 2 * kWrites, text + u" just stored");
    store.Set(fresh);
    store.SearchTextPage(text, found, kPeer, 0, 20);
    plain.bind(1, MakeSearchPattern(text).GetString());
    plain.bind(2, 0);
    plain.bind(3, 20);
    std::vector<CString> plainData;
    {
      CppSQLite3Query q = plain.execQuery();
      for (; !q.eof(); q.nextRow()) plainData.push_back(q.getStringField(u"Data"));
    }
    bool same = plainData.size() == found.size();
    for (size_t i = 0; same && i < found.size(); ++i) same = plainData[i].Find(found[i].Id) >= 0;
    if (!same) {
      ++mismatches;
      std::printf("MISMATCH right after a store for \"%s\"\n", CStringToUtf8(text).c_str());
    }
    store.Delete(kPeer, fresh.Id);
  }
  store.Close();
  return mismatches == 0 ? 0 : 1;
}
