// hubrelay as a real process between two hubs. The test's namespace holds
// the local hub; the remote site is a second network namespace joined to it
// by a veth pair (the remote hub at 10.1.2.3, this side at 10.1.2.1), so both
// hubs listen on their fixed port 10162 and hubrelay reaches the remote one
// as a peer on another host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/zvwire.h"
#include "support/hubsys.h"
#include "support/nsmain.h"
#include "support/proctext.h"

namespace {

const char REMOTE_ADDR[] = "10.1.2.3";

// A program started with its standard output and error in files.
struct Proc {
    pid_t pid = -1;
    std::string out, err;
    Proc(const std::vector<std::string> &argv, const std::string &dir) : out(dir + "/out"), err(dir + "/err")
    {
        pid = PROCTEXT_spawn(argv, out, err);
    }
    ~Proc()
    {
        if (pid > 0)
            PROCTEXT_stop(pid, SIGKILL, 5000);
    }
    std::string err_text() const { return hubsys::read_text(err); }
    bool logged(const std::string &what, int ms = 10000) const
    {
        return hubsys::eventually([&] { return err_text().find(what) != std::string::npos; }, ms);
    }
    bool running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string netns_of(pid_t pid)
{
    char buf[PATH_MAX] = "";
    std::string link = "/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/ns/net";
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

// The remote site's network namespace, held open by a sleeping process.
struct RemoteSite {
    pid_t holder = -1;
    int ns = -1, home = -1;
    std::string log;

    bool ip(const std::vector<std::string> &args, bool inside)
    {
        std::vector<std::string> argv;
        if (inside)
            argv = {"/usr/bin/nsenter", "-t", std::to_string(holder), "-n"};
        argv.push_back("/usr/sbin/ip");
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out, err;
        int rc = PROCTEXT_run(argv, "", &out, &err, 10000);
        log += err;
        return rc == 0;
    }
    bool open(const std::string &dir)
    {
        holder = PROCTEXT_spawn({"/usr/bin/unshare", "-n", "/bin/sleep", "100000"}, dir + "/holder.out",
                                dir + "/holder.err");
        std::string mine = netns_of(0);
        if (holder < 0 || !hubsys::eventually([&] {
                std::string theirs = netns_of(holder);
                return !theirs.empty() && theirs != mine;
            }))
            return false;
        ns = ::open(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        return ns >= 0 && home >= 0 &&
               ip({"link", "add", "zvrelay0", "type", "veth", "peer", "name", "zvrelay1", "netns",
                   std::to_string(holder)},
                  false) &&
               ip({"addr", "add", "10.1.2.1/24", "dev", "zvrelay0"}, false) &&
               ip({"link", "set", "zvrelay0", "up"}, false) && ip({"link", "set", "lo", "up"}, true) &&
               ip({"addr", "add", "10.1.2.3/24", "dev", "zvrelay1"}, true) &&
               ip({"link", "set", "zvrelay1", "up"}, true);
    }
    ~RemoteSite()
    {
        if (holder > 0)
            PROCTEXT_stop(holder, SIGKILL, 5000);
        for (int fd : {ns, home})
            if (fd >= 0)
                close(fd);
    }
    // Runs f with this thread in the remote namespace: sockets it makes live there.
    template <typename F> auto in(F f)
    {
        setns(ns, CLONE_NEWNET);
        auto r = f();
        setns(home, CLONE_NEWNET);
        return r;
    }
    std::unique_ptr<hubsys::HubProcess> start_hub()
    {
        int fd = ns;
        auto hub = std::make_unique<hubsys::HubProcess>("", std::vector<std::string>{"-s", "/tmp/zvsoc.remote"},
                                                        [fd] { setns(fd, CLONE_NEWNET); });
        return hub;
    }
};

std::vector<uint8_t> cod_frame(int order_no, const char *tag)
{
    ZV_COD c = {};
    c.type = ZV_COD_ORDER_START;
    c.order_no = order_no;
    uint8_t data[ZV_COD_SIZE];
    zvwire_cod_encode(&c, data);
    return hubsys::frame(ZV_MSG_COD, ZV_ID_RPORT, 0, tag, data, sizeof data);
}

std::vector<uint8_t> orx_frame()
{
    ZV_ORX_ORDER_EVENT r = {};
    r.event[ZV_ORX_ORDER] = {{1700000000, 0}, {1700000040, 0}};
    uint8_t data[ZV_ORX_SIZE];
    zvwire_orx_encode(&r, data);
    return hubsys::frame(ZV_MSG_ORX, ZV_ID_ORX, 0, "zvorx-remote", data, sizeof data);
}

// The frames the watcher gets from the local hub, its own day-part
// broadcasts left out, until it has seen marker.
std::vector<std::vector<uint8_t>> frames_until(hubsys::Peer &watcher, const std::vector<uint8_t> &marker)
{
    std::vector<std::vector<uint8_t>> got;
    for (;;) {
        std::vector<uint8_t> f = watcher.next_frame(10000);
        if (f.empty())
            return got;
        if (hubsys::header_of(f).type == ZV_MSG_TOD)
            continue;
        got.push_back(f);
        if (f == marker)
            return got;
    }
}

struct Hubrelay : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/hubrelayXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
};

TEST_F(Hubrelay, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err; // err: a part of standard error
    } cases[] = {
        {{"-v"}, 0, "hubrelay version 1.0.0-ZV7900-PROD-QK.091217\n", ""},
        {{}, 2, "", "Missing required host argument - aborting\nUsage:\n"},
        {{"10.1.2.3"}, 2, "", "Missing required message type argument(s) - aborting\nUsage:\n"},
        {{"-h"}, 2, "", "Usage:\n"},
        {{"-x", "10.1.2.3", "RPORT"}, 2, "", "Unrecognized option: -x\n"},
        {{"-d", "10.1.2.3", "RPORT", "trip"}, 1, "", "unrecognized message type \"trip\". aborting"},
        {{"-d", "10.1.2.3", "DATA"}, 1, "", "unrecognized message type \"DATA\". aborting"},
        {{"-d", "remote-host", "RPORT"}, 2, "", "is not a dotted IPv4 address"},
        {{"-d", "10.1.2.3", "RPORT"}, 1, "", "cannot connect to 127.0.0.1:10162"},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        SCOPED_TRACE(what);
        std::vector<std::string> argv = {ZVTEST_program("hubrelay")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(c.status, PROCTEXT_run(argv, "", &out, &err, 10000));
        if (c.status == 0)
            EXPECT_NE(std::string::npos, out.find(c.out.substr(8))) << out;
        else
            EXPECT_EQ("", out);
        EXPECT_NE(std::string::npos, err.find(c.err)) << err;
    }
}

TEST_F(Hubrelay, RelaysChosenClassesAndReconnectsOnlyTheRemoteLink)
{
    RemoteSite site;
    ASSERT_TRUE(site.open(dir)) << site.log;
    auto remote = site.start_hub();
    ASSERT_TRUE(site.in([&] { return remote->ready(); })) << remote->text();
    hubsys::HubProcess local("");
    ASSERT_TRUE(local.ready());
    hubsys::Peer watcher = hubsys::Peer::tcp(10162);
    ASSERT_TRUE(watcher.reg("watcher", 0, 0xff));

    Proc relay({ZVTEST_program("hubrelay"), "-d", REMOTE_ADDR, "RPORT", "ORX"}, dir);
    ASSERT_TRUE(remote->logged("client \"hubrelay\" has registered to receive ZV_ID_RPORT|ZV_ID_ORX", 10000))
        << remote->text() << relay.err_text();
    size_t local_clients = count_of(local.text(), "net client accepted");

    hubsys::Peer source = site.in([] { return hubsys::Peer::tcp(10162); });
    ASSERT_GE(source.fd, 0);
    std::vector<uint8_t> cod1 = cod_frame(1, "remote-xlt"), orx = orx_frame(), cod2 = cod_frame(2, "remote-xlt");
    uint8_t promo[ZV_PROMO_SIZE] = {};
    for (const std::vector<uint8_t> &f :
         {cod1, orx, hubsys::frame(ZV_MSG_TRIP, ZV_ID_TRIP, 1, "loopevent", nullptr, 0),
          hubsys::frame(ZV_MSG_SLEEP, ZV_ID_RPORT, 0, "remote", nullptr, 0),
          hubsys::frame(ZV_MSG_PROMO, ZV_ID_KOPA, 0, "kopa", promo, sizeof promo), cod2})
        ASSERT_TRUE(source.send_frame(f));
    // The chosen classes' data, unchanged; not the other classes nor the
    // remote hub's broadcasts.
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{cod1, orx, cod2}), frames_until(watcher, cod2)) << relay.err_text();
    EXPECT_NE(std::string::npos, relay.err_text().find("Importing message id= 64"));

