// Translator sessions: the steps of a session, and the benchmark rounds
// over its bench block.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "runtime/fdwrite.h"
#include "runtime/hubstrip.h"
#include "support/filefeed.h"
#include "support/testfile.h"
#include "support/sessionplayer.h"
#include "support/testclock.h"

// ---- Steps -------------------------------------------------------------------------------

static bool is_record(const SESSION_STEP &st) { return st.op == SESSION_COD || st.op == SESSION_FRAME; }

// Sends bytes on the road; on the hub's POS port, waits until the hub has
// passed them on to its raw POS clients.
static int send_pos(PLAYER *p, const SESSION_STEP &st, const std::string &bytes)
{
    switch (p->s->road) {
    case SESSION_ROAD_HUB: {
        if (p->pos_fd < 0 || FDWRITE_all(p->pos_fd, bytes.data(), bytes.size()) != long(bytes.size()))
            return PLAYER_fail(p, PLAYER_where(p, st) + "cannot write to the hub's POS port");
        // Both totals run over the whole session and leave out broadcast frames, so they can be
        // compared. After steps of 100 and 50 plain bytes the wait below lasts until the tap has
        // counted 150.
        p->sent_bytes += long(PLAYER_strip(&p->sent_strip, bytes.data(), bytes.size()).size());
        // A closed tap ends the wait too, since its count can no longer grow. The program's end
        // does not, because relaying the bytes is the hub's work alone.
        if (!PLAYER_wait_for(
                p, [&] { return p->tap_bytes >= p->sent_bytes || p->tap_fd < 0; }, false))
            return PLAYER_fail(p, PLAYER_where(p, st) + "the hub did not pass the POS bytes on");
        return 0;
    }
    case SESSION_ROAD_PTY:
        return PTYPAIR_write(&p->pty, bytes.data(), bytes.size()) == 0
                   ? 0
                   : PLAYER_fail(p, PLAYER_where(p, st) + "cannot write to the line");
    case SESSION_ROAD_UDP:
        return UDPSEND_send(&p->udp, bytes.data(), bytes.size()) == 0
                   ? 0
                   : PLAYER_fail(p, PLAYER_where(p, st) + "cannot send");
    case SESSION_ROAD_FILE:
        return FILEFEED_append(p->road_path.c_str(), bytes.data(), bytes.size()) == 0
                   ? 0
                   : PLAYER_fail(p, PLAYER_where(p, st) + "cannot append to " + p->road_path);
    case SESSION_ROAD_ETHER:
        return ETHERLINK_send(&p->ether, bytes.data(), bytes.size()) == 0
                   ? 0
                   : PLAYER_fail(p, PLAYER_where(p, st) + "cannot send the frame");
    }
    return 0;
}

// Lists records [from, to), cut to what has arrived, so callers may ask past the end. The row at
// index mark gets mark_at in front; size_t(-1) equals no index and so marks none.
static std::string records_text(PLAYER *p, size_t from, size_t to, const char *mark_at, size_t mark)
{
    std::string out;
    for (size_t i = from; i < to && i < p->records.size(); i++)
        out += std::string(i == mark ? mark_at : "          ") +
               SESSION_frame_line(p->records[i].h, p->records[i].data) + "\n";
    return out;
}

// Records are taken strictly in order of arrival, with next_record as the first one not yet taken.
// One that came during an earlier step satisfies the wait at once.
static int step_record(PLAYER *p, const SESSION_STEP &st)
{
    const SESSION_RECORD &want = st.record;
    if (!PLAYER_wait_for(p, [&] { return p->records.size() > p->next_record; })) {
        std::string before = p->next_record ? "\n  after:    " + SESSION_frame_line(p->records[p->next_record - 1].h,
                                                                                    p->records[p->next_record - 1].data)
                                            : "";
        return PLAYER_fail(p, PLAYER_where(p, st) + "no record came (" + PLAYER_timeout_text(p) +
                                  ")\n  expected: " + SESSION_record_line(want) + before);
    }
    const RECORD &got = p->records[p->next_record];
    if (!SESSION_record_matches(want, got.h, got.data)) {
        size_t from = p->next_record > 3 ? p->next_record - 3 : 0;
        PLAYER_pump(p, 100); // what follows, for the picture
        return PLAYER_fail(p, PLAYER_where(p, st) + "record " + std::to_string(p->next_record + 1) +
                                  " differs\n  expected: " + SESSION_record_line(want) +
                                  "\n  got:      " + SESSION_frame_line(got.h, got.data) + "\nrecords around it:\n" +
                                  records_text(p, from, p->next_record + 4, "  >>>     ", p->next_record));
    }
    // Only a match moves the position on.
    p->next_record++;
    return 0;
}

