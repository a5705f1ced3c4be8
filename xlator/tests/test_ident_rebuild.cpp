// Rebuilding a whole order from the screens of a scrolling display: the
// scroll and growth guesses, the scored search, the price check, corrupt
// screens, the 199-line limit, quillby's groups and the hand-over to the
// order model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xlator/identifiers.h"
#include "xlator/tests/screen_feed.h"
#include "xlator/xorder.h"

namespace {

Entry line(const std::string &desc, int price = 100, uint32_t flags = 0)
{
    Entry e = {};
    ENTRY_setDesc(&e, desc.c_str());
    e.flags |= ENTRY_PRICE | flags;
    e.price = price;
    return e;
}

Entry total_row(int tax, int total)
{
    Entry e = {};
    ENTRY_setDesc(&e, "");
    e.flags |= ENTRY_TAX | ENTRY_TOTAL;
    e.qty = tax;
    e.price = total;
    return e;
}

// Lines prefix<from> .. prefix<to>.
std::vector<Entry> lines(const char *prefix, int from, int to)
{
    std::vector<Entry> v;
    for (int i = from; i <= to; i++)
        v.push_back(line(prefix + std::to_string(i)));
    return v;
}

std::vector<Entry> operator+(std::vector<Entry> a, const std::vector<Entry> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string names(const Entry *rows, unsigned n)
{
    std::string t;
    for (unsigned i = 0; i < n; i++)
        t += std::string(i ? " " : "") + ((rows[i].flags & ENTRY_QUESTIONABLE) ? "?" : "") + rows[i].desc;
    return t;
}

struct Ident {
    IdentifierObject id = {"test", nullptr, IDENT_finish, nullptr, 0, {}, 0, 0, {}};
    int rebuild(unsigned window, const std::vector<Entry> &screen)
    {
        return IDENT_rebuild(&id, window, screen.data(), (unsigned)screen.size());
    }
    std::string whole() const { return names(id.whole, id.whole_count); }
    std::string out() const { return names(id.out, id.out_count); }
};

std::string seq(const char *prefix, int from, int to) { return names(lines(prefix, from, to).data(), to - from + 1); }

TEST(IdentRebuild, ScrollAndGrowth)
{
    struct Case {
        const char *name;
        std::vector<Entry> stored; // a first screen that fits the window
        std::vector<Entry> screen;
        std::string whole;
    };
    const std::vector<Case> cases = {
        {"first screen", {}, lines("A", 1, 3), seq("A", 1, 3)},
        {"screen that fits replaces the order", lines("A", 1, 5), lines("B", 1, 2), seq("B", 1, 2)},
        {"unchanged", lines("A", 1, 14), lines("A", 1, 14), seq("A", 1, 14)},
        {"one line added", lines("A", 1, 14), lines("A", 2, 14) + lines("B", 1, 1), seq("A", 1, 14) + " B1"},
        {"three lines added", lines("A", 1, 14), lines("A", 4, 14) + lines("B", 1, 3),
         seq("A", 1, 14) + " " + seq("B", 1, 3)},
        {"a fresh full screen after a short order", lines("A", 1, 5), lines("B", 1, 14), seq("B", 1, 14)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ident i;
        if (!c.stored.empty()) {
            ASSERT_EQ(i.rebuild(14, c.stored), 0);
        }
        EXPECT_EQ(i.rebuild(14, c.screen), 0);
        EXPECT_EQ(i.whole(), c.whole);
        EXPECT_EQ(i.out(), c.whole);
        EXPECT_FALSE(i.id.flags & IDENT_HAVE_TOTAL);
    }
}

TEST(IdentRebuild, OneLineVoidedFarDown)
{
    Ident i;
    ASSERT_EQ(i.rebuild(14, lines("A", 1, 14)), 0);
    ASSERT_EQ(i.rebuild(14, lines("A", 2, 15)), 0);
    ASSERT_EQ(i.rebuild(14, lines("A", 3, 16)), 0);
    ASSERT_EQ(i.whole(), seq("A", 1, 16));
    // A8 voided: the display scrolls back by one.
    ASSERT_EQ(i.rebuild(14, lines("A", 2, 7) + lines("A", 9, 16)), 0);
    EXPECT_EQ(i.whole(), seq("A", 1, 7) + " " + seq("A", 9, 16));
}

TEST(IdentRebuild, PriceFilledInIsTheSameLine)
{
    Entry a = line("FRIES", 100), b = line("FRIES", 250);
    EXPECT_TRUE(ENTRY_similar(&a, &b));
    EXPECT_FALSE(ENTRY_equal(&a, &b));
    b.flags &= ~ENTRY_PRICE;
    EXPECT_TRUE(ENTRY_similar(&a, &b));
    b.flags |= ENTRY_MODIFIER;
    EXPECT_FALSE(ENTRY_similar(&a, &b));
    // A price that changes on a full screen is taken from it, in place: the
    // line above the screen stays and the top line is not doubled.
    for (int first : {1, 3}) {
        SCOPED_TRACE(first);
        Ident i;
        ASSERT_EQ(i.rebuild(14, lines("A", 1, 14)), 0);
        for (int last = 15; last < first + 14; last++)
            ASSERT_EQ(i.rebuild(14, lines("A", last - 13, last)), 0);
        std::vector<Entry> screen = lines("A", first, first + 13);
        screen[0].price = 999;
        screen[13].price = 998;
        ASSERT_EQ(i.rebuild(14, screen), 0);
        EXPECT_EQ(i.whole(), seq("A", 1, first + 13));
        EXPECT_EQ(i.id.whole[first - 1].price, 999);
        EXPECT_EQ(i.id.whole[first + 12].price, 998);
    }
}

TEST(IdentRebuild, LinesOffTheScreenAreQuestionableWhenTheTotalDisagrees)
{
    Ident i;
    ASSERT_EQ(i.rebuild(14, lines("A", 1, 14)), 0);
    ASSERT_EQ(i.rebuild(14, lines("A", 2, 15)), 0);
    ASSERT_EQ(i.rebuild(14, lines("A", 3, 16)), 0);
    // 17 lines of 1.00 against a total of 10.00 + 0.50 tax ... 9.00 apart.
    std::vector<Entry> screen = lines("A", 4, 17);
    screen.push_back(total_row(50, 1050));
    ASSERT_EQ(i.rebuild(14, screen), 0);
    EXPECT_TRUE(i.id.flags & IDENT_HAVE_TOTAL);
    EXPECT_EQ(i.whole(), "?A1 ?A2 ?A3 " + seq("A", 4, 17));
    // The total row rides after the lines, uncounted; the order display gets
    // the doubtful lines flagged.
    EXPECT_EQ(i.id.out[i.id.out_count].price, 1050);
    CodLink link;
    XORDER order;
    XORDER_constructor(&order);
    order.flags |= XORDER_BATCH;
    IDENT_send(&i.id, link.hub(), &order);
    std::vector<std::string> sent = order_texts(link.take());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, 52), "list 0: ?I 0 100 A1; ?I 0 100 A2; ?I 0 100 A3; I 0 1");
    EXPECT_EQ(sent[0].substr(sent[0].size() - 19), "; tax 50 total 1050");
    // When the total agrees, nothing is doubtful.
    screen.back() = total_row(50, 1750);
    ASSERT_EQ(i.rebuild(14, screen), 0);
    EXPECT_EQ(i.whole(), seq("A", 1, 17));
    XORDER_destructor(&order);
}

TEST(IdentRebuild, CorruptScreenKeepsThePreviousOrderAndItsTotal)
{
    Ident i;
    CodLink link;
    XORDER order;
    XORDER_constructor(&order);
    // A short order without a total on its screen (after a longer one, whose
    // lines are still stored past it), then a screen with more lines than
    // the window and a total row.
    ASSERT_EQ(i.rebuild(14, lines("A", 1, 5)), 0);
    ASSERT_EQ(i.rebuild(14, lines("A", 1, 3)), 0);
    std::vector<Entry> bad = lines("B", 1, 15);
    bad.push_back(total_row(7, 777));
    std::vector<std::string> logs = logged([&] { EXPECT_EQ(i.rebuild(14, bad), 1); });
    EXPECT_EQ(logs, std::vector<std::string>{"Warning: skipping order data which appears corrupt."});
    EXPECT_EQ(i.out(), seq("A", 1, 3));
    EXPECT_FALSE(i.id.flags & IDENT_HAVE_TOTAL);
    IDENT_send(&i.id, link.hub(), &order);
    EXPECT_EQ(order_texts(link.take()),
              std::vector<std::string>{"list 0: I 0 100 A1; I 0 100 A2; I 0 100 A3; tax 0 total 0"});

    // With a total before the corrupt screen, that total goes with the lines.
    std::vector<Entry> good = lines("A", 1, 3);
    good.push_back(total_row(20, 320));
    ASSERT_EQ(i.rebuild(14, good), 0);
    logs = logged([&] { EXPECT_EQ(i.rebuild(14, bad), 1); });
    IDENT_send(&i.id, link.hub(), &order);
    EXPECT_EQ(order_texts(link.take()),
              std::vector<std::string>{"list 0: I 0 100 A1; I 0 100 A2; I 0 100 A3; tax 20 total 320"});
    XORDER_destructor(&order);
}

TEST(IdentRebuild, OrderStopsGrowingAt199Lines)
{
    Ident i;
    ASSERT_EQ(i.rebuild(14, lines("A", 1, 14)), 0);
    for (int last = 15; last <= 199; last++)
        ASSERT_EQ(i.rebuild(14, lines("A", last - 13, last)), 0) << last;
    ASSERT_EQ(i.id.whole_count, 199u);
    std::vector<std::string> logs;
    logs = logged([&] { EXPECT_EQ(i.rebuild(14, lines("A", 187, 200)), 1); });
    EXPECT_EQ(logs, std::vector<std::string>{"Warning: skipping order data which appears corrupt."});
    logs = logged([&] { EXPECT_EQ(i.rebuild(14, lines("A", 190, 203)), 1); }); // three at once
    EXPECT_EQ(logs.size(), 1u);
    EXPECT_EQ(i.id.whole_count, 199u);
    EXPECT_EQ(i.id.out_count, 199u);
    EXPECT_STREQ(i.id.out[198].desc, "A199");
    // A screen that changes lines within the order still goes in.
    std::vector<Entry> screen = lines("A", 186, 199);
    screen[13].price = 5;
    EXPECT_EQ(i.rebuild(14, screen), 0);
    EXPECT_EQ(i.id.out[198].price, 5);
}

TEST(IdentRebuild, QuillbyGroupsValuePacksAndThreeForThree)
{
    IdentifierObject *q = &IDENT_quillby;
    auto rows = [](std::vector<Entry> v) { return v; };
    Entry sub = line("  SAUCE", 0, ENTRY_SUBMODIFIER);
    sub.flags &= ~ENTRY_PRICE;
    std::vector<Entry> screen =
        rows({line("BURGER VP", 599), line("BURGER"), line("FRIES"), line("-----"), line("SHAKE"),
              line("3 for $3", 300), line("TACO"), sub, line("TACO"), line("TACO"), line("COLA"), sub});
    q->whole_count = 0;
    ASSERT_EQ(IDENT_rebuild(q, 14, screen.data(), (unsigned)screen.size()), 0);
    std::string got;
    for (unsigned i = 0; i < q->out_count; i++) {
        const Entry &e = q->out[i];
        got += std::string(i ? " " : "") + ((e.flags & ENTRY_MODIFIER) ? "m:" : "") +
               ((e.flags & ENTRY_SUBMODIFIER) ? "s:" : "") + e.desc;
    }
    EXPECT_EQ(got, "BURGER VP m:BURGER m:FRIES SHAKE 3 for $3 m:TACO m:s:  SAUCE m:TACO m:TACO COLA m:  SAUCE");

    // A line repeated without its price after a long line opens a value pack.
    std::vector<Entry> meal = {line("DOUBLE BACON CHEESEBURGER MEAL", 899), line("DOUBLE BACON CHEESEBURGER MEAL"),
                               line("MEDIUM FRIES"), line("-"), line("COOKIE")};
    meal[1].flags &= ~ENTRY_PRICE;
    meal[2].flags &= ~ENTRY_PRICE;
    q->whole_count = 0;
    ASSERT_EQ(IDENT_rebuild(q, 14, meal.data(), (unsigned)meal.size()), 0);
    ASSERT_EQ(q->out_count, 4u);
    EXPECT_FALSE(q->out[0].flags & ENTRY_MODIFIER);
    EXPECT_TRUE(q->out[1].flags & ENTRY_MODIFIER);
    EXPECT_TRUE(q->out[2].flags & ENTRY_MODIFIER);
    EXPECT_FALSE(q->out[3].flags & ENTRY_MODIFIER);
}

} // namespace
