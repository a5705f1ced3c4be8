// The register network's packet socket.
#include "translators/pos/par/partc_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "runtime/errlog.h"

namespace {

// A classic BPF program with two exits at its end, "drop" and "pass".
struct Filter {
    std::vector<sock_filter> code;
    std::vector<size_t> to_drop, to_pass; // jumps to patch: jt (pass) or jf (drop)

    void op(uint16_t c, uint32_t k) { code.push_back(BPF_STMT(c, k)); }
    // Goes on when A == k (or A >= k with ge), else drops.
    void need(uint16_t cmp, uint32_t k)
    {
        to_drop.push_back(code.size());
        code.push_back(BPF_JUMP(BPF_JMP | cmp | BPF_K, k, 0, 0));
    }
    // Passes when A == k, else goes on.
    void pass_if(uint32_t k)
    {
        to_pass.push_back(code.size());
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0));
    }
    void finish()
    {
        op(BPF_RET | BPF_K, 0); // drop
        size_t drop = code.size() - 1;
        op(BPF_RET | BPF_K, 0xFFFF); // pass
        size_t pass = code.size() - 1;
        for (size_t i : to_drop)
            code[i].jf = uint8_t(drop - i - 1);
        for (size_t i : to_pass)
            code[i].jt = uint8_t(pass - i - 1);
    }
};

Filter register_filter(const PARTC_CONFIG *c)
{
    Filter f;
    f.op(BPF_LD | BPF_W | BPF_LEN, 0);
    f.need(BPF_JGE, PARTC_FRAME_MIN);
    f.op(BPF_LD | BPF_H | BPF_ABS, 6);
    f.need(BPF_JEQ, 0);
    f.op(BPF_LD | BPF_H | BPF_ABS, 8);
    f.need(BPF_JEQ, 0);
    f.op(BPF_LD | BPF_B | BPF_ABS, 10);
    f.need(BPF_JEQ, 0);
    f.op(BPF_LD | BPF_B | BPF_ABS, 17);
    f.pass_if(PARTC_MENU_DATA);
    f.pass_if(PARTC_ORDER_INFO);
    f.need(BPF_JEQ, PARTC_ORDER_PACKET);
    f.op(BPF_LD | BPF_B | BPF_ABS, c->registers ? 11 : 5);
    for (int i = 0; i < (c->registers ? PARTC_TILLS : 1) && c->tills[i] != 0; i++)
        f.pass_if(uint32_t(c->tills[i]) & 0xFF);
    f.finish();
    return f;
}

int fail(const char *message, int fd)
{
    ERRLOG_report_errno("%s", message);
    if (fd >= 0)
        close(fd);
    return -1;
}

} // namespace

int partc_open_socket(const char *iface, const PARTC_CONFIG *config)
{
    // Protocol 0 receives nothing until the filter is in place and the
    // socket is bound to its interface.
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail("Can't get socket ", -1);
    Filter f = register_filter(config);
    sock_fprog prog = {uint16_t(f.code.size()), f.code.data()};
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0)
        return fail("Can't get socket ", fd);
    int ifindex = int(if_nametoindex(iface));
    if (ifindex == 0)
        return fail("Can't get flags ", fd);
    sockaddr_ll a = {};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    a.sll_ifindex = ifindex;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return fail("Can't get socket ", fd);
    // Promiscuous for as long as the socket lives: the kernel takes it back
    // when the program ends, however it ends.
    packet_mreq mr = {};
    mr.mr_ifindex = ifindex;
    mr.mr_type = PACKET_MR_PROMISC;
    if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0)
        return fail("Can't set flags ", fd);
    return fd;
}

int partc_drop_rights(void)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return -1;
    const uint32_t mask = ~((1u << CAP_NET_RAW) | (1u << CAP_NET_ADMIN)); // both in the first word
    data[0].effective &= mask;
    data[0].permitted &= mask;
    data[0].inheritable &= mask;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_NET_RAW, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_NET_ADMIN, 0, 0);
    return syscall(SYS_capset, &header, data) == 0 ? 0 : -1;
}
