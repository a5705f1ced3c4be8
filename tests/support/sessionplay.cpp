// Translator sessions: playing one through the real hub.
#include "support/sessionplay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "runtime/framer.h"
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/testfile.h"
#include "support/nsmain.h"
#include "support/sessionplayer.h"

// The runner's own hub clients: the subscriber takes the records, the tap
// the raw POS bytes the hub passes on.
static constexpr const char *SUBSCRIBER = "zv_session";
static constexpr const char *TAP = "zv_session_tap";

// CLOCK_MONOTONIC is unaffected by changes to the wall clock, so a benchmark sample can be taken
// as one reading minus another.
int64_t PLAYER_now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- Reports -----------------------------------------------------------------------------

std::string PLAYER_where(PLAYER *p, const SESSION_STEP &st)
{
    return p->s->file + ":" + std::to_string(st.line) + ": ";
}

// Gives -1 so that a step can report and leave in one return statement. Text is appended, so a
// complaint from finish() follows that of the failed step instead of replacing it.
int PLAYER_fail(PLAYER *p, const std::string &text)
{
    *p->report += text + "\n";
    p->failed = true;
    return -1;
}

std::string PLAYER_status_text(int status)
{
    // 129 to 192 are read as 128 plus a signal number from 1 to 64: 139 - 128 = 11 gives "status
    // 139 (signal SEGV)". sigabbrev_np returns null for a number it has no name for, which prints
    // as "?".
    if (status > 128 && status < 128 + 65) {
        const char *name = sigabbrev_np(status - 128);
        return "status " + std::to_string(status) + " (signal " + (name ? name : "?") + ")";
    }
    return "status " + std::to_string(status);
}

static std::string tail_lines(const std::string &text, size_t lines)
{
    // A final newline ends the last line and must not count as a line of its own, so the search
    // starts in front of it. For "a\nb\nc\n" and 2 lines, at goes from 5 to 3 to 1, and the text
    // from index 2 on, "b\nc\n", is kept.
    size_t at = text.size();
    if (at && text[at - 1] == '\n')
        at--;
    for (size_t n = 0; n < lines && at > 0; n++) {
        size_t nl = text.rfind('\n', at - 1);
        at = nl == std::string::npos ? 0 : nl;
    }
    // at is now either on the newline before the first line to keep, which is stepped over, or 0
    // when the text has no more lines than asked for.
    std::string out = text.substr(at && text[at] == '\n' ? at + 1 : at);
    return out.empty() || out.back() == '\n' ? out : out + "\n";
}

// The hub's log without the lines it prints for every message in debug mode.
static std::string hub_log(PLAYER *p)
{
    std::istringstream in(HUBTEST_hub_log(p->hub.get()));
    std::string out, line;
    while (std::getline(in, line))
        if (!line.empty() && line.rfind("zvmsg:", 0) != 0 && line.find(" message from ") == std::string::npos)
            out += line + "\n";
    return out;
}

// With proc.dir still empty there is no output to fetch, so finish() can ask for it even when the
// session failed during setup.
std::string PLAYER_program_output(PLAYER *p) { return p->proc.dir.empty() ? "" : CHILD_text(&p->proc); }

// ---- The program -------------------------------------------------------------------------

bool PLAYER_running(PLAYER *p)
{
    // pid is -1 both before the start and after the end, so false alone does not mean that the
    // program ended. Callers that need to know look at status too, which stays -1 until an end has
    // been noticed here.
    if (p->pid < 0)
        return false;
    if (CHILD_running(&p->proc))
        return true;
    p->status = p->proc.status;
    p->pid = -1;
    return false;
}

// ---- Reading everything that comes in ----------------------------------------------------

