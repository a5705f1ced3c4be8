#include "kopatest.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/nsmain.h"

double wall_now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

void Kopa::prepare_root(const std::string &conf)
{
    mkdir("/home/zv/fonts", 0755);
    for (const char *d : {"/home/zv/images", "/home/zv/images/items", "/home/zv/images/vorm", "/home/zv/images/pops",
                          "/home/zv/images/suggest", "/home/zv/images/system"})
        mkdir(d, 0755);
    symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/home/zv/fonts/charterb.ttf");
    std::string cmd = std::string(ZVTEST_program("zvdbinit")) + " /var/zv/data.sqlite3 >/dev/null 2>&1";
    if (access("/var/zv/data.sqlite3", F_OK) != 0 && system(cmd.c_str()) != 0)
        fprintf(stderr, "zvdbinit failed\n");
    std::ofstream("/home/zv/zv.conf") << conf;
}

bool Kopa::start(const std::vector<std::string> &args)
{
    if (!dump_dir.empty())
        mkdir(dump_dir.c_str(), 0755);
    if (own_hub) {
        listen_fd = HUBTEST_listen_tcp(10162);
        if (listen_fd < 0)
            return false;
    }
    pid = fork();
    if (pid == 0) {
        int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("ZVROOT", "/home/zv", 1);
        if (!dump_dir.empty())
            setenv("ZV_SCREEN_DUMP", dump_dir.c_str(), 1);
        std::vector<std::string> all = {ZVTEST_program("zvkopa_ng"), "--dfb:system=dummy", "--dfb:mode=1024x768"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (!own_hub)
        return pid > 0;
    struct pollfd p = {listen_fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1)
        return false;
    hub_fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (hub_fd < 0)
        return false;
    reader = HUBTEST_reader_new(hub_fd);
    return true;
}

int Kopa::stop()
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1;
}

std::string Kopa::log() const
{
    std::ifstream in(log_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Kopa::wait_log(const std::string &text, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 50) {
        if (log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void Kopa::send_cod(int flags, int kind, int order_no, int item_id, int qty, int price, const char *mnemonic)
{
    ZV_COD c;
    memset(&c, 0, sizeof c);
    c.type = kind;
    c.order_no = order_no;
    c.item_id = item_id;
    c.qty = qty;
    c.price = price;
    snprintf(c.mnemonic, sizeof c.mnemonic, "%s", mnemonic);
    send_zv_cod(hub_fd, flags, "test", &c);
}

void Kopa::send_trip(int code) { send_zvmsgx(hub_fd, ZV_ID_TRIP, ZV_MSG_TRIP, code, "test", nullptr, 0); }

bool Kopa::next_screen(Screen *out, int timeout_ms, const std::function<bool(const Screen &)> &pred)
{
    dumps.dir = dump_dir;
    return dumps.next_screen(out, timeout_ms, pred);
}

Kopa::~Kopa()
{
    if (pid > 0)
        stop();
    if (reader)
        HUBTEST_reader_free(reader);
    if (hub_fd >= 0)
        close(hub_fd);
    if (listen_fd >= 0)
        close(listen_fd);
    if (!dump_dir.empty())
        (void)system(("rm -rf " + dump_dir).c_str());
}

bool write_jpeg(const std::string &path, int w, int h, int r, int g, int b, bool progressive)
{
    return SCREENFILE_write_jpeg(path, w, h, r, g, b, progressive);
}

int run_sql(const char *path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK)
        return 1;
    char *err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    if (err) {
        fprintf(stderr, "sql: %s\n", err);
        sqlite3_free(err);
    }
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}

int fill_head_office_promotion(const char *db, int binder_id, int graphic_id, double duration_sec)
{
    long today = (long)(time(nullptr) / 86400) - 10957; // days since 2000-01-01 (UTC)
    std::ostringstream sql;
    sql << "INSERT INTO int_registry_tbl (key, val) VALUES ('device_id', 42);"
        << "INSERT INTO promotion_tbl (id, title, priority, begin_date, end_date) VALUES (1, 'p', 1, " << today - 1
        << ", " << today + 1 << ");"
        << "INSERT INTO scheduleTime_tbl (id, dayPartLabel_id, begin_time, end_time) VALUES (1, 4, 0, 86400000000);"
        << "INSERT INTO promotion_dayPartLabel_binder_tbl (id, promotion_id, dayPartLabel_id) VALUES (1, 1, 4);"
        << "INSERT INTO promotion_pop_binder_tbl (id, promotion_id, landscape_graphic_id, portrait_graphic_id, "
           "duration_sec) VALUES ("
        << binder_id << ", 1, " << graphic_id << ", NULL, " << duration_sec << ");"
        << "INSERT INTO promotion_market_binder_tbl (id, promotion_id, market_id) VALUES (1, 1, 9);"
        << "INSERT INTO market_device_binder_tbl (id, market_id, device_id) VALUES (1, 9, 42);";
    return run_sql(db, sql.str());
}
