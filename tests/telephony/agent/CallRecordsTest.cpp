/*
 * Checks that call and fax records survive being written as text and read back, and that a history
 * of such texts can be walked, searched and trimmed. A record is written as "<key>:value" fields
 * joined by "^", in parts split by newlines; Parse fills a second record from that text, and the
 * tests compare the two. The history takes records either as objects or as their text and hands
 * them out as text. Nothing here needs a server, a thread or a shared fixture.
 */
#include <gtest/gtest.h>

#include "telephony/agent/CallRecords.h"
#include "tests/support/CaseName.h"

namespace {

// The record id belongs to the object: the copy keeps the one it was made with, so it must differ
// from the original's. The end time is compared as epoch seconds, which keeps the machine's time
// zone out of the result.
TEST(CallRecordOld, FormatThenParse_RestoresEveryFieldButRecordId) {
  CallRecordOld original(u"bob@example", u"13800000002", 1, true);
  original.idType = 0;
  original.originalName = u"Bob: the builder";  // ":" inside a value stays
  original.startTime = 1700000000;
  original.endTime = Poco::LocalDateTime(Poco::Timestamp::fromEpochTime(1700000100));
  CallRecordOld copy;
  copy.Parse(original.Format());
  EXPECT_NE(copy.recordId, original.recordId);
  EXPECT_EQ(copy.is_read, true);
  EXPECT_EQ(copy.callState, 1);
  EXPECT_EQ(copy.telNumber, u"13800000002");
  EXPECT_EQ(copy.startTime, 1700000000);
  EXPECT_EQ(copy.idType, 0);
  EXPECT_EQ(copy.id, u"bob@example");
  EXPECT_EQ(copy.originalName, u"Bob: the builder");
  EXPECT_EQ(copy.endTime.timestamp().epochTime(), 1700000100);
}

TEST(CallRecordOld, Format_WritesTheKeysInOrder) {
  CallRecordOld record(u"", u"5071", 2, false);
  record.startTime = 5;
  const CString text = record.Format();
  EXPECT_EQ(text.Left(text.Find(u'\n')),
            CString(u"<is_read>:false^<callState>:OUTGOING_CALL^<telNumber>:5071^<startTime>:5"));
  // Position 0 means that the second part opens with the record id.
  EXPECT_EQ(text.Mid(text.Find(u'\n') + 1).Find(u"<recordId>:"), 0);
}

// A separator inside a value cannot shift the fields that follow it.
TEST(CallRecordOld, SeparatorsInValues_AreEscapedAndReadBack) {
  // The number imitates the next field. Were its "^" taken as a separator, callState would be read
  // as 1 (INCOMING_CALL) and not as the real 0.
  CallRecordOld original(u"x", u"123^<callState>:INCOMING_CALL", 0, false);
  // Holds the newline that otherwise splits the parts, and ends in a bare "%" with nothing after
  // it.
  original.originalName = u"line1\nline2 100%";
  CallRecordOld copy;
  copy.Parse(original.Format());
  EXPECT_EQ(copy.callState, 0);
  EXPECT_EQ(copy.telNumber, u"123^<callState>:INCOMING_CALL");
  EXPECT_EQ(copy.originalName, u"line1\nline2 100%");
}

struct StateCase {
  const char16_t* name;
  int expected;
};

class CallStateNames : public ::testing::TestWithParam<StateCase> {};

TEST_P(CallStateNames, Parse_ReadsNamesInAnyCase) {
  CallRecordOld record;
  // 9 belongs to no state name, so the cases that expect 9 show that an unknown or empty name
  // leaves the field as it was.
  record.callState = 9;
  // The second part is needed: text without a newline is not parsed at all, and every case would
  // then keep 9.
  record.Parse(CString(u"<callState>:") + GetParam().name + u"\n<id>:a");
  EXPECT_EQ(record.callState, GetParam().expected);
}

// MISSDE_CALL is spelt as the parser expects it; a corrected spelling here would count as an
// unknown name.
INSTANTIATE_TEST_SUITE_P(All, CallStateNames,
                         ::testing::Values(StateCase{u"MISSDE_CALL", 0},
                                           StateCase{u"incoming_call", 1},
                                           StateCase{u"Outgoing_Call", 2}, StateCase{u"unknown", 9},
                                           StateCase{u"", 9}),
                         CaseName());

TEST(CallRecordOld, TextWithoutNewline_ParsesNothing) {
  CallRecordOld record;
  record.Parse(u"<telNumber>:123");
  EXPECT_TRUE(record.telNumber.IsEmpty());
}

TEST(FaxRecord, Format_HasThreePartsAndReadsBack) {
  FaxRecord fax;
  fax.is_outing = true;
  fax.filePath = u"/tmp/fax.tif";
  // Larger than 32 bits can hold, so a narrower conversion on the way out or back would show.
  fax.fileLength = 1234567890123;
  fax.telNumber = u"010";
  fax.id = u"id1";
  const CString text = fax.Format();
  int newlines = 0;
  for (int i = 0; i < text.GetLength(); ++i) newlines += text[i] == u'\n';
  EXPECT_EQ(newlines, 2);
  EXPECT_EQ(text.Find(u"<is_outing>:true"), 0);
  FaxRecord copy;
  copy.Parse(text);
  EXPECT_TRUE(copy.is_outing);
  EXPECT_EQ(copy.filePath, u"/tmp/fax.tif");
  EXPECT_EQ(copy.fileLength, 1234567890123);
  EXPECT_EQ(copy.id, u"id1");
}

TEST(RecordHistory, WalksFindsAndClears) {
  RecordHistory<CallRecordOld> history;
  CString out;
  EXPECT_FALSE(history.First(out));
  EXPECT_EQ(history.FindById(12345), u"");
  auto first = std::make_unique<CallRecordOld>(u"", u"1", 0, false);
  // Taken before the move, which leaves the pointer null.
  const int firstId = static_cast<int>(first->recordId);
  history.Append(std::move(first));
  history.AddBack(CallRecordOld(u"", u"2", 2, true).Format());
  // Added last but at the front, so the walk gives 0, 1, 2 and not the order of the calls.
  history.AddFront(CallRecordOld(u"", u"0", 1, true).Format());
  EXPECT_EQ(history.Count(), 3);
  ASSERT_TRUE(history.First(out));
  EXPECT_NE(out.Find(u"<telNumber>:0"), -1);
  ASSERT_TRUE(history.Next(out));
  EXPECT_NE(out.Find(u"<telNumber>:1"), -1);
  EXPECT_TRUE(history.HasMore());
  ASSERT_TRUE(history.Next(out));
  // The walk stands on the last of three records: HasMore is already false, and the next step
  // fails instead of starting again.
  EXPECT_FALSE(history.HasMore());
  EXPECT_FALSE(history.Next(out));
  EXPECT_NE(history.FindById(firstId).Find(u"<telNumber>:1"), -1);
  history.TrimTo(2);
  EXPECT_EQ(history.Count(), 2);
  history.Clear();
  EXPECT_EQ(history.Count(), 0);
}

}  // namespace
