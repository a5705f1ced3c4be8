// The framer, in its end-character form and as the hub frame reader.
#include "runtime/framer.h"
#include "runtime/zvmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
using Frames = std::vector<std::string>;

void collect(void *user, const unsigned char *frame, int len)
{
    static_cast<Frames *>(user)->emplace_back(reinterpret_cast<const char *>(frame), size_t(len));
}

std::string frame(int type, int len_field, const std::string &data, int flags = 0)
{
    std::string f = "{";
    auto le = [&](int32_t v) {
        for (int i = 0; i < 4; i++)
            f += char(uint32_t(v) >> (8 * i));
    };
    le(type);
    le(8);
    le(flags);
    le(len_field);
    f += std::string("tag:1").append(15, '\0');
    return f + data + "}~";
}
std::string frame(int type, const std::string &data) { return frame(type, int(data.size()), data); }

struct HubReader {
    Frames got;
    FRAMER *f;
    explicit HubReader(int bufsize = 512) : f(zv_io_open_ctx(bufsize, collect, &got)) {}
    ~HubReader() { FRAMER_destructor(f); }
    void feed(const std::string &s) { FRAMER_feed(f, s.data(), int(s.size())); }
};

// Frames whose bytes look like frame ends to a naive reader.
const Frames kTrickyFrames = {
    frame(3, ""),
    frame(1, "ab}~cd"),              // "}~" inside the data
    frame(1, "data ends in }"),      // last data byte "}"
    frame(1, "}}"),                  // only end characters
    frame(1, "{{nested {"),          // start characters inside
    frame(1, std::string(125, '}')), // len field 0x7D: "}" in the header
    frame(16, std::string(336, 'x')),
};

std::string joined(const Frames &fs, const std::string &between = "")
{
    std::string s;
    for (const auto &f : fs)
        s += f + between;
    return s;
}

TEST(HubReader, ReassemblesAtEverySplitPoint)
{
    std::string stream = "junk" + joined(kTrickyFrames, "~}x");
    for (size_t split = 0; split <= stream.size(); split++) {
        HubReader r;
        r.feed(stream.substr(0, split));
        r.feed(stream.substr(split));
        ASSERT_EQ(r.got, kTrickyFrames) << "split at " << split;
        ASSERT_EQ(r.f->refused, 0) << "split at " << split;
    }
}

TEST(HubReader, ByteByByteAndWhole)
{
    std::string stream = joined(kTrickyFrames);
    HubReader one, whole;
    for (char c : stream)
        one.feed(std::string(1, c));
    whole.feed(stream);
    EXPECT_EQ(one.got, kTrickyFrames);
    EXPECT_EQ(whole.got, kTrickyFrames);
}

TEST(HubReader, RecoversFromBadFramesAndDeliversTheNext)
{
    // A bad frame is found out at the latest when len + 39 bytes have come, so
    // the frames behind it come out (no later than that), none is swallowed.
    const std::string good = frame(1, "next");
    const Frames want(4, good);
    struct Case {
        const char *what;
        std::string bad;
    } cases[] = {
        {"len says more than sent", frame(1, 100, "short")},
        {"len says less than sent", frame(1, 2, "much longer data")},
        {"len beyond the buffer", frame(1, 1000, "x")},
        {"len near INT32_MAX (len + 39 overflows int)", frame(1, 0x7FFFFFF0, "x")},
        {"negative len", frame(1, -5, "x")},
        {"no ~ after }", frame(1, "abc").replace(41, 1, "!")},
        {"frame larger than the buffer", frame(1, std::string(600, 'y'))},
        {"cut-off header", "{\x01\x00\x00"},
        {"start characters only", "{{{{{"},
    };
    for (const Case &c : cases) {
        for (size_t split = 0; split <= c.bad.size() + good.size(); split += 7) {
            HubReader r;
            std::string s = c.bad + joined(want);
            r.feed(s.substr(0, split));
            r.feed(s.substr(split));
            ASSERT_EQ(r.got, want) << c.what << ", split " << split;
            ASSERT_GT(r.f->refused, 0) << c.what;
        }
    }
}

TEST(HubReader, FrameInsideAFailedFrameIsFound)
{
    // A bad len makes the reader wait for 139 bytes; the good frame sent within
    // them must still come out once the bad frame is found wanting.
    std::string good = frame(3, "");
    HubReader r;
    r.feed(frame(1, 100, "") + good + std::string(100, '.'));
    EXPECT_EQ(r.got, Frames{good});
}

TEST(HubReader, LargestPayloadIsTheBufferLess39)
{
    HubReader r(375);
    std::string fits = frame(16, std::string(336, 'a')), over = frame(16, std::string(337, 'a'));
    r.feed(over + fits + over + fits);
    EXPECT_EQ(r.got, (Frames{fits, fits}));
}

