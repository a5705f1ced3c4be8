// udpbridge: passes the POS registers' UDP datagrams, each unchanged, to the
// hub's raw POS port; what the hub sends back is read and dropped.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/errlog.h"
#include "runtime/loglimit.h"
#include "runtime/zvclient.h"
#include "runtime/zvprog.h"
#include "udpfilter.h"

namespace {

// Carries datagrams from one UDP socket to a TCP link, both served by one event loop. Each
// readable event reads a bounded batch; a datagram passes the sender filter, then the register
// filter, and is queued whole on the hub link. All callbacks share the global B and ignore their
// context argument. Reading is switched on and off by the state of the link: on when it connects,
// off when it is lost or its queue is short of room, on again when enough was written. Datagrams
// left unread stay in the kernel's receive queue, which is the only store for them.
const char BUILD_STAMP[] = "2011-08-11_14:49:59";
constexpr uint16_t HUB_POS_PORT = 9162;
constexpr int DEFAULT_UDP_PORT = 24191;
// Also the free space hub_has_room asks for, since a datagram's size is not known before it is
// read.
constexpr int PACKET_MAX = 4096;
// Datagrams taken in one pass, so the hub link gets its turn.
constexpr int PACKETS_PER_PASS = 64;
constexpr int RECEIVE_BUFFER = 1024 * 1024;
constexpr int PRIORITY = 10;

// The starting values mean "not opened yet", so release can run after a start that failed half
// way.
struct Bridge {
    int udp_port = DEFAULT_UDP_PORT;
    const char *hub_host = nullptr; // null: nothing is forwarded
    const char *bind_to = nullptr;  // address or interface; null: every local address
    UDPFILTER filter;
    int udp = -1;
    ZVCLIENT hub;
    // Set from a successful ZVCLIENT_open until release. It does not say that the link is
    // connected.
    bool hub_open = false;
    // Null while the socket is not watched; watch_udp and unwatch_udp rely on this to be harmless
    // when called twice.
    EVENTSRV_HANDLER *udp_read = nullptr;
    bool waiting_room = false; // datagrams are left unread until the hub link has room
    uint32_t queue_drops = 0; // datagrams the full receive queue lost, as last logged
    // A sender gone wrong repeats its fault with every datagram.
    LOGLIMIT no_regno_log = {};
    LOGLIMIT bad_regno_log = {};
    LOGLIMIT cut_log = {};
    LOGLIMIT not_taken_log = {};
};

Bridge B;

int udpbridge_option(int opt, const char *arg, void *)
{
    switch (opt) {
    case 'u': {
        char *end = nullptr;
        long port = std::strtol(arg, &end, 10);
        // The whole text must be a number: "24191x" stops at the x and is refused, as is text
        // without digits. A number too big for long comes back as LONG_MAX or LONG_MIN, so the
        // range test refuses it too.
        if (end == arg || *end != '\0' || port < 1 || port > 65535) {
            std::fprintf(stderr, "Invalid UDP port specification: \"%s\"\n", arg);
            return -1;
        }
        B.udp_port = (int)port;
        return 0;
    }
    case 'c': {
        // Only a test that the text is a dotted IPv4 address; a name such as localhost is refused.
        // The text itself is kept by pointer, not copied, so it must outlive the bridge.
        struct in_addr probe;
        if (inet_pton(AF_INET, arg, &probe) != 1) {
            std::fprintf(stderr, "Invalid zvserver address: \"%s\"\n", arg);
            return -1;
        }
        B.hub_host = arg;
        return 0;
    }
    case 'r':
        return UDPFILTER_add_registers(&B.filter, arg, stderr);
    case 's':
        return UDPFILTER_add_senders(&B.filter, arg, stderr);
    default:
        return -1;
    }
}

// The value of -b is not checked here: open_udp finds out whether it is an address or an
// interface.
const ZVPROG_OPTION OPTIONS[] = {{'b', nullptr, &B.bind_to}, {0, nullptr, nullptr}};

const ZVPROG_SPEC SPEC = {
    .name = "udpbridge",
    .version = BUILD_STAMP,
    .version_line = "%s version %s\n",
    .optstring = ":dvu:c:r:s:b:",
    .std = ZVPROG_STD_D | ZVPROG_STD_V,
    .flags = ZVPROG_IGNORE_NO_OPERAND,
    .usage = " Usage:\n %s [-d] [-v] [-u udpPort] [-c zvsv_ip zvsrv_port]\n"
             " \t-c zvsrv_ip zvsrv_port\thost ip & port to connect to zvserver\n"
             " \t-d\t\t\tturn debug on\n"
             " \t-u port\t\t\tspecify UDP port on which to listen\n"
             " \t-r regNo1[,regNo2[...]]\tspecify to ignore all registers besides these\n"
             " \t-s addr[/bits][,...]\taccept datagrams only from these senders\n"
             " \t-b addr|interface\tlisten only on this address or network interface\n"
             " \t-v\t\t\tdisplay verson\n",
    .options = OPTIONS,
    .option = udpbridge_option,
    .usage_status = 2,
};

void print_register_list(void)
{
    std::printf("Ignoring packets from register(s) other than: ");
    const char *sep = "";
    for (int32_t r : B.filter.registers) {
        std::printf("%s%d", sep, r);
        sep = ", ";
    }
    std::printf("\n");
    // Into a pipe or file stdout is block-buffered, so without the flush the line could show up
    // much later.
    std::fflush(stdout);
}

// The UDP socket on the port, on every address or the one chosen with -b.
int open_udp(void)
{
    // Non-blocking, because receive_one learns from EAGAIN that the queue is empty; a blocking
    // read would stop the hub link as well.
    B.udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (B.udp < 0) {
        ERRLOG_REPORT_ERRNO("ERROR: socket() failed");
        return -1;
    }
    int on = 1, size = RECEIVE_BUFFER;
    // The count of datagrams a full queue loses comes with each one read.
    if (setsockopt(B.udp, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0 ||
        setsockopt(B.udp, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        ERRLOG_REPORT_ERRNO("ERROR: setsockopt() failed");
        return -1;
    }
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)B.udp_port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // What does not parse as an IPv4 address is taken as an interface name. IFNAMSIZ counts the
    // closing NUL, so a name of that length is already too long.
    if (B.bind_to && inet_pton(AF_INET, B.bind_to, &addr.sin_addr) != 1) {
        if (std::strlen(B.bind_to) >= IFNAMSIZ ||
            setsockopt(B.udp, SOL_SOCKET, SO_BINDTODEVICE, B.bind_to, (socklen_t)std::strlen(B.bind_to)) != 0) {
            ERRLOG_REPORT_ERRNO("ERROR: cannot listen on interface \"%s\"", B.bind_to);
            return -1;
        }
    }
    if (bind(B.udp, (struct sockaddr *)&addr, sizeof addr) != 0) {
        ERRLOG_REPORT_ERRNO("ERROR: bind(%d) failed", B.udp_port);
        return -1;
    }
    return 0;
}

// The hub link takes another whole datagram.
bool hub_has_room(void) { return B.hub.conf.tx_max - B.hub.tx_len >= PACKET_MAX; }

// Declared early because watch_udp registers it, while it calls pause_udp and unwatch_udp itself.
int udp_read_h(void *);

void watch_udp(void)
{
    if (!B.udp_read)
        B.udp_read =
            EVENTSRV_register_fd_handler(ZVPROG_server(), PRIORITY, B.udp, EVENTSRV_IO_READ, udp_read_h, nullptr);
}

void unwatch_udp(void)
{
    if (B.udp_read)
        EVENTSRV_remove_handler(ZVPROG_server(), B.udp_read);
    B.udp_read = nullptr;
}

// The hub link wrote some of its queue: reading goes on once another
// datagram fits.
void hub_written(void *)
{
    // Writes are also reported when reading was never paused, hence the flag. Room is tested again
    // because one write may free less than a full datagram needs.
    if (B.waiting_room && hub_has_room()) {
        B.waiting_room = false;
        watch_udp();
    }
}

// The hub is slow: datagrams wait in the socket's queue until the link's
// queue has room again.
void pause_udp(void)
{
    // With the handler left in place the waiting datagrams would keep the socket readable and wake
    // the loop over and over.
    unwatch_udp();
    B.waiting_room = true;
}

// The kernel's count runs from the socket's creation, so the difference to the last one is logged:
// 10 and then 25 reports 15. Unsigned subtraction stays right when the count wraps.
void report_queue_drops(const struct msghdr *msg)
{
    for (struct cmsghdr *c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR((struct msghdr *)msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL)
            continue;
        uint32_t drops;
        memcpy(&drops, CMSG_DATA(c), sizeof drops);
        if (drops != B.queue_drops)
            ERRLOG_REPORT("ERROR: %u datagrams lost: the receive queue was full.", drops - B.queue_drops);
        B.queue_drops = drops;
    }
}

// Needs packet closed by a NUL at packet[n]. The register search and the debug print stop at the
// first NUL, but n bytes are sent, so a datagram with a NUL inside still goes on whole.
void pass_packet(const char *packet, int n, const struct sockaddr_in *from)
{
    char sender[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from->sin_addr, sender, sizeof sender);
    switch (UDPFILTER_register(&B.filter, packet)) {
    case UDPFILTER_NOT_LISTED:
        return;
    case UDPFILTER_NO_REGNO:
        LOGLIMIT_REPORT(&B.no_regno_log, "ERROR: regNo not found in packet.");
        return;
    case UDPFILTER_BAD_REGNO:
        LOGLIMIT_REPORT(&B.bad_regno_log, "ERROR: regNo number is not an integer");
        return;
    default:
        break;
    }
    if (debug_mode) {
        std::printf("UDP packet from %s:%d\n%s\n", sender, ntohs(from->sin_port), packet);
        std::fflush(stdout);
    }
    if (ZVCLIENT_connected(&B.hub) && ZVCLIENT_send_bytes(&B.hub, packet, n) != 0)
        LOGLIMIT_REPORT(&B.not_taken_log, "ERROR: datagram of %d bytes from %s dropped: the hub link did not take it.",
                        n, sender);
}

// Reads one datagram: 1 when one was handled, 0 when none is waiting, -1 on failure.
int receive_one(void)
{
    // The extra byte is for the closing NUL; recvmsg is offered only PACKET_MAX.
    char packet[PACKET_MAX + 1];
    struct sockaddr_in from = {};
    struct iovec iov = {packet, PACKET_MAX};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
    struct msghdr msg = {};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    // MSG_TRUNC makes recvmsg return the datagram's real length, 5000 for instance, even though
    // only 4096 bytes were stored.
    do
        n = recvmsg(B.udp, &msg, MSG_TRUNC);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    // Comes before the sender check, so losses are reported even if this datagram is refused.
    report_queue_drops(&msg);
    if (!UDPFILTER_sender_allowed(&B.filter, ntohl(from.sin_addr.s_addr)))
        return 1;
    // n must be brought down before the NUL is written: packet[5000] would lie outside the buffer,
    // packet[4096] is its last byte.
    if (n > PACKET_MAX) {
        char sender[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
        LOGLIMIT_REPORT(&B.cut_log, "ERROR: datagram of %zd bytes from %s cut to its first %d.", n, sender, PACKET_MAX);
        n = PACKET_MAX;
    }
    packet[n] = '\0';
    pass_packet(packet, (int)n, &from);
    return 1;
}

int udp_read_h(void *)
{
    for (int i = 0; i < PACKETS_PER_PASS; i++) {
        // Tested before each read, since a datagram taken from the socket cannot be put back. With
        // 4096 bytes free reading goes on, with 4095 it pauses.
        if (B.hub_host && ZVCLIENT_connected(&B.hub) && !hub_has_room()) {
            pause_udp();
            return 0;
        }
        int rc = receive_one();
        if (rc == 0)
            return 0;
        if (rc < 0) {
            // Reported first, while errno is still that of recvmsg.
            ERRLOG_REPORT_ERRNO("ERROR: recvfrom() failed");
            unwatch_udp();
            ZVPROG_quit(1);
            return 0;
        }
    }
    // The handler stays registered, so datagrams beyond this batch bring another call.
    return 0;
}

void drop_hub_bytes(const unsigned char *, int, void *) {}

// While the link is down the datagrams wait in the socket's queue.
void hub_connected(void *)
{
    ERRLOG_DEBUG("Socket connected to host %s:%d", B.hub_host, HUB_POS_PORT);
    watch_udp();
}

void hub_lost(void *)
{
    // The pause belonged to the lost link's queue; from here on hub_connected restarts the
    // reading.
    B.waiting_room = false;
    unwatch_udp();
}

// With ZVCLIENT_RETRY for both a failed start and a lost link, a hub that is away does not end the
// bridge.
int open_hub(void)
{
    ZVCLIENT_CONF c = {};
    c.host = B.hub_host;
    c.port = HUB_POS_PORT;
    c.raw = drop_hub_bytes;
    c.on_start_fail = ZVCLIENT_RETRY;
    c.on_lost = ZVCLIENT_RETRY;
    c.retry_message = "WARNING: Connection was lost, retrying in 3 seconds.";
    c.connect_failed_line = "ERROR: connect() failed";
    c.on_connect = hub_connected;
    c.on_disconnect = hub_lost;
    if (!ZVCLIENT_open(&B.hub, &c))
        return -1;
    ZVCLIENT_on_written(&B.hub, hub_written);
    B.hub_open = true;
    return 0;
}

// Logs the held-back counts first, then removes the read handler before its descriptor is closed.
// Each field is reset, so a second call finds nothing to free.
void release(void *)
{
    for (LOGLIMIT *l : {&B.no_regno_log, &B.bad_regno_log, &B.cut_log, &B.not_taken_log})
        LOGLIMIT_flush(l);
    B.waiting_room = false;
    unwatch_udp();
    if (B.hub_open)
        ZVCLIENT_destructor(&B.hub);
    B.hub_open = false;
    if (B.udp >= 0)
        close(B.udp);
    B.udp = -1;
}

} // namespace

int main(int argc, char **argv)
{
    int rc = ZVPROG_options(&SPEC, argc, argv, nullptr);
    if (rc != ZVPROG_RUN)
        return rc;
    if (debug_mode && !B.filter.registers.empty())
        print_register_list();
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;
    // Registered before the socket and the link are opened, so that their failures are covered
    // too.
    ZVPROG_at_exit(release, nullptr);
    if (open_udp() != 0)
        return ZVPROG_exit(1);
    // With -c reading starts only in hub_connected. Without it the comma expression starts reading
    // at once and yields false, meaning no failure.
    if (B.hub_host ? open_hub() != 0 : (watch_udp(), false))
        return ZVPROG_exit(1);
    return ZVPROG_run();
}