static void on_sub_frame(void *user, const unsigned char *frame, int len)
{
    PLAYER *p = static_cast<PLAYER *>(user);
    ZV_HDR h;
    const uint8_t *data = nullptr;
    if (zvwire_frame_decode(frame, size_t(len), &h, &data) != 0)
        return;
    // Empty frames of these three types are only counted, so a broadcast cannot turn up between
    // two records a session expects. step_broadcast waits on this count. A frame of the same type
    // that carries data is kept as a record.
    if (h.len == 0 && (h.type == ZV_MSG_TOD || h.type == ZV_MSG_SLEEP || h.type == ZV_MSG_WAKEUP)) {
        p->broadcasts++;
        return;
    }
    if (p->o.on_record) {
        p->o.on_record(h, std::string(reinterpret_cast<const char *>(data), size_t(h.len)));
        return;
    }
    // The time is taken as the frame is decoded, not when a step looks at the record, because the
    // benchmark uses it as the end of its sample.
    p->records.push_back({h, std::string(reinterpret_cast<const char *>(data), size_t(h.len)), PLAYER_now_ns()});
    if (p->o.verbose)
        printf("  got %s\n", SESSION_frame_line(h, p->records.back().data).c_str());
}

// Bytes without the hub's broadcast frames.
std::string PLAYER_strip(HUBSTRIP *s, const char *bytes, size_t n)
{
    // The stripper can give back bytes it held from an earlier call, so the result may be longer
    // than n. The buffer has room for those as well and is then cut to the length returned.
    std::string out(n + HUBSTRIP_HOLD_MAX, '\0');
    out.resize(size_t(HUBSTRIP_feed(s, bytes, int(n), out.data())));
    return out;
}

// Resetting to -1 makes a second close harmless and takes the connection out of PLAYER_pump. Steps
// also read a negative descriptor as a lost connection.
void PLAYER_close_fd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Reads whatever arrives within timeout_ms on every connection and road.
void PLAYER_pump(PLAYER *p, int timeout_ms)
{
    // Four places are enough: three hub connections and at most one road, since a session has a
    // single road.
    pollfd fds[4];
    int *owners[4];
    int n = 0;
    for (int *fd : {&p->sub_fd, &p->tap_fd, &p->pos_fd})
        if (*fd >= 0) {
            fds[n] = {*fd, POLLIN, 0};
            owners[n++] = fd;
        }
    // Relies on unopened roads holding a negative descriptor. The hub and file roads open none of
    // these three, so they add no entry here.
    int road_fd = p->pty.master >= 0 ? p->pty.master : p->udp.fd >= 0 ? p->udp.fd : p->ether.fd;
    if (road_fd >= 0) {
        fds[n] = {road_fd, POLLIN, 0};
        // A null owner marks the road, which is read through its own helper below instead of a
        // plain read().
        owners[n++] = nullptr;
    }
    // A failed or interrupted poll is treated like a quiet one, as the waiting callers loop
    // against their own deadline. With no descriptor open, poll simply sleeps for timeout_ms,
    // which still paces those loops.
    if (poll(fds, nfds_t(n), timeout_ms) <= 0)
        return;
    for (int i = 0; i < n; i++) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        if (!owners[i]) {
            if (p->pty.master >= 0)
                PTYPAIR_read(&p->pty, &p->replies, 0);
            else if (p->udp.fd >= 0)
                UDPSEND_read(&p->udp, &p->replies, 0);
            else
                ETHERLINK_read(&p->ether, &p->replies, 0);
            continue;
        }
        char buf[65536];
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            PLAYER_close_fd(owners[i]); // the hub went away
            continue;
        }
        // Subscriber bytes go through the framer, which hands whole frames to on_sub_frame. Tap
        // bytes are only counted, for send_pos to compare with what it sent. The rest are answers
        // on the POS port, joined into one stream for the reply steps.
        if (owners[i] == &p->sub_fd)
            FRAMER_feed(p->sub_framer, buf, int(got));
        else if (owners[i] == &p->tap_fd)
            p->tap_bytes += long(PLAYER_strip(&p->tap_strip, buf, size_t(got)).size());
        else
            p->replies += PLAYER_strip(&p->reply_strip, buf, size_t(got));
    }
}

