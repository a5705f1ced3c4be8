// Hub message senders: the bytes they put on a connection, whole frames on a
// full non-blocking socket, and the payload-size check of the readers.
#include "runtime/errlog.h"
#include "runtime/zvmsg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// A connected stream pair: tests send on fd[0] and look at the raw bytes on fd[1]. The destructor
// closes both ends, so a test that closes one itself must set that entry to -1, or the second
// close could hit a descriptor number already in use again.
struct Pair {
    int fd[2];
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~Pair()
    {
        close(fd[0]);
        close(fd[1]);
    }
    // Drains what is already queued on fd[1] without blocking. The loop ends at 0 (peer closed) or
    // -1 (nothing left), so call it only after the senders have returned.
    std::string read_all_now()
    {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
            s.append(buf, size_t(n));
        return s;
    }
};

// Builds the expected header apart from the library: four little-endian 32-bit integers, then the
// tag, 16 + 20 = 36 bytes. The tag is not padded here, so the caller must pass exactly 20 bytes.
// With the leading "{" and the closing "}~" an empty frame is 39 bytes.
std::string hdr(int type, int id, int flags, int len, const std::string &tag20)
{
    std::string s;
    for (int v : {type, id, flags, len})
        for (int i = 0; i < 4; i++)
            s += char(uint32_t(v) >> (8 * i));
    return s + tag20;
}

TEST(ZvMsg, SendersWriteWholeFrames)
{
    Pair p;
    // The payload holds the closing pair "}~" itself. It must go out unescaped, which leaves the
    // len field as the way to find the real end of the frame.
    const char data[] = {'h', '}', '~', 'i'};
    // The sender takes the id before the type, the reverse of their order on the wire: id 8 and
    // type 1 here match hdr(1, 8, ...) below.
    ASSERT_EQ(send_zvmsgx(p.fd[0], 8, 1, 5, "xorder:303", data, 4), 0);
    ASSERT_EQ(send_zvreg(p.fd[0], "abcdefghijklmnopqrstuvwxyz", 0x40, 0x4), 0);
    ASSERT_EQ(send_zvmsg_type8(p.fd[0]), 0);
    ZV_MSG *m = new_zvmsg(4, 0x20, 2, 0, nullptr);
    ASSERT_NE(m, nullptr);
    // Unlike the other senders, which give 0 for success, this one returns the number of bytes
    // sent: 39 for a frame without payload.
    EXPECT_EQ(send_zvmsg(p.fd[0], m), 39);
    free(m);

    // "xorder:303" has 10 characters, so 10 NULs bring the tag to its fixed 20 bytes.
    std::string want = "{" + hdr(1, 8, 5, 4, std::string("xorder:303").append(10, '\0')) + "h}~i}~";
    want += "{" + hdr(6, 0x40, 4, 0, "abcdefghijklmnopqrst") + "}~"; // name cut, no NUL
    want += "{" + hdr(8, 0, 0, 0, std::string(20, '\0')) + "}~";
    want += "{" + hdr(4, 0x20, 2, 0, std::string(20, '\0')) + "}~";
    EXPECT_EQ(p.read_all_now(), want);
}

TEST(ZvMsg, FailuresOnBadDescriptor)
{
    ZV_MSG *m = new_zvmsg(3, 4, 1, 0, nullptr);
    // The failure value differs too: send_zvmsg gives 0, since its success is a byte count, while
    // the other two give -1. A caller can't test them all in the same way.
    EXPECT_EQ(send_zvmsg(-1, m), 0);
    EXPECT_EQ(send_zvmsgx(-1, 4, 3, 1, nullptr, nullptr, 0), -1);
    EXPECT_EQ(send_zvreg(-1, "x", 0, 0), -1);
    Pair p;
    close(p.fd[1]);
    p.fd[1] = -1;
    // The default action of SIGPIPE would end the whole test program, so getting as far as this
    // check is part of the result.
    EXPECT_EQ(send_zvmsg(p.fd[0], m), 0) << "peer gone: failure, no SIGPIPE";
    free(m);
}

