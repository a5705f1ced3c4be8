#include "forward_engine.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "db/registry.h"
#include "runtime/zvclient.h"
#include "device_record.h"
#include "local_db.h"
#include "pgconn.h"
#include "runtime/errlog.h"
#include "runtime/timeval.h"
#include "runtime/zvwire.h"
#include "vormd_main.h"

namespace {

const int PRIORITY = 10;

void remove_handler(EVENTSRV_HANDLER **h)
{
    if (*h) {
        EVENTSRV_remove_handler(&thread_eventsrv, *h);
        *h = nullptr;
    }
}

EVENTSRV_HANDLER *one_shot(const struct timeval *delay, EVENTSRV_CALLBACK cb, void *arg)
{
    struct timeval none = {0, 0};
    return EVENTSRV_register_timer_handler(&thread_eventsrv, PRIORITY, delay, &none, cb, arg);
}

void free_pending(FWD *f)
{
    while (f->pending.count)
        f->kind->destroy(PTRVEC_removeHead(&f->pending));
}

const char *sqlstate(const PGQ *q) { return q->result ? PQresultErrorField(q->result, PG_DIAG_SQLSTATE) : nullptr; }

// Head office refused the data itself, not the connection or its schema.
bool refused_as_data(const PGQ *q)
{
    const char *state = sqlstate(q);
    return state && (strncmp(state, "22", 2) == 0 || strncmp(state, "23", 2) == 0);
}

// No word from the server itself (the link broke): the query may have been
// committed all the same.
bool answer_lost(const PGQ *q)
{
    const char *state = sqlstate(q);
    return !state || strncmp(state, "08", 2) == 0;
}

std::string dump(const FWD *f, const void *rec)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (!out)
        return "";
    f->kind->print(rec, out);
    fclose(out);
    std::string s(text ? text : "", size);
    free(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    for (char &c : s) {
        if (c == '\n' || c == '\t')
            c = ' '; // one log line
    }
    return s;
}

int backoff_due(void *arg)
{
    FWD *f = (FWD *)arg;
    f->backoff_h = nullptr; // a one-shot timer goes away by itself
    FWD_pump(f);
    return 0;
}

int64_t usec(const struct timeval &tv) { return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec; }

// The link's first pause, doubled for each further refusal in a row, up to its longest.
void back_off(FWD *f)
{
    f->failures++;
    int64_t first = usec(f->pg->timing.backoff_first), most = usec(f->pg->timing.backoff_max);
    int64_t pause = first;
    for (int i = 1; i < f->failures && pause < most; i++)
        pause *= 2;
    if (pause > most)
        pause = most;
    struct timeval delay = {time_t(pause / 1000000), suseconds_t(pause % 1000000)};
    remove_handler(&f->backoff_h);
    f->backoff_h = one_shot(&delay, backoff_due, f);
}

// ---- the set-aside rows

std::string refused_key(const FWD *f, int64_t id) { return f->refused_prefix + std::to_string(id); }

int retry_wait_secs(int tries)
{
    int64_t secs = FWD_RETRY_FIRST_SECS;
    for (int i = 1; i < tries && secs < FWD_RETRY_MAX_SECS; i++)
        secs *= 2;
    return secs < FWD_RETRY_MAX_SECS ? (int)secs : FWD_RETRY_MAX_SECS;
}

void schedule(FWD_SET_ASIDE *s, int secs)
{
    struct timeval now, wait = {secs, 0};
    TIMEVAL_add(&s->due, TIMEVAL_now_monotonic(&now), &wait);
}

int retry_due(void *arg)
{
    FWD *f = (FWD *)arg;
    f->retry_h = nullptr;
    FWD_pump(f);
    return 0;
}

// Wakes the forwarder when the earliest set-aside row is due.
void arm_retry(FWD *f)
{
    remove_handler(&f->retry_h);
    const struct timeval *first = nullptr;
    for (const auto &e : f->set_aside) {
        if (e.second.tries > 0 && (!first || TIMEVAL_lt(&e.second.due, first)))
            first = &e.second.due;
    }
    if (!first)
        return;
    struct timeval now, delay;
    TIMEVAL_sub(&delay, first, TIMEVAL_now_monotonic(&now));
    if (delay.tv_sec < 0)
        delay = {0, 0};
    f->retry_h = one_shot(&delay, retry_due, f);
}

// Head office took the row, or it is passed over: its registry entry goes
// (now, or at the next pump when the registry is busy).
void done_with(FWD *f, int64_t id)
{
    auto it = f->set_aside.find(id);
    if (it == f->set_aside.end() || it->second.tries == 0)
        return;
    it->second.tries = 0;
    f->flags |= FWD_REGISTRY_BEHIND_FLG;
}

bool set_aside_pending(const FWD *f, int64_t id)
{
    auto it = f->set_aside.find(id);
    return it != f->set_aside.end() && it->second.tries > 0;
}

// One more refusal of a set-aside row.
void refused_again(FWD *f, FWD_SET_ASIDE *s, int64_t id)
{
    const char *table = f->kind->table;
    s->tries++;
    if (s->tries >= FWD_SET_ASIDE_TRIES) {
        ERRLOG_REPORT("ERROR: head office refused %s row id= %lld %d times; passing over it: %s", table, (long long)id,
                      s->tries, dump(f, s->rec).c_str());
        done_with(f, id);
        return;
    }
    if (REGISTRY_int_set(f->sql, refused_key(f, id).c_str(), s->tries) != 0)
        ERRLOG_REPORT("ERROR: cannot count the refusals of %s row id= %lld in the registry.", table, (long long)id);
    int secs = retry_wait_secs(s->tries);
    schedule(s, secs);
    ERRLOG_REPORT("WARNING: head office refused %s row id= %lld again (%d of %d tries); next try in %d s.", table,
                  (long long)id, s->tries, FWD_SET_ASIDE_TRIES, secs);
    arm_retry(f);
}

// The first pending row was refused: set it aside and go on behind it.
// 0, or -1 when it cannot be set aside now (it stays first in line).
int set_aside(FWD *f)
{
    void *rec = PTRVEC_at(&f->pending, 0);
    int64_t id = f->kind->id(rec);
    auto known = f->set_aside.find(id);
    if (known != f->set_aside.end() && known->second.tries > 0) {
        // Set aside before a restart that came before the resume point moved on.
        PTRVEC_removeHead(&f->pending);
        f->kind->destroy(rec);
        refused_again(f, &known->second, id);
    } else {
        size_t waiting =
            std::count_if(f->set_aside.begin(), f->set_aside.end(),
                          [](const std::pair<const int64_t, FWD_SET_ASIDE> &e) { return e.second.tries > 0; });
        if (waiting >= FWD_SET_ASIDE_MAX) {
            if (!(f->flags & FWD_SET_ASIDE_FULL_FLG))
                ERRLOG_REPORT("WARNING: %u %s rows are set aside; forwarding waits until head office takes or passes "
                              "over some of them.",
                              (unsigned)waiting, f->kind->table);
            f->flags |= FWD_SET_ASIDE_FULL_FLG;
            return -1;
        }
        // Remembered before the resume point moves past it.
        if (REGISTRY_int_set(f->sql, refused_key(f, id).c_str(), 1) != 0) {
            ERRLOG_REPORT("ERROR: cannot set %s row id= %lld aside in the registry.", f->kind->table, (long long)id);
            return -1;
        }
        f->flags &= ~FWD_SET_ASIDE_FULL_FLG;
        PTRVEC_removeHead(&f->pending);
        if (known != f->set_aside.end()) { // done with but not yet out of the registry
            f->kind->destroy(known->second.rec);
            f->set_aside.erase(known);
        }
        FWD_SET_ASIDE &s = f->set_aside[id];
        s.rec = rec;
        s.tries = 1;
        schedule(&s, retry_wait_secs(1));
        ERRLOG_REPORT("WARNING: head office refused %s row id= %lld; set aside, next try in %d s: %s", f->kind->table,
                      (long long)id, retry_wait_secs(1), dump(f, rec).c_str());
        arm_retry(f);
    }
    if (id > f->resume_id)
        f->resume_id = id;
    f->flags |= FWD_REGISTRY_BEHIND_FLG;
    return 0;
}

// The set-aside row to send now, if any: the lowest id that is due. Rows
// after the resume point are still the main sequence's.
FWD_SET_ASIDE *due_retry(FWD *f, int64_t *id)
{
    struct timeval now;
    TIMEVAL_now_monotonic(&now);
    for (auto &e : f->set_aside) {
        if (e.first > f->resume_id)
            break;
        if (e.second.tries > 0 && TIMEVAL_le(&e.second.due, &now)) {
            *id = e.first;
            return &e.second;
        }
    }
    return nullptr;
}

// ---- the registry

struct Listed {
    FWD *f;
    std::vector<std::pair<int64_t, int>> rows;
};

void listed(const char *key, int64_t value, void *user)
{
    Listed *l = (Listed *)user;
    const char *digits = key + l->f->refused_prefix.size();
    char *end;
    long long id = strtoll(digits, &end, 10);
    if (end == digits || *end || id <= 0)
        ERRLOG_REPORT("WARNING: registry key \"%s\" names no row; ignored.", key);
    else
        l->rows.emplace_back(id, value > 0 ? (int)std::min<int64_t>(value, FWD_SET_ASIDE_TRIES) : 1);
}

// The local row of this id into *rec (null when there is none): 0, or -1.
int fetch_one(FWD *f, int64_t id, void **rec)
{
    *rec = nullptr;
    PTRVEC found;
    if (!PTRVEC_constructor(&found, 1))
        return -1;
    if (f->kind->fetch(&found, f->sql, id - 1, 1) != 0) {
        ERRLOG_REPORT("ERROR: %s() failed.", f->kind->fetch_name);
        PTRVEC_destructor(&found);
        return -1;
    }
    *rec = found.count ? PTRVEC_removeHead(&found) : nullptr;
    PTRVEC_destructor(&found);
    if (*rec && f->kind->id(*rec) != id) {
        f->kind->destroy(*rec);
        *rec = nullptr;
    }
    return 0;
}

// The set-aside rows the registry remembers, each due for a try soon.
int load_set_aside(FWD *f)
{
    Listed l = {f, {}};
    if (REGISTRY_int_list(f->sql, f->refused_prefix.c_str(), listed, &l) != 0)
        return -1;
    for (const auto &row : l.rows) {
        if (f->set_aside.count(row.first))
            continue;
        void *rec;
        if (fetch_one(f, row.first, &rec) != 0)
            return -1;
        if (rec) {
            FWD_SET_ASIDE &s = f->set_aside[row.first];
            s.rec = rec;
            s.tries = row.second;
            schedule(&s, FWD_RETRY_FIRST_SECS);
            continue;
        }
        ERRLOG_REPORT("WARNING: set-aside %s row id= %lld is no longer in the local database.", f->kind->table,
                      (long long)row.first);
        REGISTRY_int_remove(f->sql, refused_key(f, row.first).c_str());
    }
    ERRLOG_DEBUG("%u %s rows set aside earlier", (unsigned)f->set_aside.size(), f->kind->table);
    arm_retry(f);
    return 0;
}

// Where forwarding stood when the program last stopped: 0, or -1.
int read_registry(FWD *f)
{
    int64_t forwarded, sending;
    if (REGISTRY_int_fetch(f->sql, &forwarded, f->forwarded_key.c_str(), -1) != 0 ||
        REGISTRY_int_fetch(f->sql, &sending, f->sending_key.c_str(), -1) != 0 ||
        REGISTRY_int_fetch(f->sql, &f->head_id, f->head_key.c_str(), -1) != 0 || load_set_aside(f) != 0) {
        ERRLOG_REPORT("ERROR: cannot read how far %s is forwarded from the registry.", f->kind->table);
        return -1;
    }
    f->flags |= FWD_REGISTRY_READ_FLG;
    if (forwarded < 0)
        return 0; // never recorded: head office's newest row decides, once
    f->resume_id = forwarded;
    f->flags |= FWD_RESUME_KNOWN_FLG;
    if (sending > forwarded || set_aside_pending(f, sending))
        f->doubt_id = sending;
    ERRLOG_DEBUG("%s forwarded up to id= %lld; in doubt: %lld; head office's newest: %lld", f->kind->table,
                 (long long)forwarded, (long long)f->doubt_id, (long long)f->head_id);
    return 0;
}

// Stores what the registry does not hold yet: 0, or -1.
int write_registry(FWD *f)
{
    for (auto it = f->set_aside.begin(); it != f->set_aside.end();) {
        if (it->second.tries > 0) {
            ++it;
            continue;
        }
        if (REGISTRY_int_remove(f->sql, refused_key(f, it->first).c_str()) != 0)
            return -1;
        f->kind->destroy(it->second.rec);
        it = f->set_aside.erase(it);
    }
    // Together: head office's newest id is what the next lost answer is settled with.
    int failed = ZV_SQL_begin_transaction(f->sql, ZV_SQL_TRANSACTION_FLG) != 0;
    if (!failed)
        failed = REGISTRY_int_set(f->sql, f->forwarded_key.c_str(), f->resume_id) != 0 ||
                 REGISTRY_int_set(f->sql, f->head_key.c_str(), f->head_id) != 0;
    if (failed || ZV_SQL_finish_transaction(f->sql, ZV_SQL_TRANSACTION_FLG, failed) != 0) {
        ERRLOG_REPORT("ERROR: cannot store how far %s is forwarded in the registry.", f->kind->table);
        return -1;
    }
    f->flags &= ~FWD_REGISTRY_BEHIND_FLG;
    return 0;
}

// ---- head office's newest row

int match_row(ZV_QUERY *q, void *user)
{
    int64_t id;
    if (ZV_QUERY_get_int64(q, 0, &id) != 0)
        ERRLOG_REPORT("ERROR: id is NULL.");
    else
        ((std::vector<int64_t> *)user)->push_back(id);
    return 0;
}

// The doubtful query up to local row id went through.
void committed(FWD *f, int64_t id)
{
    if (id > f->resume_id) {
        for (auto &e : f->set_aside) {
            if (e.first > f->resume_id && e.first <= id)
                done_with(f, e.first);
        }
        f->resume_id = id;
        f->flags |= FWD_REGISTRY_BEHIND_FLG;
    } else {
        done_with(f, id);
    }
}

void say_settled(FWD *f, int64_t id, bool has)
{
    ERRLOG_DEBUG("Head office %s %s row id= %lld", has ? "has" : "does not have", f->kind->table, (long long)id);
}

// Without head office's id: whether its newest row looks like the doubtful
// query's last row, and like no row forwarded earlier.
void settle_by_look(FWD *f, const std::vector<int64_t> &matches)
{
    int64_t id = f->doubt_id;
    f->doubt_id = 0;
    bool has = std::find(matches.begin(), matches.end(), id) != matches.end();
    bool twin = std::any_of(matches.begin(), matches.end(),
                            [&](int64_t m) { return m != id && m <= f->resume_id && !set_aside_pending(f, m); });
    if (has && twin)
        ERRLOG_REPORT("WARNING: cannot tell whether head office has %s row id= %lld: a row forwarded earlier looks the "
                      "same; sending it again.",
                      f->kind->table, (long long)id);
    say_settled(f, id, has && !twin);
    if (has && !twin)
        committed(f, id);
}

// By identity: the doubtful query went through when head office's newest
// row of this device (newest, 0: none) is newer than the one before it.
// Head office's copy of its last row is then brought up to date. 0, or -1
// when the local row cannot be read (head office is asked again).
int settle_by_id(FWD *f, PGQ *q, int64_t newest)
{
    int64_t id = f->doubt_id;
    bool has = newest > f->head_id;
    if (has && f->kind->to_amend) {
        void *rec;
        if (fetch_one(f, id, &rec) != 0)
            return -1;
        if (rec) {
            f->amend_id = f->kind->to_amend(q, rec);
            f->kind->destroy(rec);
        }
    }
    f->doubt_id = 0;
    say_settled(f, id, has);
    if (has)
        committed(f, id);
    return 0;
}

void resume_answered(void *user, void *, PGQ *q)
{
    FWD *f = (FWD *)user;
    f->outstanding = 0;
    int64_t newest = 0;
    if (PGQ_ntuples(q) > 0 && PGQ_get_int64(q, &newest, 0, 0) != 0) {
        ERRLOG_REPORT("ERROR: %s() failed.", f->kind->pgq_set_name);
        return; // head office is asked again at the next wake-up
    }
    if ((f->flags & FWD_RESUME_KNOWN_FLG) && f->head_id >= 0) {
        if (settle_by_id(f, q, newest) != 0)
            return;
        f->head_id = newest;
        f->flags |= FWD_REGISTRY_BEHIND_FLG;
        FWD_pump(f);
        return;
    }
    std::vector<int64_t> matches;
    if (PGQ_ntuples(q) > 0) {
        if (f->kind->bind_match(f, q) != 0)
            return; // head office is asked again at the next wake-up
        if (ZV_SQL_RUN(ZV_QUERY_exec, &f->match, match_row, &matches) != 0)
            return;
    }
    f->head_id = newest;
    f->flags |= FWD_REGISTRY_BEHIND_FLG;
    if (f->flags & FWD_RESUME_KNOWN_FLG) {
        settle_by_look(f, matches);
    } else {
        // The first run with the registry: the last matching row, or none.
        f->resume_id = matches.empty() ? 0 : matches.back();
        f->flags |= FWD_RESUME_KNOWN_FLG | FWD_REGISTRY_BEHIND_FLG;
        if (!matches.empty())
            ERRLOG_DEBUG("Found a local match, prev_id= %lld", (long long)f->resume_id);
        else
            ERRLOG_DEBUG("No local match found. prev_id= %lld", (long long)f->resume_id);
    }
    FWD_pump(f);
}

void resume_failed(void *user, void *, PGQ *q)
{
    FWD *f = (FWD *)user;
    f->outstanding = 0;
    ERRLOG_REPORT("PGQ failed: %s", PGQ_errmsg(q));
}

void ask_head_office(FWD *f)
{
    ERRLOG_DEBUG("Begin new records query");
    PGQ_reset(&f->query);
    PGQ_append_int64(&f->query, device_id, 0);
    f->text = f->kind->resume_sql;
    FWD_send(f, resume_answered, resume_failed);
}

// ---- inserts

// The outstanding insert's answer is lost: head office decides.
void in_doubt(FWD *f)
{
    f->doubt_id = f->sent_last;
    if (!f->retrying)
        free_pending(f);
    f->in_query = 0;
    f->sent_last = 0;
    f->retrying = 0;
}

// The id head office gave the inserted row when the insert returns one
// (insert_order's bigint), else -1.
int64_t returned_id(const PGQ *q)
{
    int64_t id;
    const Oid INT8 = 20;
    if (!q->result || PQntuples(q->result) != 1 || PQnfields(q->result) != 1 || PQftype(q->result, 0) != INT8 ||
        PGQ_get_int64(q, &id, 0, 0) != 0 || id <= 0)
        return -1;
    return id;
}

void insert_done(void *user, void *, PGQ *q)
{
    FWD *f = (FWD *)user;
    f->outstanding = 0;
    f->failures = 0;
    ERRLOG_DEBUG("INSERTion succeeded!");
    f->head_id = returned_id(q);
    f->flags |= FWD_REGISTRY_BEHIND_FLG;
    if (f->retrying) {
        ERRLOG_REPORT("%s row id= %lld, set aside earlier, reached head office.", f->kind->table,
                      (long long)f->sent_last);
        done_with(f, f->sent_last);
    } else {
        for (uint32_t i = 0; i < f->in_query && f->pending.count; i++) {
            void *rec = PTRVEC_removeHead(&f->pending);
            int64_t id = f->kind->id(rec);
            done_with(f, id); // set aside before a restart, sent again since
            if (id > f->resume_id)
                f->resume_id = id;
            f->kind->destroy(rec);
        }
        f->flags |= FWD_REGISTRY_BEHIND_FLG;
        if (f->narrow_until_id && f->resume_id >= f->narrow_until_id)
            f->narrow_until_id = 0;
    }
    f->in_query = 0;
    f->sent_last = 0;
    f->retrying = 0;
    FWD_pump(f);
}

void insert_failed(void *user, void *, PGQ *q)
{
    FWD *f = (FWD *)user;
    f->outstanding = 0;
    ERRLOG_REPORT("PGQ failed: %s", PGQ_errmsg(q));
    if (answer_lost(q)) {
        in_doubt(f);
        back_off(f);
        return;
    }
    int64_t last = f->sent_last;
    uint32_t n = f->in_query;
    int retrying = f->retrying;
    f->in_query = 0;
    f->sent_last = 0;
    f->retrying = 0;
    if (!refused_as_data(q)) {
        back_off(f);
        return;
    }
    f->failures = 0;
    if (retrying) {
        auto it = f->set_aside.find(last);
        if (it != f->set_aside.end() && it->second.tries > 0)
            refused_again(f, &it->second, last);
    } else if (n > 1) {
        // Find the refused row: one row per insert through this batch.
        f->narrow_until_id = last;
    } else if (f->pending.count && set_aside(f) != 0) {
        back_off(f);
        return;
    }
    FWD_pump(f);
}

// Sends the n records; last is the highest id among them.
void send_insert(FWD *f, void *const *recs, uint32_t n)
{
    f->text.clear();
    PGQ_reset(&f->query);
    if (f->kind->build_insert(f, recs, n) != 0) {
        ERRLOG_REPORT("ERROR: cannot build the %s insert.", f->kind->table);
        back_off(f);
        return;
    }
    int64_t last = f->kind->id(recs[n - 1]);
    // Written first, so that a lost answer is settled with head office.
    if (REGISTRY_int_set(f->sql, f->sending_key.c_str(), last) != 0) {
        ERRLOG_REPORT("ERROR: cannot store what %s is sending in the registry.", f->kind->table);
        back_off(f);
        return;
    }
    for (uint32_t i = 0; i < n; i++) {
        if (debug_mode || f->kind->dump_always) {
            if (debug_mode)
                fputs("INSERTing ", stdout);
            f->kind->print(recs[i], stdout);
        }
    }
    f->sent_last = last;
    FWD_send(f, insert_done, insert_failed);
}

void send_retry(FWD *f, FWD_SET_ASIDE *s, int64_t id)
{
    ERRLOG_DEBUG("Trying set-aside %s row id= %lld again", f->kind->table, (long long)id);
    f->retry_went_last = 1;
    f->retrying = 1;
    send_insert(f, &s->rec, 1);
    if (!f->outstanding)
        f->retrying = 0;
}

void send_batch(FWD *f)
{
    uint32_t n = f->pending.count < (uint32_t)f->kind->batch_max ? f->pending.count : f->kind->batch_max;
    if (f->narrow_until_id && f->kind->id(PTRVEC_at(&f->pending, 0)) <= f->narrow_until_id)
        n = 1;
    std::vector<void *> recs;
    for (uint32_t i = 0; i < n; i++)
        recs.push_back(PTRVEC_at(&f->pending, i));
    f->retry_went_last = 0;
    send_insert(f, recs.data(), n);
    if (f->outstanding)
        f->in_query = n;
}

// ---- bringing head office's copy of a row up to date

void amend_done(void *user, void *, PGQ *)
{
    FWD *f = (FWD *)user;
    f->outstanding = 0;
    f->failures = 0;
    f->amend_id = 0;
    FWD_pump(f);
}

void amend_failed(void *user, void *, PGQ *q)
{
    FWD *f = (FWD *)user;
    f->outstanding = 0;
    ERRLOG_REPORT("PGQ failed: %s", PGQ_errmsg(q));
    // Refused as data, or not allowed by head office's schema or rights: given up.
    bool refused = refused_as_data(q) || (sqlstate(q) && strncmp(sqlstate(q), "42", 2) == 0);
    if (!refused) {
        back_off(f); // tried again: the change is the same however often it is made
        return;
    }
    ERRLOG_REPORT("WARNING: head office refused to bring its %s row id= %lld up to date; it stays as it is.",
                  f->kind->table, (long long)f->amend_id);
    f->amend_id = 0;
    FWD_pump(f);
}

void send_amend(FWD *f)
{
    PGQ_reset(&f->query);
    PGQ_append_int64(&f->query, f->amend_id, 0);
    PGQ_append_int64(&f->query, device_id, 0);
    f->text = f->kind->amend_sql;
    FWD_send(f, amend_done, amend_failed);
}

// ---- wake-ups

int notice_due(void *arg)
{
    FWD *f = (FWD *)arg;
    f->notice_h = nullptr;
    FWD_pump(f);
    return 0;
}

void change_notice(const unsigned char *msg, void *user)
{
    FWD *f = (FWD *)user;
    ZV_HDR h;
    ZV_DB_CHANGE d;
    zvwire_hdr_decode(msg, &h);
    if (zvwire_db_change_decode(msg + ZV_HDR_SIZE, h.len, &d) != 0)
        return;
    if (strcmp(d.db_name, "main") != 0 || strcmp(d.tbl_name, f->kind->table) != 0)
        return;
    if (f->kind->notice_delay_secs == 0) {
        FWD_pump(f);
        return;
    }
    // A burst of notices is forwarded once, after its last one, but a
    // steady stream no later than FWD_NOTICE_MAX_DELAY_SECS after its first.
    struct timeval now_tv;
    double now = TIMEVAL_to_double(TIMEVAL_now_monotonic(&now_tv));
    if (!f->notice_h)
        f->burst_start = now;
    double secs = f->burst_start + (int)FWD_NOTICE_MAX_DELAY_SECS - now;
    if (secs > f->kind->notice_delay_secs)
        secs = f->kind->notice_delay_secs;
    if (secs < 0)
        secs = 0;
    remove_handler(&f->notice_h);
    struct timeval delay;
    f->notice_h = one_shot(TIMEVAL_from_double(&delay, secs), notice_due, f);
}

int pg_up(void *arg)
{
    FWD *f = (FWD *)arg;
    f->flags |= FWD_PG_UP_FLG;
    FWD_pump(f);
    return 0;
}

int pg_lost(void *arg)
{
    FWD *f = (FWD *)arg;
    f->flags &= ~FWD_PG_UP_FLG;
    // The connection would send our query again by itself; an insert may
    // have been committed already, so ask head office where it stands first.
    if (f->outstanding && PGCONN_withdraw(f->pg, &f->query) == 0) {
        f->outstanding = 0;
        if (f->sent_last)
            in_doubt(f);
    }
    return 0;
}

int device_known(void *arg)
{
    FWD *f = (FWD *)arg;
    f->flags |= FWD_DEVICE_KNOWN_FLG;
    FWD_pump(f);
    return 0;
}

// At exit: the records the started forwarders hold.
std::vector<FWD *> started;

void release_all()
{
    for (FWD *f : started) {
        free_pending(f);
        for (auto &e : f->set_aside)
            f->kind->destroy(e.second.rec);
        f->set_aside.clear();
    }
}

// What the forwarder read from the local database, and what it holds for
// it, forgotten: at the start, and when the file was replaced.
void start_over(FWD *f)
{
    f->sql_serial = f->sql->serial;
    f->flags &= FWD_PG_UP_FLG | FWD_DEVICE_KNOWN_FLG | FWD_EVENT_TYPES_KNOWN_FLG;
    f->resume_id = f->doubt_id = f->amend_id = 0;
    f->head_id = -1;
    f->in_query = 0;
    f->sent_last = 0;
    f->retrying = f->retry_went_last = 0;
    f->narrow_until_id = 0;
    free_pending(f);
    for (auto &e : f->set_aside)
        f->kind->destroy(e.second.rec);
    f->set_aside.clear();
    remove_handler(&f->retry_h);
}

// An answer for the local database the forwarder reads now, or else dropped.
bool current(FWD *f)
{
    if (f->sql_serial == f->sql->serial)
        return true;
    f->outstanding = 0;
    ERRLOG_DEBUG("%s: an answer for the replaced local database dropped", f->kind->table);
    FWD_pump(f);
    return false;
}

void answered(void *user, void *conn, PGQ *q)
{
    FWD *f = (FWD *)user;
    if (current(f))
        f->on_success(f, conn, q);
}

void refused(void *user, void *conn, PGQ *q)
{
    FWD *f = (FWD *)user;
    if (current(f))
        f->on_failure(f, conn, q);
}

} // namespace