// skip and the record lines after it: the first place in the stream where
// all of them follow one another.
static int step_skip(PLAYER *p, const std::vector<SESSION_STEP> &block, const SESSION_STEP &at)
{
    size_t n = block.size();
    // Compares the block with the n records from i on. The caller makes sure that i + n does not
    // pass the end of the records.
    auto match_at = [&](size_t i) {
        for (size_t k = 0; k < n; k++)
            if (!SESSION_record_matches(block[k].record, p->records[i + k].h, p->records[i + k].data))
                return false;
        return true;
    };
    size_t found = 0;
    bool ok = PLAYER_wait_for(p, [&] {
        // Each try starts again at next_record, because a match may begin in records that were
        // there before and be completed by a new one. For a block A, B and the stream X, A, A, B,
        // places 0 and 1 fail and place 2 matches.
        for (size_t i = p->next_record; i + n <= p->records.size(); i++)
            if (match_at(i)) {
                found = i;
                return true;
            }
        return false;
    });
    if (ok) {
        // Drops the records before the match and takes the matched ones: with a match at 2 and n =
        // 2, the next record step looks at index 4.
        p->next_record = found + n;
        return 0;
    }
    std::string want;
    for (const SESSION_STEP &st : block)
        want += "  " + SESSION_record_line(st.record) + "\n";
    // Shows at most the last 40 untaken records: with next_record 10 and 100 records, the list
    // starts at index 60.
    size_t from = p->records.size() > p->next_record + 40 ? p->records.size() - 40 : p->next_record;
    return PLAYER_fail(p, PLAYER_where(p, at) + "these records never came one after another (" +
                              PLAYER_timeout_text(p) + "):\n" + want + "records got after line " +
                              std::to_string(at.line) + ":\n" +
                              records_text(p, from, p->records.size(), "", size_t(-1)));
}

static int step_reply(PLAYER *p, const SESSION_STEP &st)
{
    size_t n = st.bytes.size();
    // Replies form one stream in which the borders between reads are lost, so the step waits for a
    // number of bytes. More than n is fine: the rest stays for the next reply step.
    bool ok = PLAYER_wait_for(p, [&] { return p->replies.size() - p->next_reply >= n; });
    // When the wait failed this is just the shorter part that did come, for the report. next_reply
    // does not pass the end of replies, as it only moves over bytes that were compared.
    std::string got = p->replies.substr(p->next_reply, n);
    if (ok && got == st.bytes) {
        p->next_reply += n;
        return 0;
    }
    return PLAYER_fail(
        p, PLAYER_where(p, st) + (ok ? "reply differs" : "reply incomplete (" + PLAYER_timeout_text(p) + ")") +
               "\n  expected: " + SESSION_bytes_text(st.bytes) + "\n  got:      " + SESSION_bytes_text(got));
}

