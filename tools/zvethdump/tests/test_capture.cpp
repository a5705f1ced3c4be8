// The capture file (writing, reading, malformed and cut-short files), the
// text dump and zvethdump's option values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "capture.h"
#include "ethdump.h"
#include "support/testfile.h"
#include "textdump.h"

namespace {

// Least significant byte first, whatever the machine's byte order: u16(4097) gives the bytes 0x01
// 0x10. The tests spell out the file format by hand here, so that the reader is not checked only
// against its own writer.
std::string u32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string u16(uint16_t v) { return {char(v), char(v >> 8)}; }
std::string pos_rec(uint32_t delay, const std::string &data)
{
    // An 8-byte header and then the data, so pos_rec(7, "hi") is 10 bytes long. Tests that need a
    // false length build the header themselves, because the length here is taken from the data.
    return u32(delay) + u16(CAPTURE_KIND_POS) + u16(uint16_t(data.size())) + data;
}
// Always 10 bytes: delay, kind and a 32-bit code, with no length field.
std::string event_rec(uint32_t delay, uint32_t code) { return u32(delay) + u16(CAPTURE_KIND_EVENT) + u32(code); }

std::string gzip_of(const std::string &bytes)
{
    // compressBound() allows for the smaller zlib wrapper; the extra 64 bytes leave room for the
    // gzip header and trailer, so the one deflate() call below can finish the stream.
    std::string out(compressBound(uLong(bytes.size())) + 64, '\0');
    z_stream z = {};
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = (Bytef *)bytes.data();
    z.avail_in = uInt(bytes.size());
    z.next_out = (Bytef *)out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Gives each test its own directory and catches what the capture code says. CAPTURE_messages is a
// global, so it points to a memory stream while a test runs and goes back to stderr afterwards.
class CaptureFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/capturetestXXXXXX";
        dir = mkdtemp(tmpl);
        messages = open_memstream(&text, &text_size);
        CAPTURE_messages = messages;
    }
    void TearDown() override
    {
        // The global is turned away from the stream before the stream is closed. The buffer is
        // freed after fclose(), which may still write to it.
        CAPTURE_messages = stderr;
        std::fclose(messages);
        std::free(text);
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string file(const std::string &name, const std::string &bytes)
    {
        std::string path = dir + "/" + name;
        EXPECT_EQ(TESTFILE_write(path, bytes), 0);
        return path;
    }
    std::string said()
    {
        // open_memstream() brings text and text_size up to date only on a flush or close. The
        // result is everything said since SetUp, not just the latest message.
        std::fflush(messages);
        return std::string(text, text_size);
    }
    // Every status until the file ends, and the records read.
    std::vector<CAPTURE_STATUS> read_all(const std::string &path, std::vector<CAPTURE_RECORD> *records = nullptr)
    {
        CAPTURE_READER r;
        std::vector<CAPTURE_STATUS> seen;
        // An empty result means the file could not be opened; otherwise the last entry tells how
        // reading ended.
        if (CAPTURE_open(&r, path.c_str()) != 0)
            return seen;
        static CAPTURE_RECORD rec;
        // The bound stops the test from hanging on a reader that never reports an end.
        for (int i = 0; i < 10000; i++) {
            CAPTURE_STATUS s = CAPTURE_read(&r, &rec);
            seen.push_back(s);
            if (s == CAPTURE_OK && records)
                records->push_back(rec);
            // A skipped record does not end the file; any other status except CAPTURE_OK does.
            if (s != CAPTURE_OK && s != CAPTURE_SKIPPED)
                break;
        }
        CAPTURE_close(&r);
        return seen;
    }
    std::string dir;
    FILE *messages = nullptr;
    char *text = nullptr;
    size_t text_size = 0;
};

TEST_F(CaptureFiles, RecordsComeBackAsWritten)
{
    std::string path = dir + "/cap.gz";
    CAPTURE_WRITER w;
    ASSERT_EQ(CAPTURE_create(&w, path.c_str()), 0);
    std::vector<CAPTURE_RECORD> written(4);
    // The largest block a record may hold; one byte more is refused, as the malformed files below
    // show.
    std::string big(CAPTURE_POS_MAX, 'x');
    CAPTURE_set_pos(&written[0], 0, "ABC\r", 4);
    CAPTURE_set_event(&written[1], 1500, 1);
    CAPTURE_set_pos(&written[2], 0, big.data(), big.size());
    // The largest delay that 32 bits can hold, together with the highest known event code.
    CAPTURE_set_event(&written[3], 4294967295u, 10);
    for (const CAPTURE_RECORD &r : written)
        ASSERT_EQ(CAPTURE_write(&w, &r), 0);
    // Finishing writes the end of the gzip stream. Without it the last status would be
    // CAPTURE_CUT_SHORT instead of CAPTURE_END.
    ASSERT_EQ(CAPTURE_finish(&w), 0);

    std::vector<CAPTURE_RECORD> got;
    auto statuses = read_all(path, &got);
    ASSERT_EQ(statuses.back(), CAPTURE_END);
    // The sizes must agree before the loop uses one index for both lists.
    ASSERT_EQ(got.size(), written.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].delay, written[i].delay);
        EXPECT_EQ(got[i].kind, written[i].kind);
        EXPECT_EQ(got[i].code, written[i].code);
        ASSERT_EQ(got[i].length, written[i].length);
        EXPECT_EQ(std::memcmp(got[i].data, written[i].data, got[i].length), 0);
    }
    EXPECT_EQ(said(), "");
    EXPECT_STREQ(CAPTURE_event_name(9), "Mic ON");
    EXPECT_STREQ(CAPTURE_event_name(11), "**UNKNOWN EVENT**");
}

