// The line parameters of the command line and the acknowledgement search.
#include <gtest/gtest.h>

#include <string>

#include "pipe.h"
#include "serialline.h"

namespace {

TEST(SerialLineParams, AcceptedAndRefusedSpecifications)
{
    // The settings in want are compared only for accepted texts; the other cases leave them empty.
    struct Case {
        const char *text;
        int rc;
        SERIAL_SETTINGS want;
    };
    const Case cases[] = {
        {"9600-8N1", SERIALLINE_OK, {9600, 8, 'N', 1}},
        {"19200-7E2", SERIALLINE_OK, {19200, 7, 'E', 2}},
        {"230400-8O1", SERIALLINE_OK, {230400, 8, 'O', 1}},
        {"50-7N2", SERIALLINE_OK, {50, 7, 'N', 2}},
        {"9600-8n1", SERIALLINE_REFUSED, {}}, // parity letters are capitals
        {"9600-6N1", SERIALLINE_REFUSED, {}}, // 5 and 6 data bits are refused
        {"9600-8N3", SERIALLINE_REFUSED, {}},
        {"9601-8N1", SERIALLINE_REFUSED, {}}, // not a line speed
        {"4800-8N", SERIALLINE_INCOMPLETE, {}},
        {"9600", SERIALLINE_INCOMPLETE, {}},
        {"", SERIALLINE_INCOMPLETE, {}},
    };
    for (const Case &c : cases) {
        // Starts from a baud rate and parity that no case expects, so a parse that reports success
        // without storing anything is noticed.
        SERIAL_SETTINGS got = {1, 1, '?', 1, 0};
        EXPECT_EQ(c.rc, SERIALLINE_parse(c.text, &got)) << c.text;
        if (c.rc != SERIALLINE_OK)
            continue;
        EXPECT_EQ(c.want.baud, got.baud) << c.text;
        EXPECT_EQ(c.want.data_bits, got.data_bits) << c.text;
        EXPECT_EQ(c.want.parity, got.parity) << c.text;
        EXPECT_EQ(c.want.stop_bits, got.stop_bits) << c.text;
    }
}

// Each read of the line in turn; the requests answered after each.
TEST(SerialAckRequests, FoundWhereverTheReadsCutThem)
{
    // answers has one entry for each entry of reads: the count that this read alone must add, not
    // a running total.
    struct Case {
        const char *name;
        std::vector<std::string> reads;
        std::vector<int> answers;
    };
    // The hex escape ends at the tilde, which is not a hex digit, so these are exactly four bytes.
    const std::string req("\x02~AT", 4);
    // In the byte-by-byte case the tail grows to 1, 2 and 3 bytes with nothing counted, and the
    // fourth read completes the request. In the unfinished case the X after the first three bytes
    // breaks the match, so only the later full request counts.
    const Case cases[] = {
        {"one read with a byte before and CR after", {"x" + req + "\r"}, {1}},
        {"split across two reads", {"\x02~", "AT\x03"}, {0, 1}},
        {"split one byte a read", {"\x02", "~", "A", "T"}, {0, 0, 0, 1}},
        {"two in one read", {req + "\x03" + req + "\x03"}, {2}},
        {"after a NUL byte", {std::string("a\0b", 3) + req}, {1}},
        {"a start that does not finish", {"\x02~A", "X\x02~AT"}, {0, 1}},
        {"none", {"W01012 FRIES", "~AT"}, {0, 0}},
    };
    for (const Case &c : cases) {
        // Needs no initial contents, because a length of 0 means none of it is read. Both
        // variables live across the reads of one case and start afresh for the next.
        char tail[3];
        int tail_len = 0;
        for (size_t i = 0; i < c.reads.size(); i++)
            EXPECT_EQ(c.answers[i], PIPE_count_ack_requests(tail, &tail_len, c.reads[i].data(), int(c.reads[i].size())))
                << c.name << ", read " << i;
    }
}

} // namespace