static int step_nothing_more(PLAYER *p, const SESSION_STEP &st)
{
    int64_t end = TESTCLOCK_now_ms() + p->s->quiet_ms;
    // A pump returns as soon as anything arrives, so it is repeated until the full quiet_ms has
    // passed.
    for (int64_t now = TESTCLOCK_now_ms(); now < end; now = TESTCLOCK_now_ms())
        PLAYER_pump(p, int(end - now));
    // The stripper may still hold bytes that could have begun a broadcast frame. After the quiet
    // time they count as reply bytes; without the flush a short stray reply could go unnoticed.
    char held[HUBSTRIP_HOLD_MAX];
    p->replies.append(held, size_t(HUBSTRIP_flush(&p->reply_strip, held)));
    std::string more;
    if (p->records.size() > p->next_record)
        more += "records:\n" + records_text(p, p->next_record, p->next_record + 20, "          ", size_t(-1));
    if (p->replies.size() > p->next_reply)
        more += "reply: " + SESSION_bytes_text(p->replies.substr(p->next_reply)) + "\n";
    if (more.empty())
        return 0;
    return PLAYER_fail(p, PLAYER_where(p, st) + "expected nothing more, got\n" + more);
}

static int step_text(PLAYER *p, const SESSION_STEP &st)
{
    bool output = st.op == SESSION_OUTPUT;
    size_t found = std::string::npos;
    // Run again on every turn of the wait, as output and log grow meanwhile. In a session without
    // a hub, a hub-log step finds nothing and fails when the wait ends.
    auto holds = [&] {
        found = output ? PLAYER_program_output(p).find(st.bytes, p->output_at)
                       : (p->hub ? HUBTEST_hub_log(p->hub.get()).find(st.bytes) : std::string::npos);
        return found != std::string::npos;
    };
    if (PLAYER_wait_for(p, holds)) {
        // Output steps must match in order, each one searching behind the previous match. With the
        // output "ready\nready\n", two steps for "ready" match at 0 and 6. The hub's log keeps no
        // such position and is searched from its start each time.
        if (output)
            p->output_at = found + st.bytes.size();
        return 0;
    }
    return PLAYER_fail(p, PLAYER_where(p, st) + (output ? "the program's output" : "the hub's log") + " never held " +
                              SESSION_bytes_text(st.bytes) + " (" + PLAYER_timeout_text(p) + ")");
}

