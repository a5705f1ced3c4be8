// Removing hub broadcast frames from raw POS bytes, at every split point.
#include "runtime/hubstrip.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::string frame(int type, int len, const std::string &data = "", int id = 0x20, int flags = 2)
{
    std::string f = "{";
    for (int v : {type, id, flags, len})
        for (int i = 0; i < 4; i++)
            f += char(uint32_t(v) >> (8 * i));
    return f + std::string("server:925").append(10, '\0') + data + "}~";
}

// Feeds the pieces and flushes at the end.
std::string strip(const std::vector<std::string> &pieces, int *removed = nullptr)
{
    HUBSTRIP s;
    HUBSTRIP_init(&s);
    std::string out;
    for (const std::string &p : pieces) {
        std::string buf(p.size() + HUBSTRIP_HOLD_MAX, '\0');
        int n = HUBSTRIP_feed(&s, p.data(), int(p.size()), buf.data());
        out.append(buf.data(), size_t(n));
    }
    char rest[HUBSTRIP_HOLD_MAX];
    out.append(rest, size_t(HUBSTRIP_flush(&s, rest)));
    if (removed)
        *removed = s.frames_removed;
    return out;
}

const std::string kTod = frame(4, 0), kSleep = frame(13, 0, "", 0, 0), kWake = frame(14, 0);
// Frames that look like broadcasts but are not: they stay in the POS data.
const std::string kCod = frame(1, 0), kTodWithData = frame(4, 1, "x"), kNoTilde = [] {
    std::string f = frame(4, 0);
    f.back() = '!';
    return f;
}();

TEST(HubStrip, RemovesBroadcastsAtEverySplitPoint)
{
    std::string in = "POS1{" + kTod + "ab" + kSleep + kCod + "{" + kWake + kTodWithData + kNoTilde + "end{";
    std::string want = "POS1{ab" + kCod + "{" + kTodWithData + kNoTilde + "end{";
    for (size_t a = 0; a <= in.size(); a++) {
        int removed = 0;
        ASSERT_EQ(strip({in.substr(0, a), in.substr(a)}, &removed), want) << "split at " << a;
        ASSERT_EQ(removed, 3);
    }
}

TEST(HubStrip, ThreePiecesAndSingleBytes)
{
    std::string in = "x" + kTod + kTod + "y" + kWake;
    for (size_t a = 0; a <= in.size(); a += 3)
        for (size_t b = a; b <= in.size(); b += 5)
            ASSERT_EQ(strip({in.substr(0, a), in.substr(a, b - a), in.substr(b)}), "xy") << a << "," << b;
    std::vector<std::string> bytes;
    for (char c : in)
        bytes.emplace_back(1, c);
    EXPECT_EQ(strip(bytes), "xy");
}

TEST(HubStrip, PrefixIsHeldUntilDecided)
{
    HUBSTRIP s;
    HUBSTRIP_init(&s);
    char out[128];
    std::string head = kTod.substr(0, 20);
    EXPECT_EQ(HUBSTRIP_feed(&s, head.data(), int(head.size()), out), 0);
    EXPECT_EQ(s.held_len, 20);
    // The next byte breaks the pattern (no "}" at 37 comes, a byte of len is set).
    std::string more = std::string(17, '\0') + "Z}~";
    int n = HUBSTRIP_feed(&s, more.data(), int(more.size()), out);
    EXPECT_EQ(std::string(out, size_t(n)), head + more);
    EXPECT_EQ(s.held_len, 0);
}
} // namespace
