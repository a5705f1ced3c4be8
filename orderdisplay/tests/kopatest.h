// Running zvkopa_ng on DirectFB's dummy system in the test's private
// namespace, with this test playing the hub on 127.0.0.1:10162, and
// looking at the screens it dumps.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/zvwire.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/screenfile.h"

struct Kopa {
    CHILD proc; // standard output and error together
    int listen_fd = -1;
    HUBTEST_PEER hub;                   // its hub connection, with own_hub
    std::string dump_dir = "/tmp/dump"; // empty: no screen dumps
    bool own_hub = true;                // false: a real hub is on the port
    ScreenSeq dumps{dump_dir, "zvkopa_ng"};

    // ZVROOT /home/zv with the font, /var/zv/data.sqlite3, zv.conf.
    static void prepare_root(const std::string &conf);
    // Starts the program and, with own_hub, takes its hub connection;
    // false on failure.
    bool start(const std::vector<std::string> &args = {"-d"});
    // SIGTERM; the exit status (128 + signal), -1 when it did not end.
    int stop();
    std::string log();
    bool wait_log(const std::string &text, int timeout_ms);
    void send_cod(int flags, int kind, int order_no, int item_id, int qty, int price, const char *mnemonic = "");
    void send_trip(int code);
    // The next dumped screen that satisfies pred, within timeout_ms.
    bool next_screen(Screen *out, int timeout_ms, const std::function<bool(const Screen &)> &pred = nullptr);
    ~Kopa();
};

// main() of a program test: the tests run inside the private namespace,
// on UTC (the promotion dates are days of UTC here).
int KOPATEST_main(int argc, char **argv);

// Writes a plain w x h JPEG of one colour, baseline or progressive.
bool write_jpeg(const std::string &path, int w, int h, int r, int g, int b, bool progressive = false);
double wall_now();
// Runs an SQL script on the database file; 0 on success.
int run_sql(const char *path, const std::string &sql);
// Head office's tables as the promotion query reads them: one promotion,
// valid from yesterday to tomorrow all day, for this device (id 42), shown
// through binder binder_id with landscape graphic graphic_id for
// duration_sec seconds; 0 on success.
int fill_head_office_promotion(const char *db, int binder_id, int graphic_id, double duration_sec);
