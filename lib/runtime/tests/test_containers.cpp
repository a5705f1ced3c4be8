/*
 * Exercises a growable ring buffer of pointers, a growable character buffer and a hash table that
 * accepts duplicate keys. The ring tests mostly store small integers cast to pointers, so order
 * can be compared by number. Several tests also read head, tail, count and capacity directly,
 * which ties them to the slot layout and growth steps as well as to the visible order. Containers
 * live on the stack of their test, which constructs them first and destroys them last.
 */
#include "runtime/cb.h"
#include "runtime/hashtbl.h"
#include "runtime/ptrvec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The result is only stored and compared, never dereferenced, so any number will do.
void *P(uintptr_t n) { return reinterpret_cast<void *>(n); }

// Reads by position counted from head, so a wrapped vector still comes out in queue order rather
// than slot order.
std::vector<uintptr_t> contents(const PTRVEC *v)
{
    std::vector<uintptr_t> out;
    for (uint32_t i = 0; i < v->count; i++)
        out.push_back(reinterpret_cast<uintptr_t>(PTRVEC_at(v, i)));
    return out;
}

// A capacity-3 vector holding 1 2 3 with head at slot 2 (wrapped).
void make_wrapped(PTRVEC *v)
{
    // ASSERT macros need a function that returns void, so the vector is filled through a pointer
    // instead of being returned.
    ASSERT_TRUE(PTRVEC_constructor(v, 3));
    PTRVEC_addTail(v, P(9));
    PTRVEC_addTail(v, P(9));
    PTRVEC_addTail(v, P(1));
    // Slots now hold 9 9 1. Dropping both nines moves head to slot 2, and the next two adds wrap
    // into slots 0 and 1. The vector ends full, with tail naming the slot of the last item, not
    // the one after it.
    PTRVEC_removeHead(v);
    PTRVEC_removeHead(v);
    PTRVEC_addTail(v, P(2));
    PTRVEC_addTail(v, P(3));
    ASSERT_EQ(v->head, 2u);
    ASSERT_EQ(v->tail, 1u);
}