const char *FWD_sep(uint32_t i) { return i == 0 ? "" : ", "; }

void FWD_send(FWD *f, PGQ_callback on_success, PGQ_callback on_failure)
{
    f->outstanding = 1;
    f->on_success = on_success;
    f->on_failure = on_failure;
    PGCONN_send(f->pg, &f->query, answered, refused, f, f->text.c_str());
}

void FWD_pump(FWD *f)
{
    if (f->outstanding || f->backoff_h || !(f->flags & FWD_PG_UP_FLG))
        return;
    if (LOCAL_DB_follow(f->sql) < 0) {
        back_off(f);
        return;
    }
    if (f->sql_serial != f->sql->serial)
        start_over(f);
    if (f->kind->before && f->kind->before(f))
        return;
    if (!(f->flags & FWD_DEVICE_KNOWN_FLG))
        return;
    if (!(f->flags & FWD_REGISTRY_READ_FLG) && read_registry(f) != 0) {
        back_off(f);
        return;
    }
    if (!(f->flags & FWD_RESUME_KNOWN_FLG) || f->doubt_id) {
        ask_head_office(f);
        return;
    }
    // Before the registry holds that the doubt is settled: a crash before
    // it is done settles and amends again.
    if (f->amend_id) {
        send_amend(f);
        return;
    }
    // Nothing new is sent before the registry holds where forwarding stands,
    // so at most one query is ever in doubt.
    if ((f->flags & FWD_REGISTRY_BEHIND_FLG) && write_registry(f) != 0) {
        back_off(f);
        return;
    }
    int64_t retry_id = 0;
    FWD_SET_ASIDE *retry = due_retry(f, &retry_id);
    if (retry && !f->retry_went_last) {
        send_retry(f, retry, retry_id);
        return;
    }
    if (f->pending.count == 0) {
        if (f->kind->fetch(&f->pending, f->sql, f->resume_id, FWD_FETCH_LIMIT) != 0) {
            ERRLOG_REPORT("ERROR: %s() failed.", f->kind->fetch_name);
            free_pending(f);
            return;
        }
        ERRLOG_DEBUG("Fetched %u %s records to be stored", f->pending.count, f->kind->table);
    }
    if (f->pending.count == 0) {
        if (retry)
            send_retry(f, retry, retry_id);
        else
            arm_retry(f); // for the next set-aside row due; new rows come with a change notice
        return;
    }
    send_batch(f);
}