// Files that are not whole capture files: each is read no further than its
// records allow, and what is wrong is said with the offset of the record.
TEST_F(CaptureFiles, MalformedAndTruncatedFiles)
{
    // Both records take 10 bytes, so a third one starts at offset 20 and whole ends at 30. The
    // offsets expected in the messages below come from these sizes and count uncompressed bytes.
    const std::string good = event_rec(5, 3) + pos_rec(7, "hi");
    const std::string whole = good + event_rec(1, 4);
    const std::string gz = gzip_of(whole);
    std::string corrupt = gz;
    // The gzip header takes the first 10 bytes, so this damage falls behind it and the file still
    // opens as gzip.
    corrupt[14] ^= 0x55;
    corrupt[20] ^= 0x55;
    // With compress false the bytes go into the file as they are, either plain records or a stream
    // already made by gzip_of. A gzip trailer is 8 bytes: cutting 8 leaves all three records
    // readable, while cutting 12 also takes 4 bytes of compressed data and with them the last
    // record.
    struct Case {
        const char *what;
        std::string bytes;
        bool compress;
        std::vector<CAPTURE_STATUS> statuses;
        std::vector<std::string> messages;
    } cases[] = {
        {"empty file", "", true, {CAPTURE_END}, {}},
        {"plain records, not compressed", good, false, {CAPTURE_OK, CAPTURE_OK, CAPTURE_END}, {}},
        {"first record of kind 7",
         u32(0) + u16(7) + "xxxx",
         true,
         {CAPTURE_BAD},
         {"Unrecognized packet type: \"7\". File is probably not in zvethdump format.", "refused at offset 0."}},
        {"POS length above 4096",
         good + u32(0) + u16(CAPTURE_KIND_POS) + u16(4097) + std::string(5000, 'y'),
         true,
         {CAPTURE_OK, CAPTURE_OK, CAPTURE_BAD},
         {"packet size 4097 exceeds buffer size 4096. File is probably not in zvethdump format.",
          "refused at offset 20."}},
        {"POS length 65535", u32(0) + u16(CAPTURE_KIND_POS) + u16(65535), true, {CAPTURE_BAD}, {"packet size 65535"}},
        {"POS data shorter than its length",
         good + u32(0) + u16(CAPTURE_KIND_POS) + u16(100) + "short",
         true,
         {CAPTURE_OK, CAPTURE_OK, CAPTURE_BAD},
         {"unexpected EOF encountered.", "refused at offset 20."}},
        {"event without its code", u32(0) + u16(CAPTURE_KIND_EVENT) + "\x01", true, {CAPTURE_BAD}, {"unexpected EOF"}},
        {"header cut after a whole record",
         good + "\x01\x02\x03",
         true,
         {CAPTURE_OK, CAPTURE_OK, CAPTURE_BAD},
         {"unexpected EOF encountered.", "refused at offset 20."}},
        {"event codes 11 and 0 are skipped, the next record plays",
         event_rec(0, 11) + event_rec(0, 0) + good,
         true,
         {CAPTURE_SKIPPED, CAPTURE_SKIPPED, CAPTURE_OK, CAPTURE_OK, CAPTURE_END},
         {"Unrecognized event flags: \"0x000b\". File is probably not in zvethdump format.",
          "Unrecognized event flags: \"0x0000\""}},
        {"gzip stream cut short inside its last record",
         gz.substr(0, gz.size() - 12),
         false,
         {CAPTURE_OK, CAPTURE_OK, CAPTURE_CUT_SHORT},
         {"was cut short at offset 20: read up to its last whole record."}},
        {"gzip stream without its trailer",
         gz.substr(0, gz.size() - 8),
         false,
         {CAPTURE_OK, CAPTURE_OK, CAPTURE_OK, CAPTURE_CUT_SHORT},
         {"was cut short at offset 30"}},
        {"corrupt compressed data", corrupt, false, {CAPTURE_READ_ERROR}, {"gzread() failed: "}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Messages pile up over the cases, so the length before this case marks where its own text
        // begins.
        std::string before = said();
        std::string path = file("case" + std::to_string(n++), c.compress ? gzip_of(c.bytes) : c.bytes);
        auto statuses = read_all(path);
        if (c.statuses.back() == CAPTURE_READ_ERROR) {
            // Where zlib notices the damage depends on the data: what came
            // before it is read, then the file ends with the error.
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.back(), CAPTURE_READ_ERROR);
        } else {
            EXPECT_EQ(statuses, c.statuses);
        }
        std::string now = said().substr(before.size());
        // Only parts of the messages are compared, which leaves the wording around them free to
        // change.
        for (const std::string &m : c.messages)
            EXPECT_NE(now.find(m), std::string::npos) << now;
        if (c.messages.empty()) {
            // A case that lists no messages must be read in silence, including the empty file and
            // the uncompressed one.
            EXPECT_EQ(now, "");
        } else if (c.statuses.back() == CAPTURE_BAD || c.statuses.back() == CAPTURE_CUT_SHORT) {
            // Read errors and skipped event codes are not held to this; only a refused or
            // cut-short file must be named.
            EXPECT_NE(now.find(path), std::string::npos) << "messages name the file: " << now;
        }
    }
}

