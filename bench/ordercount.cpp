// Counting a program's orders on the hub (ordercount.h).
#include "ordercount.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "db/order.h"
#include "support/hubtest.h"
#include "support/sessionplay.h"
#include "support/testclock.h"

// ---- Orders out of COD records -----------------------------------------------------------

struct ORDERTRACK::OPEN {
    ORDER order;
    bool entering = false;
};

ORDERTRACK::~ORDERTRACK()
{
    for (auto &[no, o] : open) {
        ZVDB_ORDER_destructor(&o->order);
        delete o;
    }
}

namespace {

// "o1 t464: 2 FRIES, 1 KETCHUP" (" void" after the total when voided).
std::string order_text(const ORDER &o)
{
    std::string out = "o" + std::to_string(o.order_no) + " t" + std::to_string(o.order_total) +
                      (o.is_void ? " void" : "") + ":";
    for (uint32_t i = 0; i < o.items.count; i++) {
        const auto *item = static_cast<const ORDERITEM *>(PTRVEC_at(&o.items, i));
        out += std::string(i ? ", " : " ") + std::to_string(item->quantity) + " " + item->code;
    }
    return out;
}

ORDERTRACK::OPEN *open_order(ORDERTRACK *t, int32_t order_no)
{
    auto it = t->open.find(order_no);
    if (it != t->open.end())
        return it->second;
    auto *o = new ORDERTRACK::OPEN;
    ZVDB_ORDER_constructor(&o->order);
    t->open[order_no] = o;
    return o;
}

bool is_line(int32_t type)
{
    switch (type) {
    case ZV_COD_ORDER_ITEM:
    case ZV_COD_ORDER_CONDIMENT:
    case ZV_COD_ORDER_MODIFIER:
    case ZV_COD_ORDER_GRILL:
    case ZV_COD_ITEM_DISCOUNT:
    case ZV_COD_ORDER_DISCOUNT:
        return true;
    default:
        return false;
    }
}

} // namespace

int ORDERTRACK_record(ORDERTRACK *t, const ZV_COD &cod, std::string *ended)
{
    if (cod.type == ZV_COD_ORDER_START) {
        ORDERTRACK::OPEN *o = open_order(t, cod.order_no);
        ZVDB_ORDER_reset(&o->order);
        o->order.order_no = cod.order_no;
        o->entering = true;
        return 0;
    }
    auto it = t->open.find(cod.order_no);
    ORDERTRACK::OPEN *o = it != t->open.end() && it->second->entering ? it->second : nullptr;
    bool ends = cod.type == ZV_COD_ORDER_FINISH || cod.type == ZV_COD_ORDER_VOID || cod.type == ZV_COD_CANCEL_ORDER;
    if (!o) {
        t->stray += ends;
        return 0;
    }
    if (is_line(cod.type))
        ZVDB_ORDER_add_item(&o->order, cod.mnemonic, cod.mnemonic, cod.item_id, cod.qty);
    else if (cod.type == ZV_COD_ORDER_CLEAR)
        ZVDB_ORDER_remove_item(&o->order, cod.item_id);
    else if (cod.type == ZV_COD_CLEAR_ORDER)
        ZVDB_ORDER_clear_items(&o->order);
    else if (cod.type == ZV_COD_ORDER_TOTAL && cod.price >= 0) // the data writer refuses a negative total
        o->order.order_total = cod.price;
    if (!ends)
        return 0;
    o->entering = false;
    o->order.is_void = cod.type != ZV_COD_ORDER_FINISH;
    *ended = order_text(o->order);
    return 1;
}

// ---- The run -----------------------------------------------------------------------------

namespace {

// No record for this long with the window full: the orders ahead are taken
// as lost and the window moves on.
constexpr int64_t STALL_MS = 1000;
// No record for this long once everything is sent (or at all): the end.
constexpr int64_t QUIET_MS = 5000;

struct FEED {
    const POS_ORDER_ROW *row;
    ORDERCOUNT_CHUNKS chunks;
    ORDERCOUNT *c;
    std::string unit; // the session's POS bytes, once
    long repeat;
    long window; // units sent ahead of the last that ended
    int fd = -1;
    uint64_t sent = 0; // bytes
    long credit = 0;   // units let through for orders taken as lost
    int64_t last_record_ms = TESTCLOCK_now_ms();
    std::mt19937 rng{20261218};
    ORDERTRACK track;
    std::string failure;
};

void on_record(FEED *f, const ZV_HDR &h, const std::string &data)
{
    ZV_COD cod;
    f->last_record_ms = TESTCLOCK_now_ms();
    if (h.type != ZV_MSG_COD || zvwire_cod_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), &cod))
        return;
    f->c->records++;
    std::string text;
    if (ORDERTRACK_record(&f->track, cod, &text) != 1)
        return;
    if (std::any_of(f->row->orders.begin(), f->row->orders.end(),
                    [&](const std::string &shown) { return POS_ORDERS_same(shown, text); })) {
        f->c->whole++;
    } else if (f->c->other++ == 0) {
        f->c->first_other = text;
    }
}

