// Single-POS translator benchmark: every session with a bench block under
// translators/pos/*/tests/sessions is played through the real hub (in a
// private namespace, so it needs root), then its repaints are sent again and
// again; each is timed from its last POS byte to the arrival of its last
// COD frame at a hub subscriber. One row per session: p50, p99 and max,
// and the COD frames each repaint brings. A program joins the table by
// adding a session with a bench block (see README.md).
//
// Then a burst: for every program of the order table (tests/system's
// pos_orders_table.cpp), its order session's POS bytes sent ORDERS times
// over at once, through the hub to zvdata; one row per program with the
// orders sent, expected, stored, and stored as the POS showed them (every
// expected order must be). A row whose order is made once (its copies are
// the same order again by the program's rules, pos_orders.h) expects only
// the first copy's orders.
//
// With -c, a count instead (ordercount.h): for every program of the order
// table whose POS comes through the hub's POS port (or each one named with
// -p), its order session's POS bytes sent COUNT times over through the hub,
// once as one stream and once in writes of varying size, and the whole
// orders the program sends counted at a hub subscriber; one row per
// program and way: orders expected, ended whole (as the POS showed them),
// ended otherwise, lost (never ended), and the rate.
//
//   bench_translators [-n ROUNDS] [-b ORDERS] [SESSION...]
//   (default: 500 rounds, 50 orders, every session; 0 leaves a part out)
//   bench_translators -c COUNT [-w WINDOW] [-p PROGRAM]...
//   (-w: sessions' worth of POS bytes sent ahead of the last order that
//   ended, default 4; a large one is a burst, see ordercount.h)
//
// It runs in a private namespace (the hub's fixed ports, a stand-in mounted
// over /bin/date for the programs that set the clock): run it as root.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ordercount.h"
#include "pos_orders.h"
#include "support/nsmain.h"
#include "support/session.h"
#include "support/sessionplay.h"

