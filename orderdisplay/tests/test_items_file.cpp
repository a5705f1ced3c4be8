// The locked message ring and the items file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "items_file.h"
#include "msgqueue.h"
#include "support/testfile.h"

namespace {

// The messages are the numbers 1 to 101 dressed up as pointers; they are compared but never
// followed.
TEST(MsgQueue, RingTakesCapacityMessagesInOrder)
{
    MSGQUEUE q;
    ASSERT_NE(MSGQUEUE_constructor(&q, sizeof(void *), 100), nullptr);
    void *out;
    EXPECT_EQ(MSGQUEUE_extractMsg(&q, &out), -1);
    for (intptr_t i = 1; i <= 100; i++) {
        void *p = reinterpret_cast<void *>(i);
        // p ends with each turn of the loop, so the ring has to keep the pointer's value and not
        // the address of p.
        ASSERT_EQ(MSGQUEUE_submitMsg(&q, &p), 0);
    }
    void *extra = reinterpret_cast<void *>(101);
    // All 100 places are taken, so the message is refused and the ones in the ring stay as they
    // are.
    EXPECT_EQ(MSGQUEUE_submitMsg(&q, &extra), -1);
    ASSERT_EQ(MSGQUEUE_extractMsg(&q, &out), 0);
    EXPECT_EQ(out, reinterpret_cast<void *>(1));
    // Taking out message 1 freed one place, and 101 now fits behind 100.
    EXPECT_EQ(MSGQUEUE_submitMsg(&q, &extra), 0);
    int seen = 0;
    intptr_t last = 0;
    while (MSGQUEUE_extractMsg(&q, &out) == 0) {
        // last is 0 only before the first message, which must be 2 as 1 is already out. After that
        // each must be one more than the one before, up to 101.
        EXPECT_EQ(reinterpret_cast<intptr_t>(out), last ? last + 1 : 2);
        last = reinterpret_cast<intptr_t>(out);
        seen++;
    }
    EXPECT_EQ(seen, 100);
    EXPECT_EQ(last, 101);
    MSGQUEUE_destructor(&q);
}

// A directory for one test, removed with everything in it when the object goes out of scope, also
// after a failed ASSERT.
struct TempDir {
    std::string dir;
    TempDir()
    {
        // mkdtemp writes the real name over the X's, so this must be an array that can be changed
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/items_test_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(dir); }
    std::string path(const char *name) const { return dir + "/" + name; }
    int count() const
    {
        int n = 0;
        DIR *d = opendir(dir.c_str());
        // Names that start with a dot are not counted, which leaves out "." and "..".
        while (struct dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }
};

TEST(ItemsFile, ReadsFieldsFlagsAndQuotes)
{
    TempDir t;
    // The lines try one thing each: escaped quotes and a comma inside a field, a family that is no
    // number, a line of five fields, one of four, a code seen before, and an empty line.
    std::ofstream(t.path("items"))
        << "\"BURG\",\"Big, \\\"juicy\\\" burger\",\"burger\",7,\"TRUE\",\"promo\",\"TRUE\"\n"
        << "\"FRY\",\"Fries\",\"fries.jpg\",x,\"FALSE\",\"\",\"FALSE\"\n"
        << "\"LOW\",\"low\",\"\",0,\"false\"\n"
        << "\"FOUR\",\"four\",\"\",0\n"
        << "\"BURG\",\"duplicate\",\"\",0,\"TRUE\"\n"
        << "\n";
    ITEMS_FILE items;
    ASSERT_NE(ITEMS_FILE_constructor(&items, t.path("items").c_str()), nullptr);
    ITEMS_FILE_menu_entry *b = ITEMS_FILE_find(&items, "BURG");
    ASSERT_NE(b, nullptr);
    // The first BURG line wins; the later duplicate does not replace it.
    EXPECT_STREQ(b->long_desc, "Big, \"juicy\" burger");
    // A name without a suffix gets .jpg, while fries.jpg below is left alone.
    EXPECT_STREQ(b->item_graphic_fname, "burger.jpg");
    EXPECT_STREQ(b->assoc_POP_fname, "promo.jpg");
    EXPECT_EQ(b->family, 7);
    // "TRUE" in the seventh field sets the tracked flag; "TRUE" in the fifth means shown, so the
    // hidden flag stays off.
    EXPECT_EQ(b->flags, (uint32_t)ITEMS_TRACKED_FLG);
    ITEMS_FILE_menu_entry *f = ITEMS_FILE_find(&items, "FRY");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->item_graphic_fname, "fries.jpg");
    // The x in the family field reads as 0 and does not cost the line its entry.
    EXPECT_EQ(f->family, 0);
    EXPECT_EQ(f->flags, (uint32_t)ITEMS_HIDDEN_FLG);
    EXPECT_EQ(f->assoc_POP_fname, nullptr);
    ITEMS_FILE_menu_entry *low = ITEMS_FILE_find(&items, "LOW");
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->flags, 0u); // only "FALSE" hides
    EXPECT_EQ(low->item_graphic_fname, nullptr);
    // Five fields are enough, as LOW shows, but a line with four is dropped.
    EXPECT_EQ(ITEMS_FILE_find(&items, "FOUR"), nullptr);
    ITEMS_FILE_destructor(&items);
}