// A writer that dies leaves a gzip stream without its end; every record
// synced before the cut is read back whole, and nothing after it is
// invented.
TEST_F(CaptureFiles, EveryCutOfACrashedCaptureReadsItsWholeRecords)
{
    std::string path = dir + "/crash.gz";
    CAPTURE_WRITER w;
    ASSERT_EQ(CAPTURE_create(&w, path.c_str()), 0);
    std::vector<CAPTURE_RECORD> written(12);
    std::vector<off_t> synced; // file size once record i was synced
    for (size_t i = 0; i < written.size(); i++) {
        // Sizes grow from 1 byte to 408 and each record has its own letter, so a mixed-up or
        // shifted record shows in the comparison.
        std::string data(1 + i * 37, char('a' + i));
        // Records 1, 4, 7 and 10 are events with codes 2, 5, 8 and 1. The formula stays within 1
        // to 10, since other codes would come back as skipped and be missing from got.
        if (i % 3 == 1)
            CAPTURE_set_event(&written[i], uint32_t(i * 100), uint32_t(1 + i % 10));
        else
            CAPTURE_set_pos(&written[i], uint32_t(i * 100), data.data(), data.size());
        ASSERT_EQ(CAPTURE_write(&w, &written[i]), 0);
        // The sync has to come before stat(): it brings the record into the file, and the size
        // then marks a point from which the record must be recoverable.
        ASSERT_EQ(CAPTURE_sync(&w), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        synced.push_back(st.st_size);
    }
    std::string crashed = TESTFILE_read(path); // as a crash would leave it
    // Nothing may have reached the file after the last sync, or the sizes in synced would not
    // describe these bytes.
    ASSERT_EQ(crashed.size(), size_t(synced.back()));
    // Called only after the bytes were copied, because finishing completes the stream on disk and
    // the copy has to stay without its end.
    CAPTURE_finish(&w);

    // A gzip header is at least 10 bytes long, so the first cut holds no record data at all.
    for (size_t cut = 10; cut <= crashed.size(); cut++) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<CAPTURE_RECORD> got;
        auto statuses = read_all(file("cut", crashed.substr(0, cut)), &got);
        // This holds for the full length too, since the copy was taken before the stream was
        // finished.
        EXPECT_EQ(statuses.back(), CAPTURE_CUT_SHORT);
        size_t whole = 0;
        // The sizes in synced never shrink, so counting stops at the first record whose sync lies
        // beyond the cut. If records 0 to 2 were synced by the cut and record 3 was not, whole is
        // 3.
        while (whole < synced.size() && synced[whole] <= off_t(cut))
            whole++;
        // At least, not exactly: a record's data can be decompressed before the last bytes of its
        // sync are there.
        EXPECT_GE(got.size(), whole);
        // Stops the test here if there are too many records, as the loop below uses the same index
        // into written.
        ASSERT_LE(got.size(), written.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].delay, written[i].delay);
            EXPECT_EQ(got[i].code, written[i].code);
            ASSERT_EQ(got[i].length, written[i].length);
            EXPECT_EQ(std::memcmp(got[i].data, written[i].data, got[i].length), 0);
        }
    }
}