// The hub queues the frames of one read together only when they are handed
// over where they lie in the chunk: after a frame cut between two reads,
// the reader copies just that frame and reads the rest in place.
TEST(HubReader, FramesAfterACutFrameAreReadInPlace)
{
    struct Seen {
        const unsigned char *begin, *end;
        std::vector<bool> in_chunk;
    } seen = {};
    auto note = [](void *user, const unsigned char *frame, int len) {
        auto *s = static_cast<Seen *>(user);
        s->in_chunk.push_back(frame >= s->begin && frame + len <= s->end);
    };
    FRAMER *f = zv_io_open_ctx(512, note, &seen);
    const std::string a = frame(1, "first"), b = frame(1, std::string(200, 'b')), c = frame(1, "third");
    for (size_t cut : {size_t(3), size_t(30), b.size() - 1}) { // in the header, in the data, at the end
        std::string first = a + b.substr(0, cut), second = b.substr(cut) + c + c + c;
        seen.in_chunk.clear();
        for (const std::string &chunk : {first, second}) {
            seen.begin = reinterpret_cast<const unsigned char *>(chunk.data());
            seen.end = seen.begin + chunk.size();
            FRAMER_feed(f, chunk.data(), int(chunk.size()));
        }
        EXPECT_EQ(seen.in_chunk, (std::vector<bool>{true, false, true, true, true})) << "cut at " << cut;
    }
    FRAMER_destructor(f);
}

// ---- The framer in its end-character form ----------------------------------

struct EndReader {
    Frames got;
    FRAMER *f;
    EndReader(int bufsize, int trailer_len, int (*check)(const unsigned char *, int *))
    {
        f = FRAMER_constructor(bufsize, nullptr);
        f->start_len = 1;
        f->start_chars[0] = '{';
        f->end_len = 1;
        f->end_chars[0] = '}';
        f->trailer_len = trailer_len;
        f->check = check;
        f->deliver_ctx = collect;
        f->user = &got;
    }
    ~EndReader() { FRAMER_destructor(f); }
    void feed(const std::string &s) { FRAMER_feed(f, s.data(), int(s.size())); }
};

int accept_all(const unsigned char *, int *) { return 0; }
int want_len5(const unsigned char *, int *len) { return *len == 5 ? 0 : 1; }

TEST(Framer, EndCharacterCases)
{
    struct Case {
        const char *what;
        int bufsize, trailer;
        int (*check)(const unsigned char *, int *);
        int resync;
        std::string in;
        Frames want;
    } cases[] = {
        {"bytes before the start are dropped", 16, 0, accept_all, 0, "xx{ab}yy{c}", {"{ab}", "{c}"}},
        {"a refused end character is data", 16, 0, want_len5, 0, "{a}b}", {"{a}b}"}},
        {"resync off: start is data", 16, 0, accept_all, 0, "{a{b}", {"{a{b}"}},
        {"resync on: start restarts", 16, 0, accept_all, 1, "{a{b}", {"{b}"}},
        {"frame of exactly bufsize", 5, 0, accept_all, 0, "{abc}", {"{abc}"}},
        {"one byte over drops it; the overflowing { starts the next", 5, 0, accept_all, 0, "{abcd{ef}", {"{ef}"}},
        {"trailer byte counted", 16, 1, accept_all, 0, "{ab}Xz", {"{ab}X"}},
    };
    for (const Case &c : cases) {
        EndReader r(c.bufsize, c.trailer, c.check);
        r.f->resync = c.resync;
        r.feed(c.in);
        EXPECT_EQ(r.got, c.want) << c.what;
    }
}

TEST(Framer, EndCharacterFormKeepsFrameWhoseDataEndsInEndCharacter)
{
    // With the hub check and no length callback: "...}" + "}~" must still end.
    std::string f1 = frame(1, "ends}"), f2 = frame(1, "x}}"), f3 = frame(1, "}~}");
    EndReader r(512, 1, zvmsg_frame_check);
    r.feed(f1 + f2 + f3);
    EXPECT_EQ(r.got, (Frames{f1, f2, f3}));
}

TEST(Framer, RawStatePassesChunksUnchanged)
{
    EndReader r(4, 0, accept_all);
    r.f->state = FRAMER_RAW;
    std::string big(100, '{');
    r.feed("a}b~");
    r.feed(big);
    EXPECT_EQ(r.got, (Frames{"a}b~", big}));
}

TEST(Framer, WriteWithLrcTrailerReadsBack)
{
    EndReader r(64, 1, FRAMER_check_lrc);
    r.f->end_len = 1;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(FRAMER_write(p[1], r.f, "A1B", 3), 6);
    char buf[16];
    ssize_t n = read(p[0], buf, sizeof buf);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(buf[5], 'A' ^ '1' ^ 'B');
    r.feed(std::string(buf, size_t(n)));
    r.feed("{ab}\x01"); // wrong LRC: not delivered
    EXPECT_EQ(r.got, Frames{std::string(buf, 6)});
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(FRAMER_write(-1, r.f, "x", 1), -1);
}

TEST(Framer, LrcOfShortFrameIsZero)
{
    const unsigned char f[] = "{}X";
    int len = 3;
    EXPECT_EQ(FRAMER_lrc(f, &len), 0);
}

TEST(Framer, HexDump)
{
    FILE *dump = tmpfile();
    FRAMER *f = FRAMER_constructor(8, dump);
    std::string in(17, 'A');
    FRAMER_feed(f, in.data(), int(in.size()));
    FRAMER_feed(f, "", 0);
    FRAMER_destructor(zv_io_open(8, nullptr)); // switches dumping off
    FRAMER_feed(f, "B", 1);
    EXPECT_EQ(framer_dump_file, nullptr);
    rewind(dump);
    char out[256] = {};
    size_t n = fread(out, 1, sizeof out - 1, dump);
    std::string line16;
    for (int i = 0; i < 16; i++)
        line16 += "41 ";
    EXPECT_EQ(std::string(out, n), line16 + "\n41 \n\n");
    fclose(dump);
    FRAMER_destructor(f);
}
} // namespace
