// The image cache's bookkeeping (keys, sharing, fallbacks, loader turns,
// sweeping) and the window rectangles; no picture is decoded here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "image_cache.h"
#include "support/nsmain.h"
#include "zvconf.h"

namespace {

// Gets put their loads into the two global queues, so these are set up before the cache. No loader
// thread runs: what is queued stays there to be counted, and an entry goes on loading until a test
// calls loaded().
class ImageCache : public ::testing::Test {
protected:
    IMAGE_CACHE cache;
    void SetUp() override
    {
        ASSERT_NE(MSGQUEUE_constructor(&G.loader_q[0], sizeof(void *), 100), nullptr);
        ASSERT_NE(MSGQUEUE_constructor(&G.loader_q[1], sizeof(void *), 100), nullptr);
        ASSERT_NE(IMAGE_CACHE_constructor(&cache), nullptr);
        // The file only has to exist; its contents are never looked at.
        std::ofstream("/tmp/image_cache_test.jpg") << "not decoded here";
    }
    void TearDown() override
    {
        IMAGE_CACHE_destructor(&cache);
        MSGQUEUE_destructor(&G.loader_q[0]);
        MSGQUEUE_destructor(&G.loader_q[1]);
        unlink("/tmp/image_cache_test.jpg");
    }
    int queued(int n) { return G.loader_q[n].count; }
    // What a loader does once the picture is decoded.
    static void loaded(IMAGE_CACHE_ENTRY *e) { e->flags.fetch_and(~IMAGE_LOADING_FLG); }
};

TEST_F(ImageCache, SharesOneEntryPerNameAndSizeAndDealsLoadsInTurn)
{
    IMAGE_CACHE_ENTRY *a = IMAGE_CACHE_get(&cache, "/tmp/image_cache_test.jpg", 100, 50, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(IMAGE_CACHE_ENTRY_loading(a));
    // The same name and size give the same entry with one more reference and no second load: the
    // queues below hold one load each, for a and for b.
    EXPECT_EQ(IMAGE_CACHE_get(&cache, "/tmp/image_cache_test.jpg", 100, 50, nullptr), a);
    EXPECT_EQ(a->refcount, 2);
    // Width and height swapped make a different key, so 50 x 100 does not share the entry of 100 x
    // 50.
    IMAGE_CACHE_ENTRY *b = IMAGE_CACHE_get(&cache, "/tmp/image_cache_test.jpg", 50, 100, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(queued(0), 1);
    EXPECT_EQ(queued(1), 1);
    // A failed get does not take a turn.
    EXPECT_EQ(IMAGE_CACHE_get(&cache, ":foo", 10, 10, nullptr), nullptr);
    EXPECT_EQ(IMAGE_CACHE_get(&cache, "/no/such.jpg", 10, 10, ":bar"), nullptr);
    IMAGE_CACHE_ENTRY *c = IMAGE_CACHE_get(&cache, ":default_order_item_image", 10, 10, nullptr);
    ASSERT_NE(c, nullptr);
    // a went to queue 0 and b to queue 1, so c is due for queue 0 again. Had the two failed gets
    // taken turns, the counts could still agree only because there were exactly two of them.
    EXPECT_EQ(queued(0), 2);
    EXPECT_EQ(queued(1), 1);
}

TEST_F(ImageCache, MissingFileLoadsTheFallbackUnderItsOwnName)
{
    IMAGE_CACHE_ENTRY *e = IMAGE_CACHE_get(&cache, "/no/such.jpg", 20, 20, ":default_total_image");
    ASSERT_NE(e, nullptr);
    // The entry is filed under the name asked for, not the fallback's, so the get below finds it
    // without giving a fallback.
    EXPECT_STREQ(e->fname, "/no/such.jpg");
    EXPECT_STREQ(e->load_fname, ":default_total_image");
    EXPECT_EQ(IMAGE_CACHE_get(&cache, "/no/such.jpg", 20, 20, nullptr), e); // no second look at the disk
}

TEST_F(ImageCache, NamesUpTo4096BytesHaveKeys)
{
    std::vector<unsigned char> key(8 + 4097);
    // The key is 8 bytes longer than the name: 4096 characters give 4104, and one more is refused
    // with -1.
    EXPECT_EQ(makeKey(key.data(), 1, 2, std::string(4096, 'a').c_str()), 8 + 4096);
    EXPECT_EQ(makeKey(key.data(), 1, 2, std::string(4097, 'a').c_str()), -1);
    // A name too long for a key fails even though the fallback is a valid one.
    EXPECT_EQ(IMAGE_CACHE_get(&cache, std::string(4097, 'a').c_str(), 1, 1, ":default_total_image"), nullptr);
}

TEST_F(ImageCache, SweepDropsOnlyUnusedLoadedEntries)
{
    // Three sizes of one file make three entries: used is loaded and still held, idle is loaded
    // and released, busy is released but still loading.
    IMAGE_CACHE_ENTRY *used = IMAGE_CACHE_get(&cache, "/tmp/image_cache_test.jpg", 10, 10, nullptr);
    IMAGE_CACHE_ENTRY *idle = IMAGE_CACHE_get(&cache, "/tmp/image_cache_test.jpg", 20, 20, nullptr);
    IMAGE_CACHE_ENTRY *busy = IMAGE_CACHE_get(&cache, "/tmp/image_cache_test.jpg", 30, 30, nullptr);
    ASSERT_TRUE(used && idle && busy);
    loaded(used);
    loaded(idle);
    IMAGE_CACHE_ENTRY_release(idle);
    IMAGE_CACHE_ENTRY_release(busy); // released, but its loader still has it
    IMAGE_CACHE_expire(&cache, 600);
    EXPECT_EQ(HASHTBL_count(&cache.table), 3u); // released just now: kept for 600 s
    IMAGE_CACHE_expire(&cache, 0);
    // With no time to wait, idle alone goes: used has a reference and busy has its loading flag,
    // which leaves 3 - 1 = 2.
    EXPECT_EQ(HASHTBL_count(&cache.table), 2u);
    IMAGE_CACHE_ENTRY *again = IMAGE_CACHE_get(&cache, "/tmp/image_cache_test.jpg", 20, 20, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->refcount, 1); // a new entry
    // loaded() had cleared this flag on the old entry, so finding it set shows that the picture is
    // to be loaded afresh.
    EXPECT_TRUE(IMAGE_CACHE_ENTRY_loading(again));
}

TEST(Rect, ScaleAndTurnForPortrait)
{
    ZVCONF_WINDOW w = {20, 15, 740, 615};
    DPY_RECT r;
    // A window gives its first and last pixel, both included: 740 - 20 + 1 = 721 wide and 615 - 15
    // + 1 = 601 high.
    RECT_scale(&r, &w, 1.0, 1.0);
    EXPECT_EQ(r.x, 20);
    EXPECT_EQ(r.y, 15);
    EXPECT_EQ(r.w, 721);
    EXPECT_EQ(r.h, 601);
    RECT_rotate(&r, 1024);
    // The new x is measured from the far edge, 1024 - 15 - 601 = 408, and the new y is the old x,
    // 20. Width and height are not swapped.
    EXPECT_EQ(r.x, 408);
    EXPECT_EQ(r.y, 20);
    EXPECT_EQ(r.w, 721);
    EXPECT_EQ(r.h, 601);
    ZVCONF_WINDOW v = {10, 10, 19, 19};
    // 10 * 1.25 = 12.5 becomes 13 for x and for the width of 10 pixels; 10 * 0.75 = 7.5 becomes 8
    // for y and the height.
    RECT_scale(&r, &v, 1.25, 0.75); // rounded halves up
    EXPECT_EQ(r.x, 13);
    EXPECT_EQ(r.w, 13);
    EXPECT_EQ(r.y, 8);
    EXPECT_EQ(r.h, 8);
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv); // the test picture has a fixed /tmp path
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
