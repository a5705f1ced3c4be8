// Single-POS translator benchmark: every session with a bench block under
// translators/pos/*/tests/sessions is played through the real hub (in a
// private namespace, so it needs root), then its repaints are sent again and
// again; each is timed from its last POS byte to the arrival of its last
// COD frame at a hub subscriber. One row per session: p50, p99 and max,
// and the COD frames each repaint brings. A program joins the table by
// adding a session with a bench block (see README.md).
//
//   bench_translators [-n ROUNDS] [SESSION...]   (default: 500 rounds, every bench session)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

double ms(int64_t ns) { return double(ns) / 1e6; }

} // namespace

int main(int argc, char **argv)
{
    int rounds = 500;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-n") && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else
            files.push_back(argv[i]);
    }
    if (rounds < 1) {
        fprintf(stderr, "usage: bench_translators [-n ROUNDS] [SESSION...]\n");
        return 2;
    }
    ZVTEST_enter_namespace(argc, argv);
    if (files.empty())
        files = bench_sessions();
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
        std::string program = std::filesystem::path(s.argv[0]).filename().string();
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
