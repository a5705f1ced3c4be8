// The register list, the register found in a packet and the sender filter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <string>

#include "udpfilter.h"

namespace {

// Checks the filter by itself, with no socket or hub: option strings go in, and the tests look at
// the return code, at what the filter stored and at the error text. That text is caught by handing
// the parser a temporary file, which is then rewound and read back, up to 4096 bytes. Packet
// verdicts and sender decisions are asked both of filters filled by those parser calls and of
// filters left empty.
struct Captured {
    FILE *f = tmpfile();
    ~Captured() { fclose(f); }
    std::string text()
    {
        std::string s(4096, '\0');
        // Rewinding also flushes what was written, which a stream needs between writing and
        // reading.
        rewind(f);
        s.resize(fread(&s[0], 1, s.size(), f));
        return s;
    }
};

TEST(UdpRegisterList, ListsAddUpAndAreChecked)
{
    struct Case {
        std::vector<const char *> lists;
        int rc; // of the last list
        size_t stored;
        const char *says;
    };
    // A refused list keeps the numbers read before the fault: "3,x,7" leaves one stored, and a
    // 21st number leaves the first 20.
    const Case cases[] = {
        {{"3,7"}, 0, 2, ""},
        {{"1", "2"}, 0, 2, ""},
        {{"5,"}, 0, 1, ""}, // a trailing comma ends the list
        {{"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20"}, 0, 20, ""},
        {{"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21"},
         -1,
         20,
         "Number of registers specified exceeds maximum of 20\n"},
        {{"1,2,3,4,5,6,7,8,9,10", "11,12,13,14,15,16,17,18,19,20", "21"}, -1, 20, "exceeds maximum of 20"},
        {{"3,x,7"}, -1, 1, "Invalid register number(s) specification: \"3,x,7\"\n"},
        {{"3,,7"}, -1, 1, "Invalid register number(s) specification"},
        {{"99999999999"}, -1, 0, "Invalid register number(s) specification"},
    };
    for (const Case &c : cases) {
        UDPFILTER f;
        Captured err;
        int rc = 0;
        for (const char *list : c.lists)
            rc = UDPFILTER_add_registers(&f, list, err.f);
        EXPECT_EQ(c.rc, rc) << c.lists.back();
        EXPECT_EQ(c.stored, f.registers.size()) << c.lists.back();
        EXPECT_NE(std::string::npos, err.text().find(c.says)) << err.text();
    }
}

TEST(UdpRegisterList, PacketsJudgedByTheirRegister)
{
    UDPFILTER f;
    ASSERT_EQ(0, UDPFILTER_add_registers(&f, "3,7", stderr));
    struct Case {
        std::string packet;
        int verdict;
    };
    // Numbers are compared whole, so 37 matches neither 3 nor 7. The explicit length 20 (3 + 1 +
    // 16) keeps the bytes after the NUL in the string.
    const Case cases[] = {
        {"<order><regNo>7</regNo><item>FRIES</item></order>", UDPFILTER_PASS},
        {"<regNo>3</regNo>", UDPFILTER_PASS},
        {"<regNo>5</regNo>", UDPFILTER_NOT_LISTED},
        {"<regNo>37</regNo>", UDPFILTER_NOT_LISTED},
        {"<order><item>FRIES</item></order>", UDPFILTER_NO_REGNO},
        {"regNo without a bracket", UDPFILTER_NO_REGNO},
        {"<regNo>x7</regNo>", UDPFILTER_BAD_REGNO},
        {"<regNo>", UDPFILTER_BAD_REGNO},
        {std::string("<a>\0<regNo>7</regNo>", 20), UDPFILTER_NO_REGNO}, // text ends at a NUL
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.verdict, UDPFILTER_register(&f, c.packet.c_str())) << c.packet;
    UDPFILTER all;
    EXPECT_EQ(UDPFILTER_PASS, UDPFILTER_register(&all, "no register at all"));
}

uint32_t host(const char *dotted)
{
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

TEST(UdpSenders, OnlyListedAddressesAndNetworksPass)
{
    UDPFILTER any;
    EXPECT_TRUE(UDPFILTER_sender_allowed(&any, host("192.0.2.1")));

    UDPFILTER f;
    Captured err;
    ASSERT_EQ(0, UDPFILTER_add_senders(&f, "10.0.0.5,10.1.2.0/24", err.f));
    EXPECT_TRUE(UDPFILTER_sender_allowed(&f, host("10.0.0.5")));
    EXPECT_TRUE(UDPFILTER_sender_allowed(&f, host("10.1.2.200")));
    EXPECT_FALSE(UDPFILTER_sender_allowed(&f, host("10.0.0.6")));
    EXPECT_FALSE(UDPFILTER_sender_allowed(&f, host("10.1.3.1")));
    EXPECT_FALSE(UDPFILTER_sender_allowed(&f, host("10.0.0.6")));
    EXPECT_EQ(2u, f.senders.refused.size()); // each refused sender remembered (logged) once

    // Unlike a register list, a sender list may not end in a comma; 33 is past the 32 bits of an
    // address.
    for (const char *bad : {"10.0.0", "10.0.0.5/33", "10.0.0.5,", "host.example"}) {
        UDPFILTER g;
        EXPECT_EQ(-1, UDPFILTER_add_senders(&g, bad, err.f)) << bad;
    }
    EXPECT_NE(std::string::npos, err.text().find("Invalid sender specification: \"10.0.0\""));
}

} // namespace