// Returns what print wrote to the stream it is given. The stream is closed before the buffer is
// copied, because only then are buf and n final.
std::string printed(const std::function<void(FILE *)> &print)
{
    char *buf = nullptr;
    size_t n = 0;
    FILE *f = open_memstream(&buf, &n);
    print(f);
    std::fclose(f);
    std::string s(buf, n);
    std::free(buf);
    return s;
}

TEST(TextDump, PlainAndEventLines)
{
    const uint8_t abc[] = {'A', 'B', 'C', '\r'};
    EXPECT_EQ(printed([&](FILE *f) { TEXTDUMP_pos(f, 0, abc, 4); }), "0.000 'ABC<0x0d>'\n");
    EXPECT_EQ(printed([&](FILE *f) { TEXTDUMP_event(f, 1500, 1); }), "1.500 Event: Loop#1 ON\n");
    // Times stay in seconds however long they get: 3723004 ms is not split into hours and minutes.
    EXPECT_EQ(printed([&](FILE *f) { TEXTDUMP_event(f, 3723004, 10); }), "3723.004 Event: Mic OFF\n");
    // An unknown code still gets its line, with a placeholder for the name.
    EXPECT_EQ(printed([&](FILE *f) { TEXTDUMP_event(f, 7, 12); }), "0.007 Event: **UNKNOWN EVENT**\n");
}