int connect_pos(FEED *f)
{
    f->fd = HUBTEST_connect_tcp(9162, 10000);
    if (f->fd < 0)
        return -1;
    int on = 1;
    setsockopt(f->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fcntl(f->fd, F_SETFL, fcntl(f->fd, F_GETFL) | O_NONBLOCK);
}

// The size of the next write: the rest of what may go now, or, in pieces of
// varying size, 1 to 1024 bytes (small ones as often as large).
size_t piece_size(FEED *f, uint64_t may)
{
    if (f->chunks == ORDERCOUNT_STREAM)
        return size_t(std::min<uint64_t>(may, 65536));
    int bits = std::uniform_int_distribution<int>(0, 10)(f->rng);
    size_t n = std::uniform_int_distribution<size_t>(1, size_t(1) << bits)(f->rng);
    return size_t(std::min<uint64_t>(may, n));
}

// Writes the next piece the window lets through. 0, or -1 when the hub
// refused it.
int feed(FEED *f)
{
    char drain[4096]; // what the hub sends the POS
    while (recv(f->fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    size_t per_unit = f->row->orders.size();
    long ended = long((f->c->whole + f->c->other) / per_unit);
    uint64_t total = uint64_t(f->repeat) * f->unit.size();
    uint64_t allowed = std::min<uint64_t>(total, uint64_t(ended + f->window + f->credit) * f->unit.size());
    int64_t now = TESTCLOCK_now_ms();
    if (f->sent >= allowed) {
        if (f->sent < total && now - f->last_record_ms > STALL_MS) {
            f->credit += f->window;
            f->last_record_ms = now;
        }
        return 0;
    }
    size_t n = piece_size(f, allowed - f->sent);
    std::string piece;
    piece.reserve(n);
    for (size_t at = size_t(f->sent % f->unit.size()); piece.size() < n; at = 0)
        piece.append(f->unit, at, std::min(f->unit.size() - at, n - piece.size()));
    ssize_t w = send(f->fd, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        f->failure = std::string("the hub's POS port refused the bytes: ") + strerror(errno);
        return -1;
    }
    f->sent += w > 0 ? uint64_t(w) : 0;
    return 0;
}

// Whether the run is over: everything sent and every order ended, or the
// program has gone quiet.
bool done(FEED *f)
{
    if (f->fd < 0 && connect_pos(f) != 0) {
        f->failure = "cannot connect to the hub's POS port 9162";
        return true;
    }
    if (feed(f) != 0)
        return true;
    bool all_sent = f->sent >= uint64_t(f->repeat) * f->unit.size();
    int64_t quiet = TESTCLOCK_now_ms() - f->last_record_ms;
    if (all_sent && f->c->whole + f->c->other >= f->c->expected)
        return true;
    if (quiet > QUIET_MS * (all_sent ? 1 : 4)) {
        if (!all_sent)
            f->failure = "the program sent nothing for " + std::to_string(quiet) + " ms";
        return true;
    }
    return false;
}

} // namespace

int ORDERCOUNT_run(const POS_ORDER_ROW &row, const SESSION &s, const ORDERCOUNT_OPTIONS &o, ORDERCOUNT *c,
                   std::string *report)
{
    long repeat = o.repeat;
    *c = ORDERCOUNT{};
    c->expected = size_t(repeat) * row.orders.size();
    FEED f{&row, o.chunks, c, POS_ORDERS_bytes(s), repeat, std::max(1L, o.window)};
    if (f.unit.empty() || row.orders.empty() || s.road != SESSION_ROAD_HUB) {
        *report = "no POS bytes for the hub's POS port in " + s.file;
        return -1;
    }
    SESSION run;
    POS_ORDERS_program(s, &run);
    if (run.steps.empty()) { // the program starts, and registers, before the first byte
        SESSION_STEP start{};
        start.op = SESSION_START;
        run.steps.push_back(start);
    }
    run.timeout_ms = 6 * 3600 * 1000; // the run ends itself when the program goes quiet
    SESSION_OPTIONS play;
    play.on_record = [&](const ZV_HDR &h, const std::string &data) { on_record(&f, h, data); };
    play.until = [&] { return done(&f); };
    play.until_text = "the end of the orders";
    auto t0 = std::chrono::steady_clock::now();
    int rc = SESSION_play(&run, play, report);
    c->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c->stray = f.track.stray;
    if (f.fd >= 0)
        close(f.fd);
    if (!f.failure.empty())
        *report += f.failure + "\n";
    return rc == 0 && f.failure.empty() ? 0 : -1;
}
