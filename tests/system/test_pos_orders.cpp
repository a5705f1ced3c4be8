// Every single-POS translator's order end to end, every program real: the
// POS bytes of the program's order session -> the program -> COD records
// through zvserver -> zvdata -> the rows of the local database, compared
// with the orders the POS showed (the table in pos_orders_table.cpp, one
// row per program). The bytes go once in one piece and once cut at random
// points (a fixed seed per row, printed): the stored orders must be the
// same both times. Only the session's POS bytes are played; its record
// lines, replies and other checks are the session test's business.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>

#include "pos_orders.h"
#include "support/nsmain.h"

// A row in a test's name and messages: its session.
void PrintTo(const POS_ORDER_ROW &row, std::ostream *os) { *os << row.session; }

namespace {

constexpr uint32_t SEED = 44;

// The row's own seed, so that a row cuts its bytes the same way alone.
uint32_t row_seed(const char *session)
{
    uint32_t h = SEED;
    for (const char *c = session; *c; c++)
        h = h * 31 + uint8_t(*c);
    return h;
}

class PosOrders : public ::testing::TestWithParam<POS_ORDER_ROW> {};

TEST_P(PosOrders, StoredAsThePosShowedThemWholeAndSplit)
{
    const POS_ORDER_ROW &row = GetParam();
    if (row.fault)
        GTEST_SKIP() << row.fault;
    SESSION s, whole_run, split_run;
    std::string err, log, whole_report, split_report;
    ASSERT_EQ(0, POS_ORDERS_load(row, &s, &err)) << err;

    std::vector<std::string> whole, split;
    POS_ORDERS_run(s, nullptr, 1, &log, &whole_run);
    EXPECT_EQ(0, POS_ORDERS_play(whole_run, row.orders.size(), &whole, &whole_report)) << "in one piece:\n"
                                                                                       << whole_report;
    EXPECT_EQ(row.orders, whole) << "the bytes in one piece";

    if (POS_ORDERS_units(s))
        return; // each pos step is a datagram or a frame: nothing to cut
    std::mt19937 rng(row_seed(row.session));
    POS_ORDERS_run(s, &rng, 1, &log, &split_run);
    printf("seed %u: cut at%s\n", row_seed(row.session), log.c_str());
    EXPECT_EQ(0, POS_ORDERS_play(split_run, row.orders.size(), &split, &split_report)) << "split:\n" << split_report;
    EXPECT_EQ(row.orders, split) << "the bytes cut at" << log;
    EXPECT_EQ(whole, split) << "the bytes cut at" << log;
}

std::string row_name(const ::testing::TestParamInfo<POS_ORDER_ROW> &info)
{
    std::string name = info.param.session;
    name = name.substr(name.rfind('/') + 1);
    name = name.substr(0, name.find('.'));
    for (char &c : name)
        if (!isalnum(uint8_t(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, PosOrders, ::testing::ValuesIn(POS_ORDERS_rows()), row_name);

} // namespace