// Waits until done() holds: true, or false after the session's time-out, or
// soon after the program ended when ends_wait is set (what it sent before
// is still taken in).
bool PLAYER_wait_for(PLAYER *p, const std::function<bool()> &done, bool ends_wait)
{
    // done() is tested before the deadline, so something that arrived in the last pump still
    // counts. It may look at things no descriptor announces, such as program output or a file, so
    // a pump lasts at most 50 ms before it is asked again.
    int64_t deadline = TESTCLOCK_now_ms() + p->s->timeout_ms;
    int64_t ended_at = -1;
    for (;;) {
        if (done())
            return true;
        int64_t now = TESTCLOCK_now_ms();
        if (now >= deadline)
            return false;
        if (ends_wait && ended_at < 0 && p->started && !PLAYER_running(p))
            ended_at = now;
        // The half second lets records already on their way through the hub arrive. With a
        // time-out of 10000 ms and a program found ended at 2000 ms, the wait gives up soon after
        // 2500 ms.
        if (ended_at >= 0 && now - ended_at > 500)
            return false;
        PLAYER_pump(p, int(std::min<int64_t>(50, deadline - now)));
    }
}

std::string PLAYER_timeout_text(PLAYER *p)
{
    // Called for its side effect: it takes over the status of a program that ended since the last
    // look, which the next line needs.
    PLAYER_running(p);
    if (p->status >= 0 && p->pid < 0)
        return "the program ended with " + PLAYER_status_text(p->status);
    return "time-out after " + std::to_string(p->s->timeout_ms) + " ms";
}

// ---- Start-up ----------------------------------------------------------------------------

int PLAYER_expand(PLAYER *p, const std::string &text, int line, std::string *out)
{
    // Callers that expand text with no line number at hand pass 0 as the line.
    std::string err;
    if (SESSION_expand(text, p->vars, out, &err) == 0)
        return 0;
    return PLAYER_fail(p, p->s->file + ":" + std::to_string(line) + ": " + err);
}

static int open_road(PLAYER *p)
{
    const SESSION *s = p->s;
    switch (s->road) {
    case SESSION_ROAD_HUB: // once the hub is up
        return 0;
    case SESSION_ROAD_PTY:
        if (PTYPAIR_open(&p->pty, s->pty_settings.c_str()) != 0)
            return PLAYER_fail(p, "cannot open a pseudo-terminal set to '" + s->pty_settings + "': " + strerror(errno));
        p->vars.emplace_back("pty", p->pty.path);
        return 0;
    case SESSION_ROAD_UDP:
        return UDPSEND_open(&p->udp, s->udp_port) == 0 ? 0 : PLAYER_fail(p, "cannot open a UDP socket");
    case SESSION_ROAD_FILE:
        return 0;
    case SESSION_ROAD_ETHER:
        return ETHERLINK_open(&p->ether, s->ether_iface.c_str()) == 0
                   ? 0
                   : PLAYER_fail(p, "cannot make the register network " + s->ether_iface);
    }
    return 0;
}

