// Order display benchmark: zvkopa_ng on DirectFB's dummy system in a private
// namespace, this program as its hub.
//  - latency from the last line of an order to the flip of its screen (the
//    screen dump's time), after two orders that warm up: 20 lines without batch flags (target: the 0.1 s
//    redraw delay plus under 50 ms, so under 150 ms) and 20 lines with batch
//    flags (target under 50 ms);
//  - CPU of the display thread over 30 s on a static promotion (target under
//    2 % of a core) and on the screen saver (under 5 %).
// Usage: orderdisplay_bench [seconds for each CPU run, default 30]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kopatest.h"
#include "support/nsmain.h"

namespace {

bool is_order_screen(const Screen &s) { return s.count(480, 300, 40, 40, 200, 210, 230, 12) > 1500; }

// Each order ends with an item whose picture alternates between two
// colours, so every order's screen is told from the one before.
double order_latency(Kopa &k, int order_no, bool batch)
{
    bool blue = order_no % 2;
    k.send_cod(0, ZV_COD_ORDER_START, order_no, 0, 0, 0);
    for (int i = 0; i < 20; i++)
        k.send_cod(batch && i < 19 ? ZV_COD_BATCH_FLG : 0, ZV_COD_ORDER_ITEM, order_no, i + 1, 1, 100 + i,
                   i < 19 ? "ITEM"
                   : blue ? "PICA"
                          : "PICB");
    double last = wall_now();
    Screen s;
    if (!k.next_screen(&s, 10000, [blue](const Screen &x) {
            return is_order_screen(x) && x.count(880, 660, 60, 60, blue ? 20 : 200, 40, blue ? 200 : 20, 30) > 3000;
        }))
        return -1;
    return s.mtime - last;
}

// Display thread's CPU seconds: the zvkopa_ng thread running SCHED_FIFO.
double fifo_thread_cpu(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    double total = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> f;
        std::string w;
        while (fields >> w)
            f.push_back(w);
        // after the name: state is field 3, utime 14, stime 15, policy 41
        if (f.size() < 39)
            continue;
        if (std::stoi(f[38]) == 1)
            total += (std::stod(f[11]) + std::stod(f[12])) / sysconf(_SC_CLK_TCK);
    }
    closedir(d);
    return total;
}

double cpu_share(const std::string &conf, int seconds)
{
    Kopa::prepare_root(conf);
    Kopa k;
    k.dump_dir.clear(); // no screen dumps: they would be counted too
    if (!k.start({}))
        return -1;
    sleep(2);
    double before = fifo_thread_cpu(k.proc.pid);
    double t0 = wall_now();
    sleep(seconds);
    double used = fifo_thread_cpu(k.proc.pid) - before;
    double share = 100.0 * used / (wall_now() - t0);
    k.stop();
    return share;
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    int seconds = argc > 1 ? atoi(argv[1]) : 30;
    Kopa::prepare_root("display_mode = landscape\n");
    FILE *items = fopen("/var/zv/items", "w");
    if (items) {
        fputs("\"PICA\",\"A\",\"a\",0,\"TRUE\",\"\",\"FALSE\"\n\"PICB\",\"B\",\"b\",0,\"TRUE\",\"\",\"FALSE\"\n",
              items);
        fclose(items);
    }
    write_jpeg("/home/zv/images/items/a.jpg", 207, 137, 20, 40, 200);
    write_jpeg("/home/zv/images/items/b.jpg", 207, 137, 200, 40, 20);
    {
        Kopa k;
        if (!k.start({})) {
            fprintf(stderr, "zvkopa_ng did not start\n");
            return 1;
        }
        sleep(1);
        // DirectFB's first use of each picture and of the receipt's glyphs is
        // slow: the first two orders are reported on their own.
        printf("first two orders after start-up (no batch flags): last line to flip:");
        for (int i = 0; i < 2; i++) {
            double l = order_latency(k, 90 + i, false);
            printf(l >= 0 ? " %.1f ms" : " no screen", l * 1000);
            usleep(300000);
        }
        printf("\n");
        for (int batch = 0; batch < 2; batch++) {
            std::vector<double> v;
            for (int i = 0; i < 5; i++) {
                double l = order_latency(k, 100 + batch * 10 + i, batch);
                if (l >= 0)
                    v.push_back(l * 1000);
                usleep(300000);
            }
            std::sort(v.begin(), v.end());
            if (v.empty())
                printf("20 lines %s: no screen\n", batch ? "with batch flags" : "without batch flags");
            else
                printf("20 lines %s: last line to flip: median %.1f ms, max %.1f ms (target %s)\n",
                       batch ? "with batch flags" : "without batch flags", v[v.size() / 2], v.back(),
                       batch ? "< 50 ms" : "< 150 ms");
        }
        k.stop();
    }
    std::string still = "display_mode = landscape\n";
    for (const char *type : {"sun", "week", "fri", "sat"})
        for (const char *part : {"break", "lunch", "dinner", "closed"})
            still += std::string("pop_") + type + "_" + part + " = none.jpg 3600\n";
    printf("display thread CPU, static promotion: %.2f %% of a core over %d s (target < 2 %%)\n",
           cpu_share(still, seconds), seconds);
    printf("display thread CPU, screen saver: %.2f %% of a core over %d s (target < 5 %%)\n",
           cpu_share("display_mode = landscape\nvehicle_detect = yes\nscreen_saver_text = \"Welcome\"\n", seconds),
           seconds);
    return 0;
}