namespace {

bool has_bench_block(const SESSION &s)
{
    for (const SESSION_STEP &st : s.steps)
        if (st.op == SESSION_BENCH_BEGIN)
            return true;
    return false;
}

std::vector<std::string> bench_sessions()
{
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    fs::path pos = fs::path(ZV_SOURCE_DIR) / "translators" / "pos";
    std::error_code ec;
    for (const fs::directory_entry &family : fs::directory_iterator(pos, ec)) {
        fs::path dir = family.path() / "tests" / "sessions";
        if (!fs::is_directory(dir, ec))
            continue;
        for (const fs::directory_entry &f : fs::directory_iterator(dir, ec))
            if (f.path().extension() == ".session")
                out.push_back(f.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string program_of(const SESSION &s) { return std::filesystem::path(s.argv[0]).filename().string(); }

double ms(int64_t ns) { return double(ns) / 1e6; }

// The repaints of every session with a bench block.
int repaints(const std::vector<std::string> &files, int rounds)
{
    printf("Single-POS translators through zvserver: %d repaints each, last POS byte -> last COD frame\n", rounds);
    printf("%-10s %-22s %8s %10s %9s %9s %9s\n", "program", "session", "repaints", "COD/paint", "p50 ms", "p99 ms",
           "max ms");
    int failed = 0;
    for (const std::string &file : files) {
        SESSION s;
        std::string err;
        if (SESSION_load(file, &s, &err) != 0) {
            fprintf(stderr, "%s\n", err.c_str());
            failed = 1;
            continue;
        }
        if (!has_bench_block(s))
            continue;
        SESSION_TIMES times;
        SESSION_OPTIONS o;
        o.bench_rounds = rounds;
        o.times = &times;
        std::string report;
        std::string name = std::filesystem::path(file).stem().string();
        std::string program = program_of(s);
        if (SESSION_play(&s, o, &report) != 0 || times.ns.empty()) {
            printf("%-10s %-22s failed\n", program.c_str(), name.c_str());
            fprintf(stderr, "%s", report.c_str());
            failed = 1;
            continue;
        }
        std::vector<int64_t> &t = times.ns;
        std::sort(t.begin(), t.end());
        printf("%-10s %-22s %8zu %10d %9.3f %9.3f %9.3f\n", program.c_str(), name.c_str(), t.size(),
               times.records_per_run, ms(t[t.size() / 2]), ms(t[std::min(t.size() - 1, t.size() * 99 / 100)]),
               ms(t.back()));
        fflush(stdout);
    }
    printf("(target: p99 under 5 ms per repaint)\n");
    return failed;
}

bool wanted(const std::vector<std::string> &files, const std::string &file)
{
    if (files.empty())
        return true;
    for (const std::string &f : files)
        if (std::filesystem::weakly_canonical(f) == std::filesystem::weakly_canonical(file))
            return true;
    return false;
}

// The burst: each program's order sent orders times over in one piece.
int burst(const std::vector<std::string> &files, int orders)
{
    printf("\nBurst: each program's order session sent %d times over at once, through zvserver to zvdata\n", orders);
    printf("%-18s %8s %8s %8s %8s %9s %9s\n", "program", "sent", "expected", "stored", "lost", "as shown", "seconds");
    int failed = 0;
    for (const POS_ORDER_ROW &row : POS_ORDERS_rows()) {
        std::string file = ZV_SOURCE_DIR "/translators/pos/" + std::string(row.session);
        if (!wanted(files, file))
            continue;
        SESSION s, run;
        std::string err, log, report;
        if (POS_ORDERS_load(row, &s, &err) != 0) {
            fprintf(stderr, "%s\n", err.c_str());
            failed = 1;
            continue;
        }
        POS_ORDERS_run(s, nullptr, orders, &log, &run);
        run.timeout_ms = std::max(run.timeout_ms, 30000);
        size_t sent = size_t(orders) * row.orders.size();
        size_t expected = row.once ? row.orders.size() : sent; // the copies of a once row are its first orders again
        std::vector<std::string> stored;
        auto t0 = std::chrono::steady_clock::now();
        int rc = POS_ORDERS_play(run, expected, &stored, &report);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        size_t as_shown = 0; // stored as the POS showed it
        std::string first_other;
        for (size_t i = 0; i < stored.size() && i < expected; i++) {
            bool same = POS_ORDERS_same(row.orders[i % row.orders.size()], stored[i]);
            as_shown += same;
            if (!same && first_other.empty())
                first_other = "order " + std::to_string(i + 1) + ": " + stored[i];
        }
        std::string program = program_of(s);
        printf("%-18s %8zu %8zu %8zu %8zu %9zu %9.2f%s\n", program.c_str(), sent, expected, stored.size(),
               expected > stored.size() ? expected - stored.size() : 0, as_shown, secs,
               row.fault ? "  (known fault)" : "");
        if (row.once)
            printf("    (%s)\n", row.once);
        if (!first_other.empty())
            printf("    first stored otherwise, %s\n", first_other.c_str());
        fflush(stdout);
        if (rc != 0 || as_shown != expected) {
            fprintf(stderr, "%s", report.c_str());
            failed = 1;
        }
    }
    printf("(target: every order stored)\n");
    return failed;
}

// The count: each program's order sent count times over, in both ways.
int count(const std::vector<std::string> &programs, long orders, long window)
{
    printf("Count: each program's order session sent %ld times over through zvserver's POS port, %ld ahead of the\n"
           "last order that ended; whole orders (START .. FINISH as the POS showed them) counted at a hub subscriber\n",
           orders, window);
    printf("%-18s %-7s %9s %9s %7s %7s %7s %8s %9s\n", "program", "pieces", "expected", "whole", "other", "lost",
           "stray", "seconds", "orders/s");
    int failed = 0;
    for (const POS_ORDER_ROW &row : POS_ORDERS_rows()) {
        SESSION s;
        std::string err;
        if (POS_ORDERS_load(row, &s, &err) != 0) {
            fprintf(stderr, "%s\n", err.c_str());
            failed = 1;
            continue;
        }
        std::string program = program_of(s);
        bool named = std::find(programs.begin(), programs.end(), program) != programs.end();
        if (s.road != SESSION_ROAD_HUB || (!programs.empty() && !named))
            continue;
        for (ORDERCOUNT_CHUNKS chunks : {ORDERCOUNT_STREAM, ORDERCOUNT_VARIED}) {
            ORDERCOUNT c;
            std::string report;
            int rc = ORDERCOUNT_run(row, s, {.repeat = orders, .chunks = chunks, .window = window}, &c, &report);
            size_t lost = c.expected - std::min(c.expected, c.whole + c.other); // never ended
            printf("%-18s %-7s %9zu %9zu %7zu %7zu %7zu %8.1f %9.0f%s\n", program.c_str(),
                   chunks == ORDERCOUNT_STREAM ? "stream" : "varied", c.expected, c.whole, c.other, lost, c.stray,
                   c.seconds, c.seconds > 0 ? double(c.whole + c.other) / c.seconds : 0.0, row.fault ? "  (known fault)" : "");
            if (c.other)
                printf("    first other: %s\n", c.first_other.c_str());
            if (row.once)
                printf("    (its order is made once, so later copies end otherwise: %s)\n", row.once);
            fflush(stdout);
            if (rc != 0 || lost || (c.other && !row.once)) {
                fprintf(stderr, "%s", report.c_str());
                failed = 1;
            }
        }
    }
    printf("(target: every order whole; where the order is made once, every order ended, none lost)\n");
    return failed;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 500, orders = 50;
    long counted = 0, window = 4;
    std::vector<std::string> files, programs;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-n") && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-b") && i + 1 < argc)
            orders = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-c") && i + 1 < argc)
            counted = atol(argv[++i]);
        else if (!strcmp(argv[i], "-w") && i + 1 < argc)
            window = atol(argv[++i]);
        else if (!strcmp(argv[i], "-p") && i + 1 < argc)
            programs.push_back(argv[++i]);
        else
            files.push_back(argv[i]);
    }
    if (rounds < 0 || orders < 0 || counted < 0 || window < 1 || (!programs.empty() && counted == 0)) {
        fprintf(stderr, "usage: bench_translators [-n ROUNDS] [-b ORDERS] [SESSION...]\n"
                        "       bench_translators -c COUNT [-w WINDOW] [-p PROGRAM]...\n");
        return 2;
    }
    ZVTEST_enter_namespace(argc, argv);
    if (counted > 0)
        return count(programs, counted, window);
    int failed = rounds > 0 ? repaints(files.empty() ? bench_sessions() : files, rounds) : 0;
    if (orders > 0)
        failed |= burst(files, orders);
    return failed;
}