int FWD_start(FWD *f, const FWD_KIND *kind, PGCONN *pg, ZV_SQL *sql, ZVCLIENT *hub)
{
    f->kind = kind;
    f->pg = pg;
    f->sql = sql;
    f->flags = 0;
    f->outstanding = f->failures = 0;
    f->backoff_h = f->notice_h = f->retry_h = nullptr;
    f->burst_start = 0;
    f->forwarded_key = std::string(kind->table) + "_forwarded_id";
    f->sending_key = std::string(kind->table) + "_sending_id";
    f->refused_prefix = std::string(kind->table) + "_refused_";
    f->head_key = std::string(kind->table) + "_head_office_id";
    memset(&f->match, 0, sizeof f->match);
    memset(f->event_type_ids, 0, sizeof f->event_type_ids);
    f->text.reserve(1024);
    if (!PTRVEC_constructor(&f->pending, FWD_PENDING_CAPACITY) || !PGQ_constructor(&f->query))
        return -1;
    start_over(f);
    if (started.empty())
        atexit(release_all);
    started.push_back(f);
    if (!ZVCLIENT_subscribe(hub, 0x80, ZV_MSG_DB_CHANGE, change_notice, f))
        return -1;
    EVENTSRV *s = &thread_eventsrv;
    if (!EVENTSRV_register_vsig_handler(s, PRIORITY, VSIG_PG_UP, pg_up, f) ||
        !EVENTSRV_register_vsig_handler(s, PRIORITY, VSIG_PG_LOST, pg_lost, f) ||
        !EVENTSRV_register_vsig_handler(s, PRIORITY, VSIG_DEVICE_KNOWN, device_known, f))
        return -1;
    return 0;
}
