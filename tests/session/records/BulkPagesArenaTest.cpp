// A large arena takes its pages as bulk pages: blocks cut from them read back as
// written, Trim gives back the room past the last block and the arena goes on
// after it, and the arena's pages go when it does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "session/records/BulkPages.h"
#include "session/records/PackedTexts.h"

namespace {

TEST(BulkPagesArena, BlocksKeepTheirBytesThroughTrimAndAfter) {
  const size_t mappedBefore = BulkPagesMapped();
  {
    PackedArena arena;
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    auto cut = [&](size_t count) {
      for (size_t i = 0; i < count; ++i) {
        const size_t bytes = 1 + (blocks.size() * 37) % 200;
        unsigned char* block = arena.AllocateBytes(bytes);
        for (size_t k = 0; k < bytes; ++k) ASSERT_EQ(block[k], 0);
        std::memset(block, static_cast<int>(blocks.size() & 0xFF), bytes);
        blocks.emplace_back(block, bytes);
      }
    };
    // Some 3 MB: past the small pages into bulk ones.
    cut(30000);
    EXPECT_GT(BulkPagesMapped(), mappedBefore);
    const size_t before = arena.PageBytes();
    arena.Trim();
    EXPECT_LE(arena.PageBytes(), before);
    EXPECT_GT(before - arena.PageBytes(), size_t{0});
    cut(20000);
    arena.Trim();
    arena.Trim();
    for (size_t i = 0; i < blocks.size(); ++i) {
      for (size_t k = 0; k < blocks[i].second; ++k)
        ASSERT_EQ(blocks[i].first[k], static_cast<unsigned char>(i & 0xFF)) << i;
    }
  }
  EXPECT_EQ(BulkPagesMapped(), mappedBefore);
}

TEST(BulkPagesArena, AllocatorGivesZeroedRoomBothWays) {
  for (size_t count : {size_t{10}, size_t{1} << 20}) {
    std::vector<uint32_t, BulkAllocator<uint32_t>> values(count);
    for (uint32_t v : values) ASSERT_EQ(v, 0u);
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<uint32_t>(i);
    values.push_back(7);
    EXPECT_EQ(values[count - 1], count - 1);
    EXPECT_EQ(values.back(), 7u);
  }
}

TEST(BulkPagesArena, ScratchScopeHandsATemporarysPagesToTheNextAndGivesThemBack) {
  const size_t mappedBefore = BulkPagesMapped();
  using Big = std::vector<uint64_t, BulkAllocator<uint64_t>>;
  {
    const BulkScratchScope scope;
    const uint64_t* first = nullptr;
    {
      Big a(size_t{3} << 17);  // 3 MB
      a.back() = 5;
      first = a.data();
    }
    EXPECT_GT(BulkPagesMapped(), mappedBefore);  // kept
    Big b(size_t{1} << 17);  // 1 MB: the kept pages, cut to its size
    EXPECT_EQ(b.data(), first);
    for (uint64_t& v : b) v = 9;
    Big c(size_t{1} << 17);  // nothing kept now: pages of its own
    EXPECT_NE(c.data(), first);
  }
  EXPECT_EQ(BulkPagesMapped(), mappedBefore);
  {
    Big outside(size_t{1} << 18);
  }
  EXPECT_EQ(BulkPagesMapped(), mappedBefore);
}

}  // namespace