    // The remote hub restarts: hubrelay reconnects within 4 s of it being up,
    // and its link to the local hub stays as it was.
    remote.reset();
    ASSERT_TRUE(relay.logged("lost connection to zvserver."));
    ASSERT_TRUE(relay.logged("Connection was lost, retrying in 3 seconds."));
    remote = site.start_hub();
    ASSERT_TRUE(site.in([&] { return remote->ready(); })) << remote->text();
    int64_t up = hubsys::now_ms();
    ASSERT_TRUE(remote->logged("client \"hubrelay\" has registered to receive ZV_ID_RPORT|ZV_ID_ORX", 10000));
    EXPECT_LE(hubsys::now_ms() - up, 4000) << "reconnected only after " << hubsys::now_ms() - up << " ms";
    EXPECT_TRUE(relay.running());
    hubsys::Peer source2 = site.in([] { return hubsys::Peer::tcp(10162); });
    std::vector<uint8_t> cod3 = cod_frame(3, "after-restart");
    ASSERT_TRUE(source2.send_frame(cod3));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{cod3}), frames_until(watcher, cod3));
    EXPECT_EQ(local_clients, count_of(local.text(), "net client accepted")) << "no new local link";
}

TEST_F(Hubrelay, ControlAndMalformedFramesFromTheRemoteAreNotRelayed)
{
    RemoteSite site;
    ASSERT_TRUE(site.open(dir)) << site.log;
    // The remote side is played by the test: it sends what no real hub would.
    int listener = site.in([] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(10162);
        inet_pton(AF_INET, REMOTE_ADDR, &a.sin_addr);
        return bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(s, 4) == 0 ? s : -1;
    });
    ASSERT_GE(listener, 0);
    hubsys::HubProcess local("");
    ASSERT_TRUE(local.ready());
    hubsys::Peer watcher = hubsys::Peer::tcp(10162);
    ASSERT_TRUE(watcher.reg("watcher", 0, 0xff));

    Proc relay({ZVTEST_program("hubrelay"), "-d", REMOTE_ADDR, "RPORT"}, dir);
    pollfd p = {listener, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 10000)) << relay.err_text();
    hubsys::Peer remote;
    remote.fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(remote.fd, 0);
    std::vector<uint8_t> reg = remote.next_frame(5000);
    ZV_HDR h = hubsys::header_of(reg);
    EXPECT_EQ(ZV_MSG_REGISTER, h.type);
    EXPECT_EQ(ZV_ID_RPORT, h.flags);
    EXPECT_EQ(std::string("hubrelay"), std::string(h.tag, strnlen(h.tag, sizeof h.tag)));

    uint8_t short_cod[50] = {};
    std::vector<uint8_t> oversize(600 + ZV_FRAME_OVERHEAD, 'x');
    ZV_HDR big;
    zvwire_hdr_set(&big, ZV_MSG_COD, ZV_ID_RPORT, 0, 600, "big");
    oversize[0] = '{';
    zvwire_hdr_encode(&big, oversize.data() + 1);
    oversize[oversize.size() - 2] = '}';
    oversize[oversize.size() - 1] = '~';
    std::vector<uint8_t> good = cod_frame(9, "remote-xlt");
    for (const std::vector<uint8_t> &f : {
             hubsys::frame(ZV_MSG_RELOAD, ZV_ID_RPORT, 0, "remote", nullptr, 0),
             hubsys::frame(ZV_MSG_REGISTER, ZV_ID_RPORT, 0xff, "POS", nullptr, 0),
             hubsys::frame(ZV_MSG_UNREGISTER, ZV_ID_RPORT, 0, "remote", nullptr, 0),
             hubsys::frame(ZV_MSG_TOD, ZV_ID_TOD, 2, "remote", nullptr, 0),
             hubsys::frame(ZV_MSG_SLEEP, ZV_ID_RPORT, 0, "remote", nullptr, 0),
             hubsys::frame(ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, "remote", "\x06", 1),
             hubsys::frame(7, ZV_ID_RPORT, 0, "remote", nullptr, 0),
             hubsys::frame(ZV_MSG_COD, ZV_ID_RPORT, 0, "short", short_cod, sizeof short_cod),
             oversize,
             orx_frame(), // a class that was not chosen
             good,
         })
        ASSERT_TRUE(remote.send_frame(f));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{good}), frames_until(watcher, good)) << relay.err_text();
    EXPECT_EQ(std::string::npos, local.text().find("reloading system"));
    EXPECT_NE(std::string::npos, relay.err_text().find("message of type 5 (class id 8) from the remote hub is not a "
                                                       "data message: not relayed"));
    EXPECT_TRUE(relay.running());
}

} // namespace