static int step_file(PLAYER *p, const SESSION_STEP &st)
{
    std::string path, got;
    if (PLAYER_expand(p, st.path, st.line, &path) != 0)
        return -1;
    struct stat sb;
    // Polled, so a file the program is still writing passes once its content is complete. lstat
    // does not follow a symbolic link, so a link to the right file does not pass.
    auto holds = [&] {
        if (lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
            return false;
        got = TESTFILE_read(path);
        // A negative number means the step gave no mode. The mask 07777 takes in the set-user-ID,
        // set-group-ID and sticky bits beside the permissions, so an expected 0644 fails if one of
        // those is set.
        return got == st.bytes && (st.number < 0 || long(sb.st_mode & 07777) == st.number);
    };
    if (PLAYER_wait_for(p, holds))
        return 0;
    char mode[16];
    snprintf(mode, sizeof mode, "%04o", unsigned(sb.st_mode & 07777));
    return PLAYER_fail(p, PLAYER_where(p, st) + path + " is not as expected (" + PLAYER_timeout_text(p) +
                              ")\n  expected: " + SESSION_bytes_text(st.bytes) +
                              "\n  got:      " + SESSION_bytes_text(got) + " mode " + mode);
}

static int step_exit(PLAYER *p, const SESSION_STEP &st)
{
    // The program's end is the very condition here, so the early give-up for an ended program is
    // switched off.
    bool ended = PLAYER_wait_for(
        p, [&] { return !PLAYER_running(p); }, false);
    // Set even if the step fails below, so finish() does not complain a second time about the same
    // ending.
    p->exit_checked = true;
    if (!ended)
        return PLAYER_fail(p, PLAYER_where(p, st) + "the program was still running after " +
                                  std::to_string(p->s->timeout_ms) + " ms (expected it to end with " +
                                  PLAYER_status_text(int(st.number)) + ")");
    // A death by signal is compared as 128 plus its number, so a program killed by SIGTERM (15)
    // needs an expected status of 143.
    if (p->status != st.number)
        return PLAYER_fail(p, PLAYER_where(p, st) + "the program ended with " + PLAYER_status_text(p->status) +
                                  ", expected " + PLAYER_status_text(int(st.number)));
    return 0;
}

static int step_broadcast(PLAYER *p, const SESSION_STEP &st)
{
    ZV_HDR h;
    zvwire_hdr_set(&h, int32_t(st.number), ZV_ID_TOD, int32_t(st.flags), 0, "zvserver");
    // The frame carries no data, so the overhead alone is its full size.
    uint8_t frame[ZV_FRAME_OVERHEAD];
    long n = zvwire_frame_encode(&h, nullptr, frame, sizeof frame);
    // Noted before sending, so that only a broadcast taken in afterwards ends the wait. The type
    // has to be one that on_sub_frame counts; an empty frame of another type would be kept as a
    // record instead.
    long before = p->broadcasts;
    if (p->sub_fd < 0 || FDWRITE_all(p->sub_fd, frame, size_t(n)) != n)
        return PLAYER_fail(p, PLAYER_where(p, st) + "cannot send the broadcast to the hub");
    // Back at the subscriber: the hub has queued it for every client.
    if (!PLAYER_wait_for(
            p, [&] { return p->broadcasts > before; }, false))
        return PLAYER_fail(p, PLAYER_where(p, st) + "the hub did not pass the broadcast on");
    return 0;
}

static int step_signal(PLAYER *p, const SESSION_STEP &st)
{
    // Also takes over the status of a program that has just ended, which the message then names.
    if (!PLAYER_running(p))
        return PLAYER_fail(p,
                           PLAYER_where(p, st) + "the program had already ended with " + PLAYER_status_text(p->status));
    CHILD_signal(&p->proc, int(st.number));
    // From here on finish() accepts that the program has ended. The step does not wait for that;
    // an exit step does, and checks the status as well.
    p->end_caused = true;
    return 0;
}

static int step_stop_hub(PLAYER *p, const SESSION_STEP &st)
{
    // A program may well end when it loses its hub, so finish() must not count that against it.
    // p->hub has to be set here, and the object stays until finish(), after the report has read
    // its log.
    p->end_caused = true;
    CHILD_signal(&p->hub->proc, SIGTERM);
    CHILD_wait(&p->hub->proc, p->s->timeout_ms);
    return 0;
}

// Runs the step at *i. The index is passed by pointer because a skip step also uses up the record
// lines behind it; the loop in PLAYER_run_steps then goes on after the last one used.
static int run_step(PLAYER *p, size_t *i, size_t to)
{
    const std::vector<SESSION_STEP> &steps = p->s->steps;
    const SESSION_STEP &st = steps[*i];
    if (p->o.verbose)
        printf("%s:%d (%lld ms)\n", p->s->file.c_str(), st.line, (long long)(TESTCLOCK_now_ms() - p->t0_ms));
    // With no start step in the session, the program is started ahead of the first step, whatever
    // that step is.
    if (!p->started && !p->start_step && PLAYER_start_program(p, st.line) != 0)
        return -1;
    switch (st.op) {
    case SESSION_START:
        return PLAYER_start_program(p, st.line);
    case SESSION_POS:
        return send_pos(p, st, st.bytes);
    case SESSION_PAUSE: {
        int64_t end = TESTCLOCK_now_ms() + st.number;
        // Keeps reading during the pause, so that records get their true arrival time and the
        // senders are not blocked by full buffers. The program's end does not shorten it.
        for (int64_t now = TESTCLOCK_now_ms(); now < end; now = TESTCLOCK_now_ms())
            PLAYER_pump(p, int(end - now));
        return 0;
    }
    case SESSION_BROADCAST:
        return step_broadcast(p, st);
    case SESSION_SIGNAL:
        return step_signal(p, st);
    case SESSION_STOP_HUB:
        return step_stop_hub(p, st);
    case SESSION_REMOVE: {
        std::string path;
        if (PLAYER_expand(p, st.path, st.line, &path) != 0)
            return -1;
        return unlink(path.c_str()) == 0 ? 0 : PLAYER_fail(p, PLAYER_where(p, st) + "cannot remove " + path);
    }
    case SESSION_COD:
    case SESSION_FRAME:
        return step_record(p, st);
    case SESSION_SKIP: {
        std::vector<SESSION_STEP> block;
        // Stops at to as well as at the first other step, so a skip does not reach past the range
        // being run.
        while (*i + 1 < to && is_record(steps[*i + 1]))
            block.push_back(steps[++*i]);
        if (block.empty())
            return PLAYER_fail(p, PLAYER_where(p, st) + "skip needs record lines after it");
        return step_skip(p, block, st);
    }
    case SESSION_REPLY:
        return step_reply(p, st);
    case SESSION_NOTHING_MORE:
        return step_nothing_more(p, st);
    case SESSION_OUTPUT:
    case SESSION_HUB_LOG:
        return step_text(p, st);
    case SESSION_LINE:
        if (p->pty.master < 0)
            return PLAYER_fail(p, PLAYER_where(p, st) + "line needs 'road pty'");
        // The program sets the line in its own time after starting, so the settings are polled,
        // not read once.
        if (PLAYER_wait_for(p, [&] { return PTYPAIR_matches(&p->pty, st.settings.c_str()); }))
            return 0;
        return PLAYER_fail(p, PLAYER_where(p, st) + "the line is set to " + PTYPAIR_settings(&p->pty) + ", expected " +
                                  st.settings);
    case SESSION_FILE:
        return step_file(p, st);
    case SESSION_EXIT:
        return step_exit(p, st);
    // The markers do nothing when played; PLAYER_bench_block has read their places beforehand.
    case SESSION_BENCH_BEGIN:
    case SESSION_BENCH_END:
        return 0;
    }
    return 0;
}

int PLAYER_run_steps(PLAYER *p, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++)
        if (run_step(p, &i, to) != 0)
            return -1;
    return 0;
}

