// The quick reader takes plain ASCII from SQLite's UTF-8 sixteen or eight bytes at a
// time: a character that ends such a run (quote, backslash, control character,
// non-ASCII) at any place of two blocks, in texts of every length around them, must read
// as the general parser reads the same text in UTF-16.
#include <gtest/gtest.h>

#include "core/text/LocalDateTimes.h"
#include "im/msgformat/ImJsonSerializer.h"
#include "im/msgformat/ImMsgFromJson.h"
#include "platform/base/TextConv.h"
#include "tests/im/msgformat/MsgFormatTestSupport.h"

namespace {

TEST(ImMsgFromJsonUtf8Test, RunEndsAtEveryPlaceReadAsTheGeneralParserReadsThem) {
  const std::u16string stops[] = {u"\"", u"\\", u"/", u"\n", std::u16string(1, char16_t{0x1f}),
                                  u"\u00e9", u"\u4f60", u"\U0001F600"};
  ImJsonSerializer serializer;
  int usual = 0;
  for (const std::u16string& stop : stops) {
    for (size_t length = 0; length <= 40; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        std::u16string text(length, u'a');
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(u'a' + i % 26);
        text.insert(at, stop);
        ImMsg msg(TimestampToLocalDateTime(1425701106007000));
        msg.Id = CString(text);
        msg.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, CString(text)}});
        CString json;
        serializer.Serialize(msg, json);
        SCOPED_TRACE(U8(json));

        ImMsg general;
        ASSERT_EQ(ImMsgFromJsonGeneral(json.GetString(), general), 1);
        ImMsg fresh(TimestampToLocalDateTime(77));
        const int read = ImMsgFromJsonUtf8Fresh(CStringToUtf8(json).c_str(), fresh);
        if (read < 0) continue;  // read again from UTF-16, as a page does
        ASSERT_EQ(read, 1);
        ++usual;
        EXPECT_EQ(Describe(fresh), Describe(general));
      }
    }
  }
  EXPECT_GT(usual, 0);
}

}  // namespace
