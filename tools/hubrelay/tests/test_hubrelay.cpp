// hubrelay as a real process between two hubs. The test's namespace holds
// the local hub; the remote site is a second network namespace joined to it
// by a veth pair (the remote hub at 10.1.2.3, this side at 10.1.2.1), so both
// hubs listen on their fixed port 10162 and hubrelay reaches the remote one
// as a peer on another host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <filesystem>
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
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

const char REMOTE_ADDR[] = "10.1.2.3";

std::string netns_of(pid_t pid)
{
    char buf[PATH_MAX] = "";
    std::string link = "/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/ns/net";
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

// The remote site's hub: zvserver -d run in the remote namespace, its own
// unix socket beside the local hub's.
struct RemoteHub {
    std::string dir;
    CHILD proc;
    ~RemoteHub()
    {
        if (proc.pid > 0)
            CHILD_stop(&proc, 15000);
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
};

// The remote site's network namespace, held open by a sleeping process.
struct RemoteSite {
    CHILD holder;
    int ns = -1, home = -1;
    std::string log;

    bool ip(const std::vector<std::string> &args, bool inside)
    {
        std::vector<std::string> argv;
        if (inside)
            argv = {"/usr/bin/nsenter", "-t", std::to_string(holder.pid), "-n"};
        argv.push_back("/usr/sbin/ip");
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        int rc = CHILD_run(argv, &out, 10000, {.merge_stderr = true});
        log += out;
        return rc == 0;
    }
    bool open()
    {
        std::string mine = netns_of(0);
        if (CHILD_start(&holder, {"/usr/bin/unshare", "-n", "/bin/sleep", "100000"}) != 0 ||
            !TESTCLOCK_wait_until(
                [&] {
                    std::string theirs = netns_of(holder.pid);
                    return !theirs.empty() && theirs != mine;
                },
                10000))
            return false;
        ns = ::open(("/proc/" + std::to_string(holder.pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        return ns >= 0 && home >= 0 &&
               ip({"link", "add", "zvrelay0", "type", "veth", "peer", "name", "zvrelay1", "netns",
                   std::to_string(holder.pid)},
                  false) &&
               ip({"addr", "add", "10.1.2.1/24", "dev", "zvrelay0"}, false) &&
               ip({"link", "set", "zvrelay0", "up"}, false) && ip({"link", "set", "lo", "up"}, true) &&
               ip({"addr", "add", "10.1.2.3/24", "dev", "zvrelay1"}, true) &&
               ip({"link", "set", "zvrelay1", "up"}, true);
    }
    ~RemoteSite()
    {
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
    // Starts the remote hub and waits until it takes connections there.
    bool start_hub(RemoteHub *hub)
    {
        char tmpl[] = "/tmp/zvremote.XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        hub->dir = tmpl;
        std::string conf = hub->dir + "/zv.conf";
        if (TESTFILE_write(conf, "") != 0 ||
            CHILD_start(&hub->proc,
                        {"/usr/bin/nsenter", "-t", std::to_string(holder.pid), "-n", ZVTEST_program("zvserver"), "-d",
                         "-c", conf, "-s", "/tmp/zvsoc.remote"},
                        {.merge_stderr = true}) != 0)
            return false;
        return CHILD_wait_text(&hub->proc, "sent ZV_MSG (zvmsg->type=4)", 15000) && in([] {
                   int fd = HUBTEST_connect_tcp(10162, 10000);
                   if (fd >= 0)
                       close(fd);
                   return fd >= 0;
               });
    }
};

// The remote side played by the test, to send what no real hub would: a
// listener on the remote hub's address.
int remote_listener(RemoteSite *site)
{
    return site->in([] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(10162);
        inet_pton(AF_INET, REMOTE_ADDR, &a.sin_addr);
        return bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(s, 4) == 0 ? s : -1;
    });
}

std::string cod_frame(int order_no, const char *tag)
{
    ZV_COD c = {};
    c.type = ZV_COD_ORDER_START;
    c.order_no = order_no;
    return HUBTEST_cod_frame(0, c, tag);
}

std::string orx_frame()
{
    ZV_ORX_ORDER_EVENT r = {};
    r.event[ZV_ORX_ORDER] = {{1700000000, 0}, {1700000040, 0}};
    uint8_t data[ZV_ORX_SIZE];
    zvwire_orx_encode(&r, data);
    return HUBTEST_frame(ZV_MSG_ORX, ZV_ID_ORX, 0, "zvorx-remote", data, sizeof data);
}

// The frames the watcher gets from the local hub, its own day-part
// broadcasts left out, until it has seen marker.
std::vector<std::string> frames_until(HUBTEST_PEER *watcher, const std::string &marker)
{
    std::vector<std::string> got;
    std::string f;
    while (HUBTEST_read_raw(watcher, &f, 10000) == 0) {
        if (HUBTEST_header(f).type == ZV_MSG_TOD)
            continue;
        got.push_back(f);
        if (f == marker)
            break;
    }
    return got;
}

// The local hub with a watcher registered for every class.
struct LocalHub {
    HUBTEST_HUB hub;
    HUBTEST_PEER watcher;
    bool start()
    {
        return HUBTEST_hub_start(&hub, "") == 0 && HUBTEST_hub_ready(&hub) && HUBTEST_peer_tcp(&watcher, 10162) == 0 &&
               HUBTEST_register(&watcher, "watcher", 0, 0xff) == 0;
    }
};

// hubrelay -d for RPORT, its remote hub played by the test through a
// listener on the remote address, and the local hub.
struct PlayedRemote {
    RemoteSite site;
    LocalHub local;
    CHILD relay;
    HUBTEST_PEER remote;
    std::string reg; // the relay's registration at the remote hub
};

void start_played_remote(PlayedRemote *p)
{
    ASSERT_TRUE(p->site.open()) << p->site.log;
    ASSERT_TRUE(p->local.start());
    int listener = remote_listener(&p->site);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(0, CHILD_start(&p->relay, {ZVTEST_program("hubrelay"), "-d", REMOTE_ADDR, "RPORT"}));
    int rc = HUBTEST_peer_accept(&p->remote, listener, 10000);
    close(listener);
    ASSERT_EQ(0, rc) << CHILD_text(&p->relay, CHILD_ERR);
    ASSERT_EQ(0, HUBTEST_read_raw(&p->remote, &p->reg, 5000));
}

TEST(Hubrelay, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err; // err: a part of standard error
    } cases[] = {
        {{"-v"}, 0, " version 1.0.0-ZV7900-PROD-QK.091217\n", ""},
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
        CHILD relay;
        ASSERT_EQ(0, CHILD_start(&relay, argv));
        EXPECT_EQ(c.status, CHILD_wait(&relay, 10000));
        std::string out = CHILD_text(&relay), err = CHILD_text(&relay, CHILD_ERR);
        if (c.status == 0)
            EXPECT_NE(std::string::npos, out.find(c.out)) << out;
        else
            EXPECT_EQ("", out);
        EXPECT_NE(std::string::npos, err.find(c.err)) << err;
    }
}

TEST(Hubrelay, RelaysChosenClassesAndReconnectsOnlyTheRemoteLink)
{
    RemoteSite site;
    ASSERT_TRUE(site.open()) << site.log;
    auto remote = std::make_unique<RemoteHub>();
    ASSERT_TRUE(site.start_hub(remote.get())) << CHILD_text(&remote->proc);
    LocalHub local;
    ASSERT_TRUE(local.start());

    CHILD relay;
    ASSERT_EQ(0, CHILD_start(&relay, {ZVTEST_program("hubrelay"), "-d", REMOTE_ADDR, "RPORT", "ORX"}));
    const std::string registered = "client \"hubrelay\" has registered to receive ZV_ID_RPORT|ZV_ID_ORX";
    ASSERT_TRUE(CHILD_wait_text(&remote->proc, registered, 10000)) << CHILD_text(&remote->proc);
    // The local hub's links: the watcher's and the relay's. The relay's
    // connect returns before the hub has taken it, so wait for the hub.
    const auto local_links = [&] { return TESTFILE_count(HUBTEST_hub_log(&local.hub), "net client accepted"); };
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return local_links() >= 2; }, 10000)) << HUBTEST_hub_log(&local.hub);
    size_t local_clients = local_links();

    HUBTEST_PEER source;
    ASSERT_EQ(0, site.in([&] { return HUBTEST_peer_tcp(&source, 10162); }));
    std::string cod1 = cod_frame(1, "remote-xlt"), orx = orx_frame(), cod2 = cod_frame(2, "remote-xlt");
    uint8_t promo[ZV_PROMO_SIZE] = {};
    for (const std::string &f : {cod1, orx, HUBTEST_frame(ZV_MSG_TRIP, ZV_ID_TRIP, 1, "loopevent"),
                                 HUBTEST_frame(ZV_MSG_SLEEP, ZV_ID_RPORT, 0, "remote"),
                                 HUBTEST_frame(ZV_MSG_PROMO, ZV_ID_KOPA, 0, "kopa", promo, sizeof promo), cod2})
        ASSERT_EQ(0, HUBTEST_send(&source, f));
    // The chosen classes' data, unchanged; not the other classes nor the
    // remote hub's broadcasts.
    EXPECT_EQ((std::vector<std::string>{cod1, orx, cod2}), frames_until(&local.watcher, cod2));
    EXPECT_NE(std::string::npos, CHILD_text(&relay, CHILD_ERR).find("Importing message id= 64"));

    // The remote hub restarts: hubrelay reconnects within 4 s of it being up,
    // and its link to the local hub stays as it was.
    remote.reset();
    ASSERT_TRUE(CHILD_wait_text(&relay, "lost connection to zvserver.", 10000, CHILD_ERR));
    ASSERT_TRUE(CHILD_wait_text(&relay, "Connection was lost, retrying in 3 seconds.", 10000, CHILD_ERR));
    remote = std::make_unique<RemoteHub>();
    ASSERT_TRUE(site.start_hub(remote.get())) << CHILD_text(&remote->proc);
    int64_t up = TESTCLOCK_now_ms();
    ASSERT_TRUE(CHILD_wait_text(&remote->proc, registered, 10000));
    EXPECT_LE(TESTCLOCK_now_ms() - up, 4000) << "reconnected only after " << TESTCLOCK_now_ms() - up << " ms";
    EXPECT_TRUE(CHILD_running(&relay));
    HUBTEST_PEER source2;
    ASSERT_EQ(0, site.in([&] { return HUBTEST_peer_tcp(&source2, 10162); }));
    std::string cod3 = cod_frame(3, "after-restart");
    ASSERT_EQ(0, HUBTEST_send(&source2, cod3));
    EXPECT_EQ((std::vector<std::string>{cod3}), frames_until(&local.watcher, cod3));
    EXPECT_EQ(local_clients, local_links()) << "no new local link";
}

TEST(Hubrelay, ControlAndMalformedFramesFromTheRemoteAreNotRelayed)
{
    PlayedRemote p;
    ASSERT_NO_FATAL_FAILURE(start_played_remote(&p));
    CHILD &relay = p.relay;
    HUBTEST_PEER &remote = p.remote;
    LocalHub &local = p.local;
    ZV_HDR h = HUBTEST_header(p.reg);
    EXPECT_EQ(ZV_MSG_REGISTER, h.type);
    EXPECT_EQ(ZV_ID_RPORT, h.flags);
    EXPECT_EQ(std::string("hubrelay"), std::string(h.tag, strnlen(h.tag, sizeof h.tag)));

    uint8_t short_cod[50] = {};
    std::string oversize(600 + ZV_FRAME_OVERHEAD, 'x');
    ZV_HDR big;
    zvwire_hdr_set(&big, ZV_MSG_COD, ZV_ID_RPORT, 0, 600, "big");
    oversize[0] = '{';
    zvwire_hdr_encode(&big, reinterpret_cast<uint8_t *>(oversize.data()) + 1);
    oversize[oversize.size() - 2] = '}';
    oversize[oversize.size() - 1] = '~';
    std::string good = cod_frame(9, "remote-xlt");
    for (const std::string &f : {
             HUBTEST_frame(ZV_MSG_RELOAD, ZV_ID_RPORT, 0, "remote"),
             HUBTEST_frame(ZV_MSG_REGISTER, ZV_ID_RPORT, 0xff, "POS"),
             HUBTEST_frame(ZV_MSG_UNREGISTER, ZV_ID_RPORT, 0, "remote"),
             HUBTEST_frame(ZV_MSG_TOD, ZV_ID_TOD, 2, "remote"),
             HUBTEST_frame(ZV_MSG_SLEEP, ZV_ID_RPORT, 0, "remote"),
             HUBTEST_frame(ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, "remote", "\x06", 1),
             HUBTEST_frame(7, ZV_ID_RPORT, 0, "remote"),
             HUBTEST_frame(ZV_MSG_COD, ZV_ID_RPORT, 0, "short", short_cod, sizeof short_cod),
             oversize,
             orx_frame(), // a class that was not chosen
             good,
         })
        ASSERT_EQ(0, HUBTEST_send(&remote, f));
    EXPECT_EQ((std::vector<std::string>{good}), frames_until(&local.watcher, good)) << CHILD_text(&relay, CHILD_ERR);
    EXPECT_EQ(std::string::npos, HUBTEST_hub_log(&local.hub).find("reloading system"));
    EXPECT_NE(std::string::npos,
              CHILD_text(&relay, CHILD_ERR)
                  .find("message of type 5 (class id 8) from the remote hub is not a data message: not relayed"));
    EXPECT_TRUE(CHILD_running(&relay));
}

// A remote hub gone wrong floods the link with short frames and bytes that
// are no frames: each kind is logged once a second at most, with the count
// of the others, and the good frames after them are still relayed.
TEST(Hubrelay, AFloodOfBadFramesIsLoggedOnceASecondWithTheCount)
{
    int64_t started = TESTCLOCK_now_ms();
    PlayedRemote p;
    ASSERT_NO_FATAL_FAILURE(start_played_remote(&p));
    CHILD &relay = p.relay;

    uint8_t one_byte[1] = {};
    std::string flood;
    for (int i = 0; i < 20000; i++)
        flood += HUBTEST_frame(ZV_MSG_COD, ZV_ID_RPORT, 0, "short", one_byte, sizeof one_byte) + "junk";
    std::string good = cod_frame(11, "remote-xlt");
    ASSERT_EQ(0, HUBTEST_send(&p.remote, flood + good));
    EXPECT_EQ((std::vector<std::string>{good}), frames_until(&p.local.watcher, good)) << CHILD_text(&relay, CHILD_ERR);
    EXPECT_EQ(0, CHILD_stop(&relay)); // the last counts are logged at the end
    int64_t seconds = (TESTCLOCK_now_ms() - started) / 1000;

    const std::string text = CHILD_text(&relay, CHILD_ERR);
    for (const std::string line : {"zvclient: type 1 message with 1 data bytes (want 108) dropped",
                                   "bytes from the hub were not hub frames and were skipped."}) {
        size_t lines = CHILD_count_text(&relay, line, CHILD_ERR);
        EXPECT_GE(lines, 1u) << line;
        EXPECT_LE(lines, size_t(seconds + 2)) << line << "\n" << text.substr(0, 2000);
    }
    EXPECT_NE(std::string::npos, text.find("(want 108) dropped (")) << text.substr(0, 2000);
    EXPECT_NE(std::string::npos, text.find(" more like this since the last one logged)")) << text.substr(0, 2000);
}

} // namespace