// The bench block's bounds: [begin, end) between its markers; none: begin == end.
void PLAYER_bench_block(const SESSION *s, size_t *begin, size_t *end)
{
    *begin = *end = s->steps.size();
    // Both bounds begin at the step count, so without markers they are equal. With begin at index
    // 1 and end at index 4 the block is [2, 4), which leaves the markers themselves out.
    for (size_t i = 0; i < s->steps.size(); i++) {
        if (s->steps[i].op == SESSION_BENCH_BEGIN)
            *begin = i + 1;
        if (s->steps[i].op == SESSION_BENCH_END)
            *end = i;
    }
}

// Waits until no record has come for quiet_ms.
static void settle(PLAYER *p, int quiet_ms)
{
    size_t seen = p->records.size();
    // Each new record starts the quiet time again. Other traffic wakes the pump but does not
    // prolong the wait, since only the number of records is compared.
    for (int64_t last = TESTCLOCK_now_ms(); TESTCLOCK_now_ms() - last < quiet_ms;) {
        PLAYER_pump(p, quiet_ms);
        if (p->records.size() != seen) {
            seen = p->records.size();
            last = TESTCLOCK_now_ms();
        }
    }
}

static bool same_record(const RECORD &a, const RECORD &b)
{
    // at_ns is left out, as it differs from round to round. The tag is compared over its full
    // size, including whatever follows the name in it.
    return a.data == b.data && a.h.type == b.h.type && a.h.id == b.h.id && a.h.flags == b.h.flags &&
           memcmp(a.h.tag, b.h.tag, sizeof a.h.tag) == 0;
}