TEST(ItemsFile, WritesSortedAndReadsBackTheSame)
{
    TempDir t;
    ITEMS_FILE items;
    // A file that is not there gives an empty list that can be added to, not a failure.
    ASSERT_NE(ITEMS_FILE_constructor(&items, t.path("missing").c_str()), nullptr);
    ASSERT_NE(ITEMS_FILE_add_entry(&items, "b", "small b"), nullptr);
    ASSERT_NE(ITEMS_FILE_add_entry(&items, "B", "Big B"), nullptr);
    ITEMS_FILE_menu_entry *q = ITEMS_FILE_add_entry(&items, "Q\"T", "tab\there");
    ASSERT_NE(q, nullptr);
    q->flags = ITEMS_HIDDEN_FLG | ITEMS_TRACKED_FLG;
    ASSERT_EQ(ITEMS_FILE_write(&items, t.path("items").c_str()), 0);
    EXPECT_EQ(t.count(), 1); // no temporary file left beside it
    std::string text = TESTFILE_read(t.path("items"));
    // The order is by byte value and not by insertion: B (66), Q (81), b (98), though b was added
    // first. The quote and the tab are written as escapes, and the hidden flag comes out as
    // "FALSE" in the fifth field.
    EXPECT_EQ(text, "\"B\",\"Big B\",\"\",0,\"TRUE\",\"\",\"FALSE\"\n"
                    "\"Q\\\"T\",\"tab\\there\",\"\",0,\"FALSE\",\"\",\"TRUE\"\n"
                    "\"b\",\"small b\",\"\",0,\"TRUE\",\"\",\"FALSE\"\n");
    ITEMS_FILE again;
    ASSERT_NE(ITEMS_FILE_constructor(&again, t.path("items").c_str()), nullptr);
    ITEMS_FILE_menu_entry *e = ITEMS_FILE_find(&again, "Q\"T");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->long_desc, "tab\there");
    EXPECT_EQ(e->flags, (uint32_t)(ITEMS_HIDDEN_FLG | ITEMS_TRACKED_FLG));
    ITEMS_FILE_destructor(&again);
    ITEMS_FILE_destructor(&items);
}

TEST(ItemsFile, FailedWriteLeavesTheOldFile)
{
    TempDir t;
    std::ofstream(t.path("items")) << "\"A\",\"a\",\"\",0,\"TRUE\",\"\",\"FALSE\"\n";
    ITEMS_FILE items;
    ASSERT_NE(ITEMS_FILE_constructor(&items, t.path("items").c_str()), nullptr);
    ITEMS_FILE_add_entry(&items, "Z", "z");
    // The directory does not exist, so the write returns 1. Z stays in memory only, and the file
    // on disk still has its single line.
    EXPECT_EQ(ITEMS_FILE_write(&items, (t.dir + "/no/such/dir/items").c_str()), 1);
    EXPECT_EQ(TESTFILE_read(t.path("items")), "\"A\",\"a\",\"\",0,\"TRUE\",\"\",\"FALSE\"\n");
    ITEMS_FILE_destructor(&items);
}

} // namespace

// No private namespace is needed here, as the tests that touch the disk each work in a directory
// of their own.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