TEST(ZvMsg, TypedSendersRoundTripThroughTheReader)
{
    Pair p;
    ZV_COD c{};
    c.type = ZV_COD_ORDER_TOTAL;
    c.order_no = 77;
    c.price = 1234;
    // A text ending in "}~" makes a reader that looks for the terminator instead of counting len
    // cut this frame short.
    strcpy(c.mnemonic, "TOTAL}~");
    ZV_DB_CHANGE d;
    zvwire_db_change_set(&d, ZV_DB_INSERT, "main", "visit_tbl", 9);
    ZV_ORX_ORDER_EVENT r{};
    r.event[1].on = {100, 1};
    ZV_PROMO pr{};
    pr.binder_id = 5;
    ASSERT_EQ(send_zv_cod(p.fd[0], ZV_COD_BATCH_FLG, "xorder:640", &c), 0);
    ASSERT_EQ(send_zv_db_change(p.fd[0], "zvdata:443", &d), 0);
    ASSERT_EQ(send_zv_orx(p.fd[0], "vehicle:222", &r), 0);
    ASSERT_EQ(send_zv_promo(p.fd[0], nullptr, &pr), 0);

    std::vector<ZV_MSG *> got;
    FRAMER *f = zv_io_open_ctx(
        512,
        [](void *u, const unsigned char *fr, int n) {
            // The callback has no captures, so the vector comes in through the context pointer u.
            // A frame that can't be turned into a message is stored as nullptr and caught by the
            // ASSERT_NE below; the others are freed at the end of the test.
            static_cast<std::vector<ZV_MSG *> *>(u)->push_back(zvmsg_from_frame(fr, n));
        },
        &got);
    std::string bytes = p.read_all_now();
    // The four frames go in as one block of 147 + 375 + 139 + 315 = 976 bytes, so the framer has
    // to find the borders between them.
    FRAMER_feed(f, bytes.data(), int(bytes.size()));
    FRAMER_destructor(f);
    ASSERT_EQ(got.size(), 4u);

    struct Want {
        int type, id, flags, len;
    } want[] = {{1, 8, 1, 108}, {16, 0x80, 0, 336}, {9, 0x40, 0, 100}, {15, 1, 0, 276}};
    for (size_t i = 0; i < 4; i++) {
        ASSERT_NE(got[i], nullptr);
        EXPECT_EQ(got[i]->type, want[i].type);
        EXPECT_EQ(got[i]->id, want[i].id);
        EXPECT_EQ(got[i]->flags, want[i].flags);
        EXPECT_EQ(got[i]->len, want[i].len);
    }
    ZV_COD c2;
    ASSERT_EQ(zvwire_cod_decode(got[0]->data, size_t(got[0]->len), &c2), 0);
    EXPECT_STREQ(c2.mnemonic, "TOTAL}~");
    EXPECT_EQ(c2.price, 1234);
    EXPECT_EQ(std::string(got[0]->tag), "xorder:640");
    ZV_DB_CHANGE d2;
    ASSERT_EQ(zvwire_db_change_decode(got[1]->data, size_t(got[1]->len), &d2), 0);
    EXPECT_STREQ(d2.tbl_name, "visit_tbl");
    for (ZV_MSG *m : got)
        free(m);
}

