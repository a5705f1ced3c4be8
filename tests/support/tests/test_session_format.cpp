// The session file format: the byte notation, records, and the errors a
// bad file gets (with its file and line).
#include "support/session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SessionBytes, NotationReadsToBytes)
{
    // The expected bytes are a std::string because some contain zero bytes; those cases give their
    // length, as a plain literal would stop at the first zero. A repeat applies only to the item
    // just before it: "A"*3 "B" gives AAAB. Inside quotes, <no> and <1A> stay plain text, and \<
    // keeps even <STX> from being read as a control byte.
    struct Case {
        const char *spec;
        std::string bytes;
    } cases[] = {
        {"\"<STX>~AT<ETX>\"", "\x02~AT\x03"},
        {"<STX> \"W01\" <ETX>", "\x02W01\x03"},
        {"\"a\\\\b\\\"c\\n\\r\\t\"", "a\\b\"c\n\r\t"},
        {"\"\\x41\\x7e\\0z\"", std::string("A~\0z", 4)},
        {"02 7e 4154 03", "\x02~AT\x03"},
        {"\"A\"*3 \"B\"", "AAAB"},
        {"\"ab\"*2 00*2", std::string("abab\0\0", 6)},
        {"\"\\<STX>\"", "<STX>"},
        {"\"<no> a<b <1A>\"", "<no> a<b <1A>"},
        {"\"<NUL><DEL><US>\"", std::string("\0\x7f\x1f", 3)},
        {"\"\"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        std::string out, err;
        // An assertion, since the bytes in out mean something only after a successful parse.
        ASSERT_EQ(SESSION_parse_bytes(c.spec, &out, &err), 0) << err;
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(SessionBytes, MalformedNotationIsRefusedWithItsReason)
{
    // Each reason is looked for as a part of the message, so the wording around it may vary. A
    // lone 0 is half a byte, a repeat must be at least 1 and needs an item before it, and a
    // misspelt control name such as <SXT> is an error even inside quotes, where it could have
    // passed for text.
    struct Case {
        const char *spec, *reason;
    } cases[] = {
        {"\"\\q\"", "malformed escape \\q"},
        {"\"\\x4\"", "malformed escape \\x4"},
        {"\"ab\\", "malformed escape"},
        {"\"<SXT>\"", "unknown control name <SXT>"},
        {"<FOO>", "unknown control name <FOO>"},
        {"\"abc", "closing quote"},
        {"0", "bad hex bytes"},
        {"7g", "bad hex bytes"},
        {"\"A\"*0", "repeat"},
        {"*3", "repeat"},
        {"zz", "unexpected 'z'"},
        {"< x", "unexpected '<'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        std::string out, err;
        EXPECT_EQ(SESSION_parse_bytes(c.spec, &out, &err), -1);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

TEST(SessionBytes, BytesWrittenBackReadTheSame)
{
    std::string all;
    // An int counts here because an 8-bit counter could never reach 256 and end the loop.
    for (int b = 0; b < 256; b++)
        all += char(b);
    // Besides all byte values: a long run, text that looks like a control name followed by a quote
    // and a backslash, and no bytes at all.
    for (const std::string &bytes : {all, std::string(1100, 'A') + "\x03", std::string("<STX>\"\\"), std::string()}) {
        std::string text = SESSION_bytes_text(bytes), back, err;
        ASSERT_EQ(SESSION_parse_bytes(text, &back, &err), 0) << text << ": " << err;
        EXPECT_EQ(back, bytes) << text;
    }
    // A run of equal bytes is written as one item with a count: 26 bytes become a quoted start, a
    // space times 20 and the <ETX>.
    EXPECT_EQ(SESSION_bytes_text("\x02W01" + std::string(20, ' ') + "\x03"), "\"<STX>W01\" \" \"*20 \"<ETX>\"");
}

// A COD frame's header and data.
struct Cod {
    ZV_HDR h;
    std::string data;
    Cod(int kind, int order, int item, int qty, int price, const char *text, int flags = 0, const char *tag = nullptr)
    {
        // Starts from zeros, so the fields not set below are 0 in the frame, which is what a
        // record line that leaves a number out expects.
        ZV_COD c = {};
        c.type = kind;
        c.order_no = order;
        c.item_id = item;
        c.qty = qty;
        c.price = price;
        // Text too long for the field is cut and still ends in a zero byte.
        snprintf(c.mnemonic, sizeof c.mnemonic, "%s", text);
        uint8_t b[ZV_COD_SIZE];
        zvwire_cod_encode(&c, b);
        // The encoded record is binary and may hold zero bytes, so it is copied by its length.
        data.assign(reinterpret_cast<char *>(b), sizeof b);
        zvwire_hdr_set(&h, ZV_MSG_COD, ZV_ID_RPORT, flags, int32_t(sizeof b), tag);
    }
};

// Reads one record line by wrapping it in the smallest session that parses, as a file without a
// program line is refused.
SESSION_RECORD record(const std::string &line)
{
    SESSION s;
    std::string err;
    // Not an ASSERT, which cannot be used in a function that returns a value. A failed parse is
    // reported here, and the return below copes with there being no step.
    EXPECT_EQ(SESSION_parse("program zvpan90\n" + line + "\n", "t.session", &s, &err), 0) << err;
    return s.steps.empty() ? SESSION_RECORD{} : s.steps[0].record;
}

TEST(SessionRecords, EveryWrittenFieldIsCheckedNumbersLeftOutAreZero)
{
    Cod fries(ZV_COD_ORDER_ITEM, 1, 1, 2, 198, "FRIES");
    // The frame is of type 1 with id 8, flags 0 and no tag, so the lines that ask for flags 1, a
    // tag or id 4 must fail. A frame line that names only the type leaves the rest of the frame
    // open.
    struct Case {
        const char *line;
        bool matches;
    } cases[] = {
        {"cod ITEM o1 i1 q2 p198 \"FRIES\"", true},
        {"cod 1 o1 i1 q2 p198", true}, // kind by number; text not written: not checked
        {"cod ITEM o1 i1 q2 p199 \"FRIES\"", false},
        {"cod ITEM o1 i1 q2 \"FRIES\"", false}, // price left out: must be 0
        {"cod ITEM o1 i1 q2 p198 \"FRIEZ\"", false},
        {"cod ITEM o1 i1 q2 p198 \"FRIES\" flags 1", false},
        {"cod ITEM o1 i1 q2 p198 tag \"x\"", false},
        {"cod CONDIMENT o1 i1 q2 p198", false},
        {"frame 1", true},
        {"frame 1 id 8 flags 0", true},
        {"frame 1 id 4", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SESSION_record_matches(record(c.line), fries.h, fries.data), c.matches);
    }
    // Here the flags and tag are written and present, and the empty text is written too, so the
    // record's text must be empty.
    Cod tagged(ZV_COD_ORDER_TOTAL, 3, 0, 0, 464, "", 1, "xorder");
    EXPECT_TRUE(SESSION_record_matches(record("cod TOTAL o3 p464 \"\" flags 1 tag \"xorder\""), tagged.h, tagged.data));
}

// Turns a frame into the line that describes it and reads that line back as an expectation, which
// must match the same frame. This keeps the writer and the parser in step: a change to the
// notation in one of them alone shows here.
TEST(SessionRecords, AFrameGotReadsBackAsItsOwnExpectation)
{
    // The awkward cases are a negative price, a # within the text, which outside quotes would
    // start a comment, flags with a tag, and kind 77 with all else zero or empty.
    for (const Cod &c : {Cod(ZV_COD_ORDER_DISCOUNT, 12, 3, 1, -150, "COUPON #2"),
                         Cod(ZV_COD_CLEAR_ORDER, 1, 0, 0, 0, "--unknown--", 4, "zvpan90"), Cod(77, 0, 0, 0, 0, "")}) {
        std::string line = SESSION_frame_line(c.h, c.data);
        SCOPED_TRACE(line);
        EXPECT_TRUE(SESSION_record_matches(record(line), c.h, c.data));
    }
    Cod d(ZV_COD_ORDER_DISCOUNT, 12, 3, 1, -150, "COUPON");
    // Flags of 0 and a missing tag are left out of the line; the minus sign stays with the price.
    EXPECT_EQ(SESSION_frame_line(d.h, d.data), "cod DISCOUNT o12 i3 q1 p-150 \"COUPON\"");
    ZV_HDR h;
    zvwire_hdr_set(&h, 12, ZV_ID_RPORT, 0, 3, "peer");
    // The < in the data is written as \< so that it cannot be read back as the start of a control
    // name.
    EXPECT_EQ(SESSION_frame_line(h, "a<b"), "frame 12 id 8 tag \"peer\" data \"a\\<b\"");
}

TEST(SessionFile, BadLinesFailWithTheirFileAndLine)
{
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"program zvpan90\n\npso \"x\"\n", "s.session:3: unknown step 'pso'"},
        {"program zvpan90\npos \"<STX>\\q\"\n", "s.session:2: malformed escape \\q"},
        {"program zvpan90\n# a comment\nreply \"<SXT>\"\n", "s.session:3: unknown control name <SXT>"},
        {"program zvpan90\ncod ITEMS o1\n", "s.session:2: unknown record kind 'ITEMS'"},
        {"program zvpan90\ncod ITEM x1\n", "s.session:2: unknown record field 'x1'"},
        {"program zvpan90\npos \"a\"\nconf consolidate = no\n", "s.session:3: 'conf' belongs before the first step"},
        {"# nothing\npos \"a\"\n", "s.session:1: no program line"},
        {"program zvpan90\nbench-begin\npos \"a\"\n", "s.session:4: bench-begin without bench-end"},
        {"program zvpan90\nbench-end\n", "s.session:2: bench-end without bench-begin"},
        {"hub off\nprogram zvpan90\nend\npos \"a\"\n", "s.session:4: this step needs the hub"},
        {"program zvpan90\nnothing else\n", "s.session:2: unknown step 'nothing else'"},
        {"program zvpan90\nexit 300\n", "s.session:2: exit needs a status"},
        {"program zvpan90\nsignal WINCHY\n", "s.session:2: unknown signal 'WINCHY'"},
        {"program zvpan90\npos \"open\n", "s.session:2: text without its closing quote"},
        {"program zvpan90\nroad serial\n", "s.session:2: unknown road 'serial'"},
        {"program zvpan90\npause soon\n", "s.session:2: pause needs a time"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new session for each case, so that nothing read before a bad line carries over to the
        // next case.
        SESSION s;
        std::string err;
        EXPECT_EQ(SESSION_parse(c.text, "s.session", &s, &err), -1);
        // The file name in the message is the one handed to SESSION_parse, which gets the text
        // itself and needs no such file.
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(SessionFile, HeaderAndStepsAreReadAsWritten)
{
    const char *text = "# a session\n"
                       "program zvserial -d \"a b\" ${pty}  # its line\n"
                       "conf cod_com_port = ${pty}\n"
                       "conf \"key = \\\"x#y\\\"\"\n"
                       "road pty 19200 7E1\n"
                       "registers none\n"
                       "timeout 2500\n"
                       "pos \"<STX>#1<ETX>\"  # a '#' inside quotes is a byte\n"
                       "line 19200 7E1 raw\n"
                       "file /tmp/zvx \"ImOk\" mode 0600\n"
                       "end\n"
                       "exit 2\n";
    SESSION s;
    std::string err;
    ASSERT_EQ(SESSION_parse(text, "dir/s.session", &s, &err), 0) << err;
    // Quotes keep "a b" one argument, the comment is dropped, and ${pty} stays as written: parsing
    // does not expand names, SESSION_expand does.
    EXPECT_EQ(s.argv, (std::vector<std::string>{"zvserial", "-d", "a b", "${pty}"}));
    EXPECT_EQ(s.program_line, 2);
    // Without quotes the setting is taken as it stands; with them, the # and the escaped quotes
    // become part of it.
    EXPECT_EQ(s.conf, (std::vector<std::string>{"cod_com_port = ${pty}", "key = \"x#y\""}));
    EXPECT_EQ(s.road, SESSION_ROAD_PTY);
    EXPECT_EQ(s.pty_settings, "19200 7E1");
    // The word none is stored as an empty name.
    EXPECT_EQ(s.registers, "");
    EXPECT_EQ(s.timeout_ms, 2500);
    // The directory comes from the path given with the text.
    EXPECT_EQ(s.dir, "dir");
    // Five steps: pos, line, file, end and exit. The conf, road, registers and timeout lines go
    // into the session's own fields instead.
    ASSERT_EQ(s.steps.size(), 5u);
    EXPECT_EQ(s.steps[0].bytes, "\x02#1\x03");
    // A step keeps its line in the file, with the comment and the header lines counted, and not
    // its place among the steps.
    EXPECT_EQ(s.steps[0].line, 8);
    EXPECT_EQ(s.steps[1].settings, "19200 7E1 raw");
    EXPECT_EQ(s.steps[2].path, "/tmp/zvx");
    EXPECT_EQ(s.steps[2].bytes, "ImOk");
    // The mode is read as octal, so 0600 in the file equals the octal constant here.
    EXPECT_EQ(s.steps[2].number, 0600);
    // The end step has no operation of its own; it is stored as a signal step.
    EXPECT_EQ(s.steps[3].op, SESSION_SIGNAL);
    EXPECT_EQ(s.steps[4].number, 2);

    // The same session object is parsed into again: registers was empty from the first text and
    // must now take its default, the program's name without its directory.
    ASSERT_EQ(SESSION_parse("program /opt/zvpan90\n", "s.session", &s, &err), 0);
    EXPECT_EQ(s.registers, "zvpan90"); // the program's own name by default
}

TEST(SessionFile, NamesExpand)
{
    std::string out, err;
    ASSERT_EQ(SESSION_expand("${dir}/x ${pty}", {{"dir", "/tmp/d"}, {"pty", "/dev/pts/3"}}, &out, &err), 0);
    EXPECT_EQ(out, "/tmp/d/x /dev/pts/3");
    // A name that is not in the table is an error that names it, and is not left in the text or
    // replaced by nothing.
    EXPECT_EQ(SESSION_expand("${pty}", {{"dir", "/tmp/d"}}, &out, &err), -1);
    EXPECT_NE(err.find("unknown name ${pty}"), std::string::npos);
    // A ${ without its closing brace is refused as well.
    EXPECT_EQ(SESSION_expand("${dir", {}, &out, &err), -1);
}

} // namespace
