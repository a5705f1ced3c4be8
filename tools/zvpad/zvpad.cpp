// zvpad: the pad recorder. Listens on the hub to the timer's VEHICLE reports
// (or, with -l, to the raw TRIP events) and to the translators' order
// records, holds each pad pass for a while so that its order can finish,
// pairs order-pad passes with the order whose time window lies closest, and
// appends the records to the circular pad file. With -R it prints the file
// as the CSV lines the timer display replays with -p.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "padrec.h"
#include "runtime/loglimit.h"
#include "runtime/timeval.h"
#include "runtime/zvclient.h"
#include "runtime/zvprog.h"
#include "translators/framework/old/oldlib.h"
#include "zvcircular.h"

namespace {

const char VERSION[] = "5.0.0-ZV7900-PROD-QK.100726";
const char PAD_FILE[] = "/zv/var/pad.zvs";
// Held by the recorder for its whole run: one recorder at a time.
const char RECORDER_LOCK[] = "/zv/var/pad.zvs.lock";
// How long the last flush of a run waits for a report holding the file.
constexpr int FINAL_LOCK_WAIT_MS = 3000;
constexpr int HOLD_SECS = 600;
constexpr int LEGACY_HOLD_SECS = 60;
constexpr int FLUSH_EVERY_SECS = 10;
constexpr int INPUTS = 5;

struct Pending {
    PadRecord rec;
    bool matched; // its order was looked for once already (and taken, if found)
};

struct Program {
    bool legacy = false;
    bool report = false;
    int hold = HOLD_SECS;
    ZVCLIENT hub;
    bool hub_open = false;
    std::vector<Pending> pending;
    PadOrders orders;
    struct timeval last_on[INPUTS] = {};
    // While the pad file cannot be used, every hub message tries it again.
    LOGLIMIT file_log = {};
};

Program P;

// -h is among the letters but not here: it prints the usage and ends with status 2.
const ZVPROG_OPTION OPTIONS[] = {{'l', &P.legacy, nullptr}, {'R', &P.report, nullptr}, {0, nullptr, nullptr}};

const ZVPROG_SPEC SPEC = {
    .name = "zvpad",
    .version = VERSION,
    .version_line = "%s version %s\n",
    .optstring = ":hdvlR",
    .std = ZVPROG_STD_D | ZVPROG_STD_V,
    .flags = ZVPROG_NO_LOG_IDENT,
    .usage = "Usage:\n%s [-vhldR]\n\t-d\tdebug mode: send messages to terminal instead of system log\n\t-h\tdisplay "
             "this help message\n\t-l\toperate in legacy mode\n\t-R\treport contents of /zv/var/pad.zvs to "
             "stdout\n\t-v\tdisplay verson string\n",
    .options = OPTIONS,
    .usage_status = 2,
};

// A result of the circular file as text without its trailing new line.
const char *circular_text(int code, char *buf, size_t size)
{
    snprintf(buf, size, "%s", ZVCIRCULAR_strerror(code));
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n')
        buf[n - 1] = '\0';
    return buf;
}

void trace_record(const PadRecord *r, FILE *out)
{
    char line[256];
    if (PADREC_csv(r, line, sizeof line) > 0)
        fputs(line, out);
}

void hold(const PadRecord &r)
{
    if (debug_level)
        trace_record(&r, stderr);
    P.pending.push_back(Pending{r, false});
}

// Opens the pad file, creating it when it is not there: 0, or -1 after
// logging why (the records stay pending).
int open_pad_file(ZVCIRCULAR_FILE *f)
{
    char text[256];
    struct stat st;
    if (lstat(PAD_FILE, &st) != 0) {
        if (int rc = ZVCIRCULAR_create(f, PAD_FILE, PADREC_SIZE, PADREC_CAPACITY, PADREC_USER_VALUE)) {
            LOGLIMIT_REPORT(&P.file_log, "ZVCIRCULAR_create(\"%s\") failed: %s", PAD_FILE,
                            circular_text(rc, text, sizeof text));
            return -1;
        }
    }
    if (int rc = ZVCIRCULAR_open(f, PAD_FILE)) {
        if (rc == ELOOP)
            LOGLIMIT_REPORT(&P.file_log, "%s is a symbolic link, not followed: nothing written", PAD_FILE);
        else
            LOGLIMIT_REPORT(&P.file_log, "ZVCIRCULAR_open(\"%s\") failed: %s", PAD_FILE,
                            circular_text(rc, text, sizeof text));
        return -1;
    }
    int recsize = 0;
    int rc = ZVCIRCULAR_recordStats(f, nullptr, nullptr, &recsize, nullptr);
    if (rc != 0 || recsize != PADREC_SIZE) {
        LOGLIMIT_REPORT(&P.file_log, "%s holds records of %d bytes, not pad records of %d: nothing written", PAD_FILE,
                        recsize, PADREC_SIZE);
        ZVCIRCULAR_close(f);
        return -1;
    }
    return 0;
}

// Writes the pending records whose pad went off more than the hold time ago
// (every one when all is set), order-pad records with their order.
void flush_records(bool all)
{
    if (debug_level)
        ERRLOG_REPORT("%s()", "flush_records");
    std::stable_sort(P.pending.begin(), P.pending.end(),
                     [](const Pending &a, const Pending &b) { return a.rec.pad_off < b.rec.pad_off; });
    struct timeval now_tv;
    int64_t now = TIMEVAL_round_sec(TIMEVAL_now(&now_tv));
    ZVCIRCULAR_FILE f = {};
    // The last flush waits a while for a report that holds the file.
    f.lock_wait_ms = all ? FINAL_LOCK_WAIT_MS : 0;
    size_t done = 0;
    char text[256];
    for (; done < P.pending.size(); done++) {
        Pending &p = P.pending[done];
        // A pad off in the future counts as old.
        if (!all && !(now - p.rec.pad_off > P.hold || p.rec.pad_off > now))
            break;
        if (p.rec.kind == PAD_ORDER && !p.matched) {
            int i = PADREC_match(&P.orders, &p.rec);
            if (i >= 0) {
                PADREC_take_order(&p.rec, &P.orders[(size_t)i]);
                P.orders.erase(P.orders.begin() + i);
            }
            p.matched = true;
        }
        if (!f.is_open && open_pad_file(&f) != 0)
            break;
        unsigned char raw[PADREC_SIZE];
        PADREC_encode(&p.rec, raw);
        if (int rc = ZVCIRCULAR_appendRecord(&f, raw)) {
            LOGLIMIT_REPORT(&P.file_log, "ZVCIRCULAR_appendRecord() failed: %s", circular_text(rc, text, sizeof text));
            break;
        }
        if (debug_level) {
            ERRLOG_REPORT("Record appended.");
            trace_record(&p.rec, stdout);
            fflush(stdout);
        }
    }
    P.pending.erase(P.pending.begin(), P.pending.begin() + (long)done);
    if (all && !P.pending.empty())
        ERRLOG_REPORT("%zu held pad records lost: %s could not be written", P.pending.size(), PAD_FILE);
    if (f.is_open) {
        if (int rc = ZVCIRCULAR_close(&f))
            ERRLOG_REPORT("ZVCIRCULAR_close() failed: %s", circular_text(rc, text, sizeof text));
    }
}

void process_cod(const unsigned char *data)
{
    ZV_COD cod;
    if (zvwire_cod_decode(data, ZV_COD_SIZE, &cod) != 0)
        return;
    struct timeval now;
    TIMEVAL_now(&now);
    if (PADREC_cod(&P.orders, &cod, &now) != 0) {
        const char *what = cod.type == ZV_COD_ORDER_TOTAL    ? "ZV_COD_ORDER_TOTAL"
                           : cod.type == ZV_COD_ORDER_FINISH ? "ZV_COD_ORDER_FINISH"
                                                             : "ZV_COD_ORDER_VOID";
        ERRLOG_REPORT("%s received without corresponding order.", what);
        return;
    }
    if (debug_level && cod.type == ZV_COD_ORDER_START)
        ERRLOG_REPORT("New order: %ld.", (long)cod.order_no);
    if (debug_level && cod.type == ZV_COD_ORDER_FINISH)
        ERRLOG_REPORT("Order finished: %ld.", (long)cod.order_no);
}

void process_orx(const unsigned char *data)
{
    if (debug_level)
        ERRLOG_report("\ttype= ZV_MSG_ORX");
    ZV_ORX_ORDER_EVENT report;
    if (zvwire_orx_decode(data, ZV_ORX_SIZE, &report) != 0)
        return;
    std::vector<PadRecord> recs;
    if (PADREC_from_vehicle(&report, &recs) != 0) {
        ERRLOG_REPORT("Skipping ORX driveoff record.");
        return;
    }
    for (const PadRecord &r : recs)
        hold(r);
}

// Legacy mode: input k on (code 2k+1) and off (2k+2) make a record of kind k+1.
void process_event(int32_t code)
{
    if (debug_level)
        ERRLOG_report("\ttype= ZV_MSG_TRIP");
    if (code < 1 || code > 2 * INPUTS) {
        ERRLOG_REPORT("Encountered unrecognized ZVMSG->flags= %d", code);
        return;
    }
    int k = (code - 1) / 2;
    struct timeval now;
    TIMEVAL_now(&now);
    if (code % 2 == 1) {
        P.last_on[k] = now;
        return;
    }
    if (P.last_on[k].tv_sec == 0 && P.last_on[k].tv_usec == 0)
        return;
    PadRecord r = {};
    r.kind = k + 1;
    r.pad_on = TIMEVAL_round_sec(&P.last_on[k]);
    r.pad_off = TIMEVAL_round_sec(&now);
    hold(r);
}

void on_message(const unsigned char *msg, void *)
{
    ZV_HDR h;
    zvwire_hdr_decode(msg, &h);
    const unsigned char *data = msg + ZV_HDR_SIZE;
    switch (h.type) {
    case ZV_MSG_COD:
        process_cod(data);
        break;
    case ZV_MSG_TRIP:
        process_event(h.flags);
        break;
    case ZV_MSG_TOD:
        break;
    case ZV_MSG_ORX:
        process_orx(data);
        break;
    default:
        ERRLOG_REPORT("Unimplemented type= %d", h.type);
        break;
    }
    flush_records(false);
}

int flush_h(void *)
{
    flush_records(false);
    return 0;
}

void on_lost(void *) { ERRLOG_REPORT("lost connection to zvserver."); }

// At the end of the run every held record is written: a stop must not lose
// the passes of the last minutes.
void release(void *)
{
    flush_records(true);
    LOGLIMIT_flush(&P.file_log);
    if (P.hub_open)
        ZVCLIENT_destructor(&P.hub);
    P.hub_open = false;
}

int open_hub(void)
{
    ZVCLIENT_CONF conf = {};
    conf.name = "zvpad";
    conf.reg_id = ZV_ID_STATS;
    conf.on_start_fail = 2;
    conf.on_lost = 1;
    conf.connect_failed_line = "connect() failed for \"%s:%hu\"";
    conf.on_disconnect = on_lost;
    if (!ZVCLIENT_open(&P.hub, &conf))
        return -1;
    P.hub_open = true;
    // One subscription per class, every type: the dispatcher tells them apart.
    const int32_t classes[] = {ZV_ID_RPORT, P.legacy ? ZV_ID_TRIP : ZV_ID_ORX};
    for (int32_t id : classes) {
        if (!ZVCLIENT_subscribe(&P.hub, id, -1, on_message, nullptr)) {
            ERRLOG_REPORT("ZVCLIENT_subscribe() failed.");
            return -1;
        }
    }
    return 0;
}

// Takes the recorder lock for the rest of the run: 0, or -1 after logging
// why (another recorder holds it, or the lock file cannot be opened).
int take_recorder_lock(void)
{
    int fd = open(RECORDER_LOCK, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("open(\"%s\") failed", RECORDER_LOCK);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            ERRLOG_REPORT("another zvpad is recording to %s: not started", PAD_FILE);
        else
            ERRLOG_REPORT_ERRNO("flock(\"%s\") failed", RECORDER_LOCK);
        close(fd);
        return -1;
    }
    return 0; // the descriptor stays open until the program ends
}

int record(void)
{
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;
    if (take_recorder_lock() != 0)
        return ZVPROG_exit(1);
    P.hold = P.legacy ? LEGACY_HOLD_SECS : HOLD_SECS;
    ZVPROG_at_exit(release, nullptr);
    if (open_hub() != 0)
        return ZVPROG_exit(P.hub_open ? 1 : 2);
    struct timeval every = {FLUSH_EVERY_SECS, 0};
    if (!EVENTSRV_register_timer_handler(ZVPROG_server(), 100, &every, &every, flush_h, nullptr)) {
        ERRLOG_REPORT("EVENTSRV_register_timer_handler() failed.");
        return ZVPROG_exit(1);
    }
    return ZVPROG_run();
}

// -R: the pad file as CSV lines, oldest first.
int report(void)
{
    char text[256];
    ZVCIRCULAR_FILE f = {};
    int rc = ZVCIRCULAR_open(&f, PAD_FILE);
    if (rc != 0) {
        fprintf(stderr, "%s:%d ZVCIRCULAR_open(\"%s\") failed: %s\n", "zvpad.cpp", __LINE__, PAD_FILE,
                circular_text(rc, text, sizeof text));
        return 1;
    }
    int capacity = 0, count = 0, recsize = 0, user = 0;
    rc = ZVCIRCULAR_recordStats(&f, &capacity, &count, &recsize, &user);
    if (rc != 0 || recsize != PADREC_SIZE) {
        if (rc == 0)
            fprintf(stderr, "%s:%d %s holds records of %d bytes, not pad records of %d\n", "zvpad.cpp", __LINE__,
                    PAD_FILE, recsize, PADREC_SIZE);
        else
            fprintf(stderr, "%s:%d ZVCIRCULAR_recordStats() failed: %s\n", "zvpad.cpp", __LINE__,
                    circular_text(rc, text, sizeof text));
        ZVCIRCULAR_close(&f);
        return 1;
    }
    int status = 0;
    for (int i = 0; i < count; i++) {
        unsigned char raw[PADREC_SIZE];
        if ((rc = ZVCIRCULAR_readRecord(&f, raw, i)) != 0) {
            fprintf(stderr, "%s:%d ZVCIRCULAR_readRecord() failed: %s\n", "zvpad.cpp", __LINE__,
                    circular_text(rc, text, sizeof text));
            status = 1;
            break;
        }
        PadRecord r;
        PADREC_decode(raw, &r);
        char line[256];
        if (PADREC_csv(&r, line, sizeof line) < 0 || fputs(line, stdout) == EOF) {
            ERRLOG_REPORT_ERRNO("fprintf() failed");
            status = 1;
            break;
        }
    }
    if ((rc = ZVCIRCULAR_close(&f)) != 0) {
        fprintf(stderr, "%s:%d ZVCIRCULAR_close() failed: %s\n", "zvpad.cpp", __LINE__,
                circular_text(rc, text, sizeof text));
        status = 1;
    }
    if (fflush(stdout) != 0)
        status = 1;
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    int rc = ZVPROG_options(&SPEC, argc, argv, nullptr);
    if (rc != ZVPROG_RUN)
        return rc;
    return P.report ? report() : record();
}