// Benchmark rounds over the bench block [begin, end), after it was played
// once as the test plays it. Each run of pos steps is a repaint: a learning
// round notes the records each one brings (waiting until they stop coming);
// then every round sends the repaints again, the last POS byte of each
// starting its clock, and takes its records: they must be the same again.
int PLAYER_bench_rounds(PLAYER *p, size_t begin, size_t end)
{
    const std::vector<SESSION_STEP> &steps = p->s->steps;
    std::vector<std::vector<const SESSION_STEP *>> runs;
    for (size_t i = begin; i < end; i++)
        if (steps[i].op == SESSION_POS) {
            // A run starts at a pos step whose predecessor in the block is not one: pos, pos, cod,
            // pos gives two runs, of two steps and one. The pointers lead into the session's own
            // steps, which stay unchanged while it is played.
            if (i == begin || steps[i - 1].op != SESSION_POS)
                runs.emplace_back();
            runs.back().push_back(&steps[i]);
        }
    const int quiet = std::max(p->s->quiet_ms, 300);
    // Late records from the first playing must be in before the position moves past them, or they
    // would be learned as part of the first run.
    settle(p, quiet);
    p->next_record = p->records.size();
    std::vector<std::vector<RECORD>> learned;
    size_t total = 0;
    for (auto &run : runs) {
        for (const SESSION_STEP *st : run)
            if (send_pos(p, *st, st->bytes) != 0)
                return -1;
        settle(p, quiet);
        // A copy is kept because the rounds erase what they take from p->records. The settling
        // before it decides which records belong to this run.
        learned.emplace_back(p->records.begin() + long(p->next_record), p->records.end());
        total += learned.back().size();
        p->next_record = p->records.size();
    }
    // An average over the runs, rounded down: 7 records from 2 runs give 3.
    p->o.times->records_per_run = runs.empty() ? 0 : int(total / runs.size());
    for (int round = 0; round < p->o.bench_rounds; round++)
        for (size_t r = 0; r < runs.size(); r++) {
            const std::vector<const SESSION_STEP *> &run = runs[r];
            for (size_t k = 0; k + 1 < run.size(); k++)
                if (send_pos(p, *run[k], run[k]->bytes) != 0)
                    return -1;
            const SESSION_STEP &last = *run.back();
            // A datagram or a frame goes whole: its clock starts as it is sent.
            bool whole = p->s->road == SESSION_ROAD_UDP || p->s->road == SESSION_ROAD_ETHER;
            // All but the last byte go out before the clock starts, so the time spent sending a
            // long repaint is not measured. For "ABC" that means "AB", then the clock, then "C".
            // The last step of a run therefore needs at least one byte on these roads.
            if (!whole && send_pos(p, last, last.bytes.substr(0, last.bytes.size() - 1)) != 0)
                return -1;
            int64_t t0 = PLAYER_now_ns();
            // On the hub road this also waits for the tap, and records can arrive meanwhile. The
            // sample is not spoiled, as it uses the time each record was read and not the time
            // this call returns.
            if (send_pos(p, last, whole ? last.bytes : last.bytes.substr(last.bytes.size() - 1)) != 0)
                return -1;
            // next_record stays where it is through all rounds: each run's records are erased once
            // checked, so the next run's begin at the same index.
            size_t from = p->next_record, n = learned[r].size();
            if (!PLAYER_wait_for(p, [&] { return p->records.size() >= from + n; }))
                return PLAYER_fail(p, PLAYER_where(p, last) + "bench round " + std::to_string(round + 1) + ": " +
                                          std::to_string(p->records.size() - from) + " of " + std::to_string(n) +
                                          " records came (" + PLAYER_timeout_text(p) + ")");
            for (size_t k = 0; k < n; k++)
                if (!same_record(p->records[from + k], learned[r][k]))
                    return PLAYER_fail(
                        p, PLAYER_where(p, last) + "bench round " + std::to_string(round + 1) + ": record " +
                               std::to_string(k + 1) + " differs from the learning round\n  then: " +
                               SESSION_frame_line(learned[r][k].h, learned[r][k].data) +
                               "\n  now:  " + SESSION_frame_line(p->records[from + k].h, p->records[from + k].data));
            // A run that brought no records while learning has no arrival to measure and adds no
            // sample.
            if (n)
                p->o.times->ns.push_back(p->records[from + n - 1].at_ns - t0);
            // Taken: memory stays flat over many rounds, and a record more
            // than the learning round brought shows in the next one.
            p->records.erase(p->records.begin() + long(from), p->records.begin() + long(from + n));
        }
    // Stray records of the last round are let in and passed over, so that steps after the block
    // see only what they cause themselves.
    settle(p, quiet);
    p->next_record = p->records.size();
    return 0;
}