TEST(ZvMsg, FullNonBlockingSocketStillGetsWholeFrames)
{
    Pair p;
    int small = 4096;
    // A small send buffer lets the filler loop reach the full state after little data.
    setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(p.fd[0], F_SETFL, fcntl(p.fd[0], F_GETFL) | O_NONBLOCK);
    // Fill the socket until a write would block.
    std::string filler(1000, '.');
    size_t filled = 0;
    ssize_t n;
    // A stream socket may take only part of a block, so the accepted bytes are counted rather than
    // the calls. The total marks where the frames start in the received data.
    while ((n = send(p.fd[0], filler.data(), filler.size(), MSG_DONTWAIT)) > 0)
        filled += size_t(n);
    ASSERT_EQ(errno, EAGAIN);

    std::string received;
    // The reader sleeps first so that the senders meet a full socket and have to wait for room. It
    // stops at the exact total, filled + 3 * 375, because fd[0] stays open and one more read would
    // block for good.
    std::thread reader([&] {
        usleep(100 * 1000);
        char buf[1024];
        ssize_t k;
        size_t want = filled + 3 * (336 + 39);
        while (received.size() < want && (k = read(p.fd[1], buf, sizeof buf)) > 0)
            received.append(buf, size_t(k));
    });
    std::string data(336, 'd');
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(send_zvmsgx(p.fd[0], 0x80, 16, i, "t", data.data(), 336), 0);
    // The reader appends to received without a lock, so the string may be looked at only after the
    // join.
    reader.join();

    std::vector<int> flags;
    // Byte 9 is the low byte of the flags: "{" is at 0, the type at 1 to 4, the id at 5 to 8. Each
    // frame was sent with its loop index as flags, so a lost, torn or reordered frame shows in the
    // list.
    FRAMER *f = zv_io_open_ctx(
        512, [](void *u, const unsigned char *fr, int) { static_cast<std::vector<int> *>(u)->push_back(fr[9]); },
        &flags);
    FRAMER_feed(f, received.data() + filled, int(received.size() - filled));
    FRAMER_destructor(f);
    EXPECT_EQ(flags, (std::vector<int>{0, 1, 2}));
}

TEST(ZvMsg, PayloadSizeCheck)
{
    ZV_HDR h;
    zvwire_hdr_set(&h, ZV_MSG_COD, 8, 0, 108, nullptr);
    EXPECT_EQ(zvmsg_payload_ok(&h, "test"), 1);
    h.len = 100;
    EXPECT_EQ(zvmsg_payload_ok(&h, "test"), 0);
    // This type has no fixed payload size (zvwire_payload_size gives -1), so a length of 17
    // passes, whereas a COD must have exactly 108.
    zvwire_hdr_set(&h, ZV_MSG_POS_REPLY, 8, 0, 17, nullptr);
    EXPECT_EQ(zvmsg_payload_ok(&h, "test"), 1);
}

TEST(ZvMsg, PrintOnlyInDebugMode)
{
    ZV_MSG *m = new_zvmsg(1, 8, 0, 5, "hello");
    testing::internal::CaptureStdout();
    print_zvmsg(m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    debug_mode = 1;
    testing::internal::CaptureStdout();
    print_zvmsg(m);
    // debug_mode is process-wide, so it goes back to 0 for the tests that follow.
    debug_mode = 0;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "zvmsg: type=1 id=8 flags=0 len=5\n       data=hello\n");
    free(m);
}

TEST(ZvMsg, FromFrameRejectsPartialFrames)
{
    std::string f = "{" + hdr(3, 4, 1, 0, std::string(20, '\0')) + "}~";
    ZV_MSG *m = zvmsg_from_frame(reinterpret_cast<const unsigned char *>(f.data()), int(f.size()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flags, 1);
    free(m);
    EXPECT_EQ(zvmsg_from_frame(reinterpret_cast<const unsigned char *>(f.data()), int(f.size()) - 1), nullptr);
}
} // namespace

namespace {
TEST(ZvMsg, StuckPeerGetsTheConnectionEndedNotHalfAFrame)
{
    // Nobody reads: the frame goes out in part, then the writer gives up after
    // its time-out and ends the connection, so the peer finds an end, not half
    // a frame followed by whatever comes next.
    Pair p;
    fcntl(p.fd[0], F_SETFL, fcntl(p.fd[0], F_GETFL) | O_NONBLOCK);
    // 4 MiB is meant to exceed what the socket can queue, so the send gets stuck part way.
    std::string big(4 << 20, 'd');
    EXPECT_EQ(send_zvmsgx(p.fd[0], 1, 10, 0, nullptr, big.data(), int(big.size())), -1);
    size_t got = 0;
    char buf[65536];
    ssize_t n;
    while ((n = recv(p.fd[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got += size_t(n);
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, big.size());
    // fd[0] is still open in this process, so an end of stream (0) can only come from the sender
    // having ended the connection. A connection still open would give -1 here.
    EXPECT_EQ(n, 0) << "connection still open after a partial frame";
}
} // namespace