static int start_hub(PLAYER *p)
{
    std::string conf;
    for (const std::string &line : p->s->hub_conf) {
        std::string l;
        if (PLAYER_expand(p, line, 0, &l) != 0)
            return -1;
        conf += l + "\n";
    }
    // The hub's start-up is not what a session times: a session's short step
    // time-out must not fail it on a busy machine.
    const int hub_ms = std::max(p->s->timeout_ms, 15000);
    p->hub = std::make_unique<HUBTEST_HUB>();
    if (HUBTEST_hub_start(p->hub.get(), conf) != 0 || !HUBTEST_hub_ready(p->hub.get(), hub_ms))
        return PLAYER_fail(p, "the hub did not come up");
    p->sub_fd = HUBTEST_connect_tcp(10162, hub_ms);
    p->tap_fd = HUBTEST_connect_tcp(10162, hub_ms);
    if (p->sub_fd < 0 || p->tap_fd < 0)
        return PLAYER_fail(p, "cannot connect to the hub");
    // The framer has to exist before anything pumps, because PLAYER_pump feeds it as soon as
    // sub_fd has data. p comes back to on_sub_frame as its user pointer.
    p->sub_framer = zv_io_open_ctx(int(ZV_FRAME_MAX), on_sub_frame, p);
    // The subscriber takes the records; the tap sees the raw POS bytes the
    // hub passes on, so a pos step knows they are on their way.
    send_zvreg(p->sub_fd, SUBSCRIBER, 0, ZV_ID_RPORT);
    send_zvreg(p->tap_fd, TAP, 0, ZV_POS_DATA);
    // Both registrations must show in the hub's log before the program or a step sends anything.
    // Otherwise early records could miss the subscriber, and POS bytes could miss the tap and
    // leave send_pos waiting for its count.
    for (const char *name : {SUBSCRIBER, TAP})
        if (!HUBTEST_hub_logged(p->hub.get(), "client \"" + std::string(name) + "\" has registered", hub_ms))
            return PLAYER_fail(p, "the hub did not register the session's own clients");
    if (p->s->road == SESSION_ROAD_HUB) {
        p->pos_fd = HUBTEST_connect_tcp(9162, hub_ms);
        if (p->pos_fd < 0)
            return PLAYER_fail(p, "cannot connect to the hub's POS port 9162");
        // Each pos step leaves at once: once the hub answers the POS (ACKs),
        // its delayed ACKs would otherwise hold a step behind Nagle for 40 ms.
        int on = 1;
        setsockopt(p->pos_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return 0;
}

static int setup(PLAYER *p)
{
    const SESSION *s = p->s;
    char tmpl[] = "/tmp/session.XXXXXX";
    if (!mkdtemp(tmpl))
        return PLAYER_fail(p, "cannot make a working directory");
    p->dir = tmpl;
    p->vars = {{"dir", p->dir}, {"bin", std::string(ZV_BINARY_DIR) + "/bin"}, {"sessions", s->dir}};
    // Each stream needs its own state, since a broadcast frame can be split over two reads and the
    // parts of different streams must not be joined.
    HUBSTRIP_init(&p->tap_strip);
    HUBSTRIP_init(&p->sent_strip);
    HUBSTRIP_init(&p->reply_strip);
    if (open_road(p) != 0)
        return -1;
    // The runner has a mount namespace of its own: the stand-ins vanish with it.
    for (const auto &[path, file] : s->stand_ins) {
        std::string from;
        if (PLAYER_expand(p, file, 0, &from) != 0)
            return -1;
        if (mount(from.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return PLAYER_fail(p, "cannot put " + from + " in place of " + path + ": " + strerror(errno));
    }
    if (s->road == SESSION_ROAD_FILE && PLAYER_expand(p, s->road_path, 0, &p->road_path) != 0)
        return -1;
    for (const std::string &a : s->argv) {
        std::string arg;
        if (PLAYER_expand(p, a, s->program_line, &arg) != 0)
            return -1;
        p->argv.push_back(arg);
    }
    // A bare name is looked up among the built programs, while anything with a slash is used as
    // written. argv must hold at least one entry.
    if (p->argv[0].find('/') == std::string::npos)
        p->argv[0] = ZVTEST_program(p->argv[0].c_str());
    if (access(p->argv[0].c_str(), X_OK) != 0)
        return PLAYER_fail(p, s->file + ":" + std::to_string(s->program_line) + ": no program " + p->argv[0]);
    std::string conf;
    for (const std::string &line : s->conf) {
        std::string l;
        if (PLAYER_expand(p, line, 0, &l) != 0)
            return -1;
        conf += l + "\n";
    }
    // Must be in place before the program starts, which happens with p->dir as its working
    // directory.
    if (TESTFILE_write(p->dir + "/zv.conf", conf) != 0)
        return PLAYER_fail(p, "cannot write " + p->dir + "/zv.conf");
    return s->hub ? start_hub(p) : 0;
}

int PLAYER_start_program(PLAYER *p, int line)
{
    // Both the start step and the automatic start in run_step come through here, so a second call
    // does nothing. The flag is set before the attempt, so a failed start is not tried again.
    if (p->started)
        return 0;
    p->started = true;
    if (CHILD_start(&p->proc, p->argv, {.cwd = p->dir, .merge_stderr = true}) != 0)
        return PLAYER_fail(p, "cannot start " + p->argv[0]);
    p->pid = p->proc.pid;
    const std::string &name = p->s->registers;
    // Without a name to look for or a hub to log it, the step is done once the process is
    // launched. Otherwise it waits for the log line, so that later steps meet a registered
    // program.
    if (name.empty() || !p->hub)
        return 0;
    std::string text = "client \"" + name + "\" has registered";
    if (!PLAYER_wait_for(p, [&] { return HUBTEST_hub_log(p->hub.get()).find(text) != std::string::npos; }))
        return PLAYER_fail(p, p->s->file + ":" + std::to_string(line) + ": " + p->argv[0] +
                                  " did not register with the hub as \"" + name + "\" (" + PLAYER_timeout_text(p) +
                                  ")");
    return 0;
}

static int play_all(PLAYER *p)
{
    const SESSION *s = p->s;
    if (setup(p) != 0)
        return -1;
    // One start step anywhere in the session turns off the automatic start before the first step,
    // so the steps ahead of it run without the program.
    for (const SESSION_STEP &st : s->steps)
        p->start_step |= st.op == SESSION_START;
    size_t begin, end;
    PLAYER_bench_block(s, &begin, &end);
    // Without rounds, a place for the samples or a block with steps in it, the session is played
    // straight through. Otherwise the block is played once as a test, then the rounds run, then
    // the steps from its end on.
    if (p->o.bench_rounds <= 0 || !p->o.times || begin >= end) {
        if (PLAYER_run_steps(p, 0, s->steps.size()) != 0)
            return -1;
    } else if (PLAYER_run_steps(p, 0, end) != 0 || PLAYER_bench_rounds(p, begin, end) != 0 ||
               PLAYER_run_steps(p, end, s->steps.size()) != 0) {
        return -1;
    }
    if (p->o.until && !PLAYER_wait_for(p, p->o.until, false))
        return PLAYER_fail(p, s->file + ": " + p->o.until_text + " never came (" + PLAYER_timeout_text(p) + ")");
    return 0;
}

// Ends what is still running; a program that ended by itself where no step
// asked for it, or that does not end on SIGTERM, fails the session.
static void finish(PLAYER *p)
{
    // The program is ended while the hub is still up, so losing the hub cannot be what ends it
    // here.
    if (PLAYER_running(p)) {
        CHILD_signal(&p->proc, SIGTERM);
        if (!PLAYER_wait_for(
                p, [&] { return !PLAYER_running(p); }, false)) {
            CHILD_wait(&p->proc, 0); // killed with its group
            p->pid = -1;
            PLAYER_fail(p, p->s->file + ": " + p->argv[0] + " did not end within " + std::to_string(p->s->timeout_ms) +
                               " ms of SIGTERM");
        }
    } else if (p->status >= 0 && !p->end_caused && !p->exit_checked) {
        // A status of 0 or more means it did run and end. That is accepted if a step signalled it
        // or stopped the hub, or if an exit step has already judged it.
        PLAYER_fail(p, p->s->file + ": " + p->argv[0] + " ended by itself with " + PLAYER_status_text(p->status) +
                           " where the session did not expect it");
    }
    // Has to come before the cleanup below, as the hub's log is read through p->hub.
    if (p->failed) {
        *p->report += "--- output of " + (p->argv.empty() ? std::string("the program") : p->argv[0]) +
                      " (its end) ---\n" + tail_lines(PLAYER_program_output(p), 60);
        if (p->hub)
            *p->report += "--- hub log (its end, without its message dumps) ---\n" + tail_lines(hub_log(p), 25);
    }
    PLAYER_close_fd(&p->sub_fd);
    PLAYER_close_fd(&p->tap_fd);
    PLAYER_close_fd(&p->pos_fd);
    if (p->sub_framer)
        FRAMER_destructor(p->sub_framer);
    p->hub.reset();
    PTYPAIR_close(&p->pty);
    UDPSEND_close(&p->udp);
    ETHERLINK_close(&p->ether);
    for (const auto &stand_in : p->s->stand_ins)
        umount2(stand_in.first.c_str(), MNT_DETACH); // the next session of this run sees the real one
}

int SESSION_play(const SESSION *s, const SESSION_OPTIONS &o, std::string *report)
{
    PLAYER p;
    p.s = s;
    p.o = o;
    p.report = report;
    // A write to a connection the other side has closed then returns an error that fails the step,
    // instead of killing the runner. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    // The result can be ignored because PLAYER_fail has set p.failed. finish() must run either
    // way, to end the processes and undo the mounts.
    play_all(&p);
    finish(&p);
    return p.failed ? 1 : 0;
}