TEST(Ptrvec, DequeOperationsKeepOrder)
{
    PTRVEC v;
    ASSERT_TRUE(PTRVEC_constructor(&v, 2));
    EXPECT_EQ(PTRVEC_removeHead(&v), nullptr);
    EXPECT_EQ(PTRVEC_removeTail(&v), nullptr);
    // Five items in a vector built for two force it to grow while adding.
    for (uintptr_t i = 1; i <= 5; i++)
        EXPECT_EQ(PTRVEC_addTail(&v, P(i)), P(i));
    PTRVEC_addHead(&v, P(0));
    EXPECT_EQ(contents(&v), (std::vector<uintptr_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(PTRVEC_removeHead(&v), P(0));
    EXPECT_EQ(PTRVEC_removeTail(&v), P(5));
    EXPECT_EQ(contents(&v), (std::vector<uintptr_t>{1, 2, 3, 4}));
    PTRVEC_destructor(&v);
}

TEST(Ptrvec, WrappedVectorGrowsInOrder)
{
    PTRVEC v;
    make_wrapped(&v);
    // The vector is full at capacity 3, so this add must grow it before storing.
    PTRVEC_addTail(&v, P(4));
    EXPECT_EQ(v.capacity, 6u);
    // Growing moves the run from head to the old array end up to the new end: item 1 goes from
    // slot 2 to slot 5, while 2 and 3 stay in slots 0 and 1 and 4 follows in slot 2.
    EXPECT_EQ(v.head, 5u);
    EXPECT_EQ(contents(&v), (std::vector<uintptr_t>{1, 2, 3, 4}));
    PTRVEC_destructor(&v);
}

TEST(Ptrvec, FindReportsArraySlot)
{
    PTRVEC v;
    make_wrapped(&v);
    uint32_t slot = 99;
    // A result of 0 means found and 1 means not found. The slot is an index into the array, not a
    // position in the queue: item 1 is first in order but sits in slot 2.
    EXPECT_EQ(PTRVEC_find(&v, &slot, P(1)), 0);
    EXPECT_EQ(slot, 2u);
    EXPECT_EQ(PTRVEC_find(&v, &slot, P(3)), 0);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(PTRVEC_find(&v, &slot, P(7)), 1);
    PTRVEC_destructor(&v);
}

TEST(Ptrvec, RemoveItemKeepsOrderOfTheRest)
{
    // One removal and the order expected afterwards. The value 9 is not among the items 1 to 5, so
    // it must give null and leave them alone.
    struct Case {
        uintptr_t remove;
        std::vector<uintptr_t> left;
    } cases[] = {
        {1, {2, 3, 4, 5}}, // at head
        {5, {1, 2, 3, 4}}, // at tail
        {2, {1, 3, 4, 5}}, // in the wrapped run from head to the array end
        {4, {1, 2, 3, 5}}, // below tail
        {9, {1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        // Capacity 6 with head at slot 4: 1 2 | 3 4 5 in slots 4 5 | 0 1 2.
        PTRVEC v;
        ASSERT_TRUE(PTRVEC_constructor(&v, 6));
        for (int i = 0; i < 5; i++)
            PTRVEC_addTail(&v, P(9));
        // The fifth removal empties the vector and leaves head on slot 4, so the next add reuses
        // that slot and item 1 lands there.
        for (int i = 0; i < 5; i++)
            PTRVEC_removeHead(&v);
        for (uintptr_t i = 1; i <= 5; i++)
            PTRVEC_addTail(&v, P(i));
        ASSERT_EQ(v.head, 4u);
        void *got = PTRVEC_removeItem(&v, P(c.remove));
        EXPECT_EQ(got, c.remove == 9 ? nullptr : P(c.remove)) << c.remove;
        EXPECT_EQ(contents(&v), c.left) << c.remove;
        // Adding once more shows that tail was left on the true last item; a stale tail would put
        // 6 in the wrong slot.
        PTRVEC_addTail(&v, P(6));
        EXPECT_EQ(PTRVEC_at(&v, v.count - 1), P(6));
        PTRVEC_destructor(&v);
    }
}

TEST(Ptrvec, RemovingLastElementReusesItsSlot)
{
    PTRVEC v;
    ASSERT_TRUE(PTRVEC_constructor(&v, 4));
    PTRVEC_addTail(&v, P(1));
    PTRVEC_addTail(&v, P(2));
    PTRVEC_removeHead(&v);
    EXPECT_EQ(PTRVEC_removeItem(&v, P(2)), P(2));
    // Head equals tail both for one item and for none, so only count tells the two apart. The
    // first add to an empty vector must therefore fill the head slot without moving tail.
    EXPECT_EQ(v.head, v.tail);
    EXPECT_EQ(v.count, 0u);
    PTRVEC_addTail(&v, P(3));
    EXPECT_EQ(v.items[v.head], P(3));
    EXPECT_EQ(v.head, v.tail);
    PTRVEC_destructor(&v);
}

// seq tells records with equal keys apart, which makes the stability of the sort visible.
struct Rec {
    int key;
    int seq;
};

// The arguments point at array slots that themselves hold Rec pointers, as with qsort, hence the
// double indirection.
int by_key(const void *a, const void *b)
{
    const Rec *x = *static_cast<Rec *const *>(a);
    const Rec *y = *static_cast<Rec *const *>(b);
    return x->key - y->key;
}

TEST(Ptrvec, SortIsStableAndStartsAtSlotZero)
{
    Rec recs[] = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}, {3, 5}};
    PTRVEC v;
    ASSERT_TRUE(PTRVEC_constructor(&v, 4));
    EXPECT_EQ(PTRVEC_sort(&v, by_key), 0);
    for (Rec &r : recs)
        PTRVEC_addHead(&v, &r);
    // Before the sort the seqs run 5 4 3 2 1 0. Key 1 then gives 4 1, key 2 gives 3, and key 3
    // gives 5 2 0.
    ASSERT_EQ(PTRVEC_sort(&v, by_key), 0);
    EXPECT_EQ(v.head, 0u);
    std::vector<int> seqs;
    for (uint32_t i = 0; i < v.count; i++)
        seqs.push_back(static_cast<Rec *>(PTRVEC_at(&v, i))->seq);
    // Added at the head, so equal keys now stand in reverse seq order.
    EXPECT_EQ(seqs, (std::vector<int>{4, 1, 3, 5, 2, 0}));
    PTRVEC_destructor(&v);
}

TEST(Ptrvec, ResizeAndReset)
{
    PTRVEC v;
    make_wrapped(&v);
    // Three items cannot fit in two slots, so the call is refused with 1.
    EXPECT_EQ(PTRVEC_resize(&v, 2), 1);
    EXPECT_EQ(PTRVEC_resize(&v, 0), 0);
    EXPECT_EQ(v.capacity, 3u);
    EXPECT_EQ(PTRVEC_resize(&v, 10), 0);
    EXPECT_EQ(v.capacity, 10u);
    EXPECT_EQ(contents(&v), (std::vector<uintptr_t>{1, 2, 3}));
    // Reset empties the vector but does not shrink it: asking for 5 keeps the capacity of 10.
    EXPECT_EQ(PTRVEC_reset(&v, 5), 0);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.capacity, 10u);
    PTRVEC_destructor(&v);

    // A zeroed vector that was never constructed gets its storage from reset.
    PTRVEC fresh{};
    EXPECT_EQ(PTRVEC_reset(&fresh, 5), 0);
    EXPECT_EQ(fresh.capacity, 5u);
    PTRVEC_destructor(&fresh);
    EXPECT_EQ(PTRVEC_constructor(nullptr, 3), nullptr);
}

TEST(Cb, SprintfGrowsAsOftenAsNeeded)
{
    CB cb;
    ASSERT_TRUE(CB_constructor(&cb, 4));
    std::string long_text(1000, 'x');
    // The return value counts the characters added by this call, without the terminator.
    EXPECT_EQ(CB_sprintf(&cb, "%s", long_text.c_str()), 1000);
    EXPECT_EQ(CB_sprintf(&cb, "-%d-", 42), 4);
    EXPECT_EQ(cb.length, 1004u);
    EXPECT_EQ(std::string(cb.data), long_text + "-42-");
    EXPECT_GT(cb.capacity, cb.length);
    EXPECT_EQ(CB_sprintf(&cb, "%s", ""), 0);
    CB_destructor(&cb);
}

TEST(Cb, AppendResetAndLower)
{
    CB cb;
    ASSERT_TRUE(CB_constructor(&cb, 4));
    EXPECT_EQ(CB_append(&cb, "AbC", 3), 0); // 3 + 0 + 1 >= 4 grows
    EXPECT_EQ(cb.capacity, 8u);
    // Length is given by the caller, so the zero byte counts as data: 3 + 2 = 5.
    EXPECT_EQ(CB_append(&cb, "\0Z", 2), 0);
    EXPECT_EQ(cb.length, 5u);
    // Six bytes are compared: the five of content and the terminator after them.
    EXPECT_EQ(std::memcmp(cb.data, "AbC\0Z", 6), 0);

    CB full;
    ASSERT_TRUE(CB_constructor(&full, 4));
    EXPECT_EQ(CB_sprintf(&full, "abc"), 3); // exactly fills: length 3, capacity 4
    ASSERT_EQ(full.capacity, 4u);
    EXPECT_EQ(CB_append(&full, "", 0), 0); // 3 + 0 + 1 >= 4: still grows
    EXPECT_EQ(full.capacity, 8u);
    EXPECT_STREQ(full.data, "abc");
    CB_destructor(&full);

    uint32_t cap = cb.capacity;
    CB_reset(&cb, 100);
    EXPECT_EQ(cb.length, 0u);
    EXPECT_EQ(cb.capacity, cap);
    EXPECT_STREQ(cb.data, "");
    CB_append(&cb, "MiXeD", 5);
    EXPECT_STREQ(CB_lower(&cb), "mixed");
    CB_destructor(&cb);
}

// Returning 0 lets the walk go on to the next value.
int count_values(void *value, void *user)
{
    ++*static_cast<int *>(user);
    return 0;
}

// Yields 1 on the second call; that ends the walk and becomes the result of HASHTBL_forEach.
int stop_at_two(void *value, void *user) { return ++*static_cast<int *>(user) == 2; }

void *free_ok(void *value) { return value; }
void *free_refuses(void *value) { return *static_cast<int *>(value) == 2 ? nullptr : value; }

TEST(Hashtbl, DuplicateKeysKeepInsertionOrder)
{
    HASHTBL t;
    ASSERT_TRUE(HASHTBL_constructor(&t, 7, 2));
    int a = 1, b = 2, c = 3, other = 4;
    EXPECT_EQ(HASHTBL_addItem(&t, "key", 3, &a), 0);
    EXPECT_EQ(HASHTBL_addItem(&t, "zzz", 3, &other), 0);
    EXPECT_EQ(HASHTBL_addItem(&t, "key", 3, &b), 0);
    EXPECT_EQ(HASHTBL_addItem(&t, "key", 3, &c), 0);
    EXPECT_EQ(HASHTBL_count(&t), 4u);
    EXPECT_EQ(HASHTBL_findItem(&t, "key", 3), &a);

    void *vals[3];
    // Three values match but there is room for two, so the result is -1 rather than a partial
    // count.
    EXPECT_EQ(HASHTBL_findItems(&t, vals, 2, "key", 3), -1);
    ASSERT_EQ(HASHTBL_findItems(&t, vals, 3, "key", 3), 3);
    EXPECT_EQ(vals[0], &a);
    EXPECT_EQ(vals[1], &b);
    EXPECT_EQ(vals[2], &c);
    EXPECT_EQ(HASHTBL_findItems(&t, vals, 3, "nope", 4), 0);

    // Removal takes the oldest of the equal keys, which makes b the first match.
    EXPECT_EQ(HASHTBL_removeItem(&t, "key", 3), &a);
    EXPECT_EQ(HASHTBL_findItem(&t, "key", 3), &b);
    EXPECT_EQ(HASHTBL_removeItem(&t, "nope", 4), nullptr);
    EXPECT_EQ(HASHTBL_count(&t), 3u);

    int n = 0;
    EXPECT_EQ(HASHTBL_forEach(&t, count_values, &n), 0);
    EXPECT_EQ(n, 3);
    n = 0;
    EXPECT_EQ(HASHTBL_forEach(&t, stop_at_two, &n), 1);
    EXPECT_EQ(n, 2);
    HASHTBL_destructor(&t);
}

TEST(Hashtbl, KeysAreBytesOfTheirLength)
{
    HASHTBL t;
    ASSERT_TRUE(HASHTBL_constructor(&t, 1, 1)); // one bucket: only the compare tells keys apart
    int two = 2, three = 3, empty = 0;
    HASHTBL_addItem(&t, "ab", 2, &two);
    HASHTBL_addItem(&t, "ab\0", 3, &three);
    HASHTBL_addItem(&t, "", 0, &empty);
    EXPECT_EQ(HASHTBL_findItem(&t, "ab\0", 3), &three);
    EXPECT_EQ(HASHTBL_findItem(&t, "ab", 2), &two);
    EXPECT_EQ(HASHTBL_findItem(&t, "", 0), &empty);
    EXPECT_EQ(HASHTBL_findItem(&t, "a", 1), nullptr);
    EXPECT_EQ(HASHTBL_hash("", 0), 0u);
    HASHTBL_destructor(&t);
}

TEST(Hashtbl, ClearWithDestructorFreesValues)
{
    HASHTBL t;
    ASSERT_TRUE(HASHTBL_constructor(&t, 5, 1));
    for (int i = 1; i <= 3; i++) {
        int *v = static_cast<int *>(std::malloc(sizeof(int)));
        *v = i;
        HASHTBL_addItem(&t, &i, sizeof i, v);
    }
    // The null returned for value 2 makes clear report 1, yet the table still ends up empty and
    // can take new items.
    EXPECT_EQ(HASHTBL_clear(&t, free_refuses), 1);
    EXPECT_EQ(HASHTBL_count(&t), 0u);
    int *v = static_cast<int *>(std::malloc(sizeof(int)));
    *v = 7;
    HASHTBL_addItem(&t, "x", 1, v);
    EXPECT_EQ(HASHTBL_clear(&t, free_ok), 0);
    HASHTBL_destructor(&t);
}

} // namespace