TEST(TextDump, TexasDigitalView)
{
    struct Case {
        const char *what;
        // A hex escape swallows every hex digit after it, so "\x02A" would be the single byte
        // 0x2A. That is why some literals below are split after the escape.
        std::vector<std::string> blocks; // one block per 1 s
        std::string out;
    } cases[] = {
        {"one command with a newline",
         {"\x02"
          "A\nB\x03"},
         "0.000 POS cmd: \"A\n\t\t\tB\"\n"},
        {"a command spanning blocks keeps its start time", {"\x01xy", "\x7fz\x04"}, "0.000 POS cmd: \"xy<0x7f>z\"\n"},
        {"bytes outside a command are skipped",
         {"q\x05\x02"
          "a\x03"},
         "0.000 Warning: skipping character 'q'\n0.000 Warning: skipping character 0x05\n0.000 POS cmd: \"a\"\n"},
        {"3 and 4 end a command without starting one",
         {"\x03zz"},
         "0.000 Warning: skipping character 'z'\n0.000 Warning: skipping character 'z'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TEXTDUMP_TEXAS t;
        // The state carries an unfinished command from block to block, so each case has to start
        // from a reset one.
        TEXTDUMP_texas_reset(&t);
        std::string out = printed([&](FILE *f) {
            uint64_t ms = 0;
            for (const std::string &b : c.blocks) {
                TEXTDUMP_texas(f, stderr, &t, ms, reinterpret_cast<const uint8_t *>(b.data()), b.size());
                // In the second case the command starts at 0 ms and ends in the block at 1000 ms;
                // the expected 0.000 shows that the start time is printed.
                ms += 1000;
            }
        });
        EXPECT_EQ(out, c.out);
    }

    // A command that would outgrow the buffer: the rest of its block is
    // ignored with a message, the buffer never overflows.
    TEXTDUMP_TEXAS t;
    TEXTDUMP_texas_reset(&t);
    std::string block = "\x02" + std::string(5000, '\x19') + "\x03";
    // The outer call collects the messages and the inner one the dump, so that each can be checked
    // by itself.
    std::string messages = printed([&](FILE *m) {
        std::string out = printed([&](FILE *f) {
            TEXTDUMP_texas(f, m, &t, 0, reinterpret_cast<const uint8_t *>(block.data()), block.size());
        });
        // The closing 0x03 is in the same block and is ignored with the rest, so no command is
        // printed.
        EXPECT_EQ(out, "");
        EXPECT_LE(t.length, TEXTDUMP_COMMAND_MAX - 1);
    });
    EXPECT_NE(messages.find("buffer overflow."), std::string::npos);
}

TEST(EthdumpOptions, ValuesOfTheirForm)
{
    // Signs are dropped, so "-1.5,-2" means 1500 to 2000 ms. Halves round up: 1.0005 s is 1000.5
    // ms and becomes 1001. An end of 0, or text after the comma that is no number, leaves the
    // window open, while "1,inf" is refused because infinity does parse as a number.
    struct Window {
        const char *arg;
        int rc;
        uint64_t begin, end;
        bool open;
    } windows[] = {
        {"60,120", 0, 60000, 120000, false},
        {"60", 0, 60000, 0, true},
        {"60,0", 0, 60000, 0, true},
        {"-1.5,-2", 0, 1500, 2000, false},
        {"1.0005", 0, 1001, 0, true},
        {"60,x", 0, 60000, 0, true},
        {"abc", -1, 0, 0, false},
        {"nan", -1, 0, 0, false},
        {"1,inf", -1, 0, 0, false},
        {"", -1, 0, 0, false},
    };
    for (const Window &c : windows) {
        SCOPED_TRACE(c.arg);
        ETHDUMP_WINDOW w = {};
        ASSERT_EQ(ETHDUMP_parse_window(c.arg, &w), c.rc);
        // The window is compared only on success: for "1,inf" the begin is already stored when the
        // end is refused.
        if (c.rc == 0) {
            EXPECT_EQ(w.begin_ms, c.begin);
            EXPECT_EQ(w.end_ms, c.end);
            EXPECT_EQ(w.open_end, c.open);
        }
    }
    uint64_t ms = 0;
    EXPECT_EQ(ETHDUMP_parse_seconds("2", &ms), 0);
    EXPECT_EQ(ms, 2000u);
    EXPECT_EQ(ETHDUMP_parse_seconds("-0.25", &ms), 0);
    EXPECT_EQ(ms, 250u);
    EXPECT_EQ(ETHDUMP_parse_seconds("x", &ms), -1);
    // This parses as a number but lies far above SECONDS_MAX, which keeps the conversion to whole
    // milliseconds in range.
    EXPECT_EQ(ETHDUMP_parse_seconds("1e300", &ms), -1);

    // The doubled backslashes pass an escape on as typed text: the parser gets \005 as four
    // characters and decodes them to one byte. The answer ends at the first white space, so "ok
    // more" gives "ok". The last three cases lack the part before the comma, the answer, or the
    // comma itself.
    struct Answer {
        const char *arg;
        int rc;
        uint8_t enq;
        std::string ack;
    } answers[] = {
        {"\\005,\\006", 0, 5, "\x06"},
        {"a,bc", 0, 'a', "bc"},
        {"\\x,ok more", 0, 'x', "ok"},
        {",x", -1, 0, ""},
        {"x,", -1, 0, ""},
        {"x", -1, 0, ""},
    };
    for (const Answer &c : answers) {
        SCOPED_TRACE(c.arg);
        ETHDUMP_OPTIONS o;
        ASSERT_EQ(ETHDUMP_parse_answer(c.arg, &o), c.rc);
        // A refused argument leaves enq and ack unset by the parser, so they are not looked at.
        if (c.rc == 0) {
            EXPECT_EQ(o.enq, c.enq);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(o.ack), o.ack_length), c.ack);
        }
    }
    ETHDUMP_OPTIONS o;
    std::string long_ack = "x," + std::string(150, 'k');
    ASSERT_EQ(ETHDUMP_parse_answer(long_ack.c_str(), &o), 0);
    // An answer that is too long is cut to ETHDUMP_ACK_MAX bytes and still accepted, not refused.
    EXPECT_EQ(o.ack_length, ETHDUMP_ACK_MAX);
}

} // namespace
