// The zvxlator program as a real process in a private namespace: its start-up
// texts and exit statuses, and POS bytes in / COD frames out through a test
// hub listening on the hub's port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/zvmsg.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/testfile.h"
#include "xlator/tests/cod_capture.h"
#include "xlator/tests/native_session.h"

namespace {

// Runs the zvxlator binary as a child process and judges it from outside, by its texts, exit
// statuses and the frames it sends. run() takes a command line to its end, for the start-up tests,
// which need the hub's port to be free. HubSession plays the hub on port 10162: it listens, starts
// the program, reads its registration and then trades POS bytes for COD frames, and stop() closes
// the listener again. Configuration and links sit under fixed names in /tmp that several tests
// share.
const std::string XLATOR = ZV_BINARY_DIR "/bin/zvxlator";

// In these tests status 0 is a normal end, 1 a start-up failure, and 2 a usage error or a failed
// hub connection.
struct ProgramRun {
    int status;
    std::string output; // standard output and error together
};

// Runs a shell command line (for its environment settings and links).
ProgramRun run(const std::string &command)
{
    ProgramRun r;
    // exec puts the program in the shell's place, so the status is its own. Callers that set a
    // variable go through env, because exec would take NAME=value for the command to run.
    r.status = CHILD_run({"/bin/sh", "-c", "exec " + command}, &r.output, 20000, {.merge_stderr = true});
    return r;
}

// Returns the path so that a caller can write the file and name it in one expression.
std::string write_file(const std::string &path, const std::string &text)
{
    TESTFILE_write(path, text);
    return path;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(ZvxlatorStart, VersionAndUsage)
{
    ProgramRun v = run(XLATOR + " -v");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.output, "zvxlator version 2012-10-01_17:51:44\n");
    EXPECT_EQ(run(XLATOR + " -x -v").status, 0); // -v ends it as soon as it is seen

    // An unknown letter, an option without its value, and an unknown option among good ones all
    // end the same way, with status 2.
    for (const char *bad : {" -x", " -p", " -d -q -p zv"}) {
        SCOPED_TRACE(bad);
        ProgramRun u = run(XLATOR + bad);
        EXPECT_EQ(u.status, 2);
        // The text stops at the dash because the letter differs from row to row; the check after
        // the loop covers -p in full.
        EXPECT_TRUE(contains(u.output, "Unrecognized option: -")) << u.output;
        // The usage text repeats the path the program was started with.
        EXPECT_TRUE(contains(u.output, " Usage:\n " + XLATOR + " [-dvl] [-c conffile]")) << u.output;
        EXPECT_TRUE(contains(u.output, " \t-v\t\tdisplay verson\n")) << u.output;
    }
    EXPECT_TRUE(contains(run(XLATOR + " -p").output, "Unrecognized option: -p\n"));
}

TEST(ZvxlatorStart, ListsIdentifiersAndPosSystemsSorted)
{
    // The unknown POS name does no harm here: -l prints its lists and ends with 0 before the name
    // is looked up.
    ProgramRun l = run(XLATOR + " -l -p nosuch");
    EXPECT_EQ(l.status, 0);
    // Compared as a whole, tabs included, so a new identifier or POS system needs its line here at
    // its sorted place.
    EXPECT_EQ(l.output, "Identifiers:\n"
                        "\taloha_verdano\t\t(Verdano Aloha output)\n"
                        "\tbrindleys\t\t(Brindley's Xpient output)\n"
                        "\tbrindleys_nec2\t\t(Brindleys NEC2 output)\n"
                        "\tdelphi\t\t\t(Frostmere delphi output)\n"
                        "\tharwick\t\t\t(Harwick Everbrite output)\n"
                        "\tostrel\t\t\t(Ostrel Aloha output)\n"
                        "\tqhb\t\t\t(QHB NEC output)\n"
                        "\tquillby\t\t\t(Quillby Aloha output)\n"
                        "\ttxdig\t\t\t(Corvane, Hadleigh's displayed on a Texas Digital display)\n"
                        "\tvelmora\t\t\t(Velmora Aloha output)\n"
                        "\tverdano\t\t\t(Verdano Panasonic 7800 output)\n"
                        "POS systems:\n"
                        "\taloha530\t\t(Aloha 5.30 for Ostrel)\n"
                        "\tfocus\t\t\t(focus POS [uses no identifier])\n"
                        "\tnec\t\t\t(NEC with qhb_ident. Equivalent of: -i qhb -p nec)\n"
                        "\tnec2\t\t\t(NEC2 for Brindleys. Equivalent of: -i brindleys_nec2 -p nec2)\n"
                        "\toldRadiant_txdig\t(Texas Digital output on an older Radiant POS)\n"
                        "\tpan78\t\t\t(Panasonic 7800)\n"
                        "\tpcpos3\t\t\t(Everbrite output on PcPos3 POS)\n"
                        "\tpixelpoint\t\t(Frostmere Pixelpoint POS)\n"
                        "\tradiant_txdig\t\t(Texas Digital output on current Radiant POS)\n"
                        "\txpient\t\t\t(Xpient for Brindley's)\n"
                        "\txpient_expl\t\t(Xpient->Delphi for Hollin [uses non identifier])\n"
                        "\txpient_xml\t\t(Xpient for Ombrelle [uses no identifier])\n"
                        "\tzv\t\t\t(Zentrova native protocol [uses non identifier])\n"
                        "\tzvpan78dsc\t\t(Legacy entry for Verdano. Equivalent of: -i verdano -p pan78)\n"
                        "\tzvpcpos3ev\t\t(Legacy entry for Harwick. Equivalent of: -i harwick -p pcpos3)\n"
                        "\tzvrad_rpos_ser\t\t(Legacy entry for Hadleigh's. Equivalent of: -i txdig -p radiant_txdig)\n"
                        "\tzvradiant2008\t\t(Legacy entry for Corvane. Equivalent of: -i txdig -p oldRadiant_txdig)\n"
                        "\tzvtotaltouch\t\t(TotalTouch POS [uses no identifier])\n");
}

TEST(ZvxlatorStart, StartUpFailuresBeforeAnyConnection)
{
    // Nothing listens on the hub's port here: every case must end before connecting.
    mkdir("/tmp/bin", 0755);
    symlink(XLATOR.c_str(), "/tmp/bin/zvradiant2008");
    // The relative target is resolved from the link's own directory, so rad leads to zvradiant2008
    // and from there to the program.
    symlink("zvradiant2008", "/tmp/bin/rad");
    std::string cfg = write_file("/tmp/zv.conf", "consolidate = yes\n");
    struct {
        // The message only has to occur somewhere in the output. The row with just -d has no -p,
        // so the program's own file name is looked up as the POS system.
        std::string command, message;
    } cases[] = {
        {XLATOR + " -d -p nosuch", "No POS system found for \"nosuch\".\nTry 'zvxlator -l' to list POS systems.\n"},
        {XLATOR + " -d", "No POS system found for \"zvxlator\".\n"},
        {XLATOR + " -d -p zv -i nosuch",
         "No identifer found for \"nosuch\".\nTry 'zvxlator -l' to list available identifiers.\n"},
        {XLATOR + " -d -i nosuch -t", "No identifer found for \"nosuch\"."},
        {XLATOR + " -d -p oldRadiant_txdig", "pos_system \"oldRadiant_txdig\" must have an identifier specified.\n"
                                             "Try 'zvxlator -l' to list available identifiers.\n"},
        {XLATOR + " -d -p zv -c /tmp/none.conf", "CFG_DICT_create(\"/tmp/none.conf\") failed."},
        {XLATOR + " -d -p zv -c " + cfg + " -T /tmp/no/dir/tty", "fopen(): No such file or directory\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.command);
        ProgramRun r = run(c.command);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << r.output;
        // The absence of "connect()" shows that the failure came before any attempt to reach the
        // hub.
        EXPECT_FALSE(contains(r.output, "connect()")) << r.output;
    }
    ProgramRun t = run(XLATOR + " -d -i txdig -t"); // an identifier without a self-test
    EXPECT_EQ(t.status, 0) << t.output;
    ProgramRun nec2 = run(XLATOR + " -d -i brindleys_nec2 -t /tmp/none");
    EXPECT_EQ(nec2.status, 1) << nec2.output;
    EXPECT_TRUE(contains(nec2.output, " Testing is disabled for production build.\n")) << nec2.output;
    // A link to a link to zvxlator names the kind: the legacy screen kind starts.
    ProgramRun rad = run("env ZV_CONFIG_FILE=" + cfg + " /tmp/bin/rad -d");
    // Status 2 means start-up went through and only the hub connection failed, as nothing listens
    // on the port.
    EXPECT_EQ(rad.status, 2) << rad.output;
    // The name is that of the middle link, neither rad as typed nor zvxlator at the end of the
    // chain.
    EXPECT_TRUE(contains(rad.output, "Using POS system \"zvradiant2008\"")) << rad.output;
    ProgramRun c = run("env ZV_CONFIG_FILE=" + cfg + " " + XLATOR + " -d -p zv");
    EXPECT_EQ(c.status, 2) << c.output; // got as far as the hub link
    EXPECT_TRUE(contains(c.output, "using env ZV_CONFIG_FILE = /tmp/zv.conf\n")) << c.output;
    EXPECT_TRUE(contains(c.output, "connect() failed for \"127.0.0.1:10162\"")) << c.output;
}

// A test hub on the hub's framed port with zvxlator connected to it.
class HubSession {
public:
    // Starts program (zvxlator or a link to it) with the configuration text.
    void start(const std::string &conf, const std::vector<std::string> &argv)
    {
        // Listening has to come before the program starts, or its connection could be refused and
        // it would end with status 2.
        listen_fd_ = HUBTEST_listen_tcp(10162);
        // A failed ASSERT only returns from start(); the test itself goes on, so the other methods
        // must cope with a session that is half set up.
        ASSERT_GE(listen_fd_, 0);
        write_file("/tmp/zv.conf", conf);
        std::vector<std::string> args = argv;
        // The option goes in right behind the program name, so argv must hold at least that.
        args.insert(args.begin() + 1, {"-c", "/tmp/zv.conf"});
        ASSERT_EQ(CHILD_start(&proc_, args), 0);
        ASSERT_EQ(HUBTEST_peer_accept(&hub_, listen_fd_, 10000), 0);
        int on = 1;
        // Without this, Nagle's algorithm could hold back single bytes and send them together,
        // which would weaken the one-byte test.
        setsockopt(hub_.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string reg;
        // The registration is the first frame on the link and is taken here, so that read_cods
        // starts with the order records.
        ASSERT_EQ(HUBTEST_read_raw(&hub_, &reg, 10000), 0);
        ZV_HDR h;
        const uint8_t *data;
        ASSERT_EQ(zvwire_frame_decode((const uint8_t *)reg.data(), reg.size(), &h, &data), 0);
        // One byte more than the tag field, for the terminating zero.
        char tag[ZV_TAG_SIZE + 1];
        // Type, id, flags and tag in one text, for instance "6 8 4096 zv".
        registration = std::to_string(h.type) + " " + std::to_string(h.id) + " " + std::to_string(h.flags) + " " +
                       zvwire_tag_text(&h, tag);
    }
    // Closes the hub's end; the program's exit status.
    int stop()
    {
        // Closing comes first because the end of the link is what makes the program exit; waiting
        // before that would only run into the timeout.
        HUBTEST_peer_close(&hub_);
        int status = CHILD_wait(&proc_, 10000);
        if (listen_fd_ >= 0)
            close(listen_fd_);
        // The destructor calls stop() again after a test has done so, and -1 keeps the descriptor
        // from being closed twice.
        listen_fd_ = -1;
        return status;
    }
    ~HubSession() { stop(); }
    void send_bytes(const std::string &bytes)
    {
        // Catches a session whose start() gave up before the program connected.
        ASSERT_GE(hub_.fd, 0);
        ASSERT_EQ(HUBTEST_send(&hub_, bytes), 0);
    }
    std::vector<std::string> read_cods(size_t count)
    {
        std::vector<SentCod> got;
        std::string frame;
        // Ends early when a frame does not come within 10 seconds or the link fails, so the result
        // can be shorter than count. Anything after count frames stays unread.
        while (got.size() < count && HUBTEST_read_raw(&hub_, &frame, 10000) == 0)
            got.push_back(cod_from_frame((const uint8_t *)frame.data(), frame.size()));
        return cod_texts(got);
    }
    std::string registration;

private:
    int listen_fd_ = -1;
    CHILD proc_;
    HUBTEST_PEER hub_;
};

// A hub broadcast: day part, sleep or wake-up.
std::string broadcast(int type, int flags)
{
    ZV_HDR h;
    zvwire_hdr_set(&h, type, ZV_ID_TOD, flags, 0, nullptr);
    // A broadcast has no payload, so the frame is exactly the fixed overhead.
    uint8_t frame[ZV_FRAME_OVERHEAD];
    zvwire_frame_encode(&h, nullptr, frame, sizeof frame);
    // The length is given because the frame is binary and a zero byte would otherwise end the
    // string.
    return std::string((const char *)frame, sizeof frame);
}

TEST(ZvxlatorRun, SessionGivesTheOrderFramesAndEofEndsTheProgram)
{
    HubSession hub;
    hub.start("consolidate = no\n", {XLATOR, "-p", "zv"});
    EXPECT_EQ(hub.registration, "6 8 4096 zv");
    hub.send_bytes(SESSION);
    EXPECT_EQ(hub.read_cods(SESSION_RECORDS.size()), cod_texts(SESSION_RECORDS));
    // The program must take the loss of its hub link as a normal end.
    EXPECT_EQ(hub.stop(), 0);
}

TEST(ZvxlatorRun, BroadcastsAndOneByteWritesChangeNothing)
{
    HubSession hub;
    hub.start("consolidate = yes\n", {XLATOR, "-p", "zv"});
    // Broadcasts between messages and inside records.
    std::string mixed = broadcast(ZV_MSG_TOD, 2) + SESSION.substr(0, 10) + broadcast(ZV_MSG_SLEEP, 0) +
                        SESSION.substr(10, 30) + broadcast(ZV_MSG_WAKEUP, 0) + SESSION.substr(40);
    // Every byte is its own write, so the program can meet a broadcast frame in pieces, in the
    // middle of a POS record.
    for (char c : mixed)
        hub.send_bytes(std::string(1, c));
    EXPECT_EQ(hub.read_cods(SESSION_RECORDS.size()), cod_texts(SESSION_RECORDS));
}

TEST(ZvxlatorRun, ConsolidationFromTheConfiguration)
{
    const std::string order = msg({"OS:5"}) + msg({"OU:5:0:2.00", "OI:1:COLA:1.00", "OI:1:COLA:1.00"});
    struct {
        const char *conf;
        // Five records when the two equal COLA lines merge into one, six when they stay apart. An
        // empty configuration counts as on and an unknown value as off.
        size_t records; // start, clear, the item lines, tax, total
    } cases[] = {{"consolidate = yes\n", 5}, {"", 5}, {"consolidate = no\n", 6}, {"consolidate = maybe\n", 6}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.conf);
        HubSession hub;
        hub.start(c.conf, {XLATOR, "-p", "zv"});
        hub.send_bytes(order);
        std::vector<std::string> cods = hub.read_cods(c.records);
        // Must be an ASSERT, since back() on an empty list is undefined.
        ASSERT_EQ(cods.size(), c.records);
        // The total comes last, so this also checks the count: with one line more than expected,
        // the last record read would be the tax.
        EXPECT_TRUE(contains(cods.back(), "kind=3 order=5 flags=0 qty=0 price=200")) << cods.back();
    }
}

TEST(ZvxlatorRun, LinkNameIsTheKindAndTheRegisteredName)
{
    mkdir("/tmp/bin", 0755);
    symlink(XLATOR.c_str(), "/tmp/bin/zv");
    HubSession hub;
    // No -p is given, so both the kind and the registered name have to come from the link's file
    // name.
    hub.start("", {"/tmp/bin/zv"});
    EXPECT_EQ(hub.registration, "6 8 4096 zv");
    hub.send_bytes(msg({"OC:4"}));
    // A cancel works without a start before it, and one record is enough to show that the kind
    // chosen by the link reads POS input.
    EXPECT_EQ(hub.read_cods(1), cod_texts(std::vector<CodRow>{{ZV_COD_CANCEL_ORDER, 4, 0, 0, 0, "", "xorder:731"}}));
}

} // namespace
