// A peer of the store-data service for tests and benchmarks: it speaks the
// transport through its requesting side (MSGR_connect, MSGR_request) on the
// calling thread's event server, and waits for each reply by running that
// server, so a service on the same thread is served meanwhile.
//
//   StoreClient c;
//   ASSERT_TRUE(c.open(port));
//   STORE_REPLY r;
//   ASSERT_TRUE(c.handshake(STORE_HANDSHAKE, 5, &r));   // r.guid: the store's
//   ASSERT_TRUE(c.fetch("visit_tbl", from, to, &r));    // r.tables
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "msgr.h"
#include "store_service.h"
#include "support/pump.h"
#include "support/testclock.h"

struct STORE_TABLE {
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    // The values of one column, row by row.
    std::vector<std::string> column(const std::string &col) const
    {
        std::vector<std::string> out;
        for (size_t c = 0; c < columns.size(); c++) {
            if (columns[c] == col) {
                for (const auto &r : rows)
                    out.push_back(r[c]);
            }
        }
        return out;
    }
};

struct STORE_REPLY {
    uint32_t kind = 0, id = 0;
    uint16_t svc = 0xffff;
    uint32_t guid = 0;               // CONNECT reply
    int64_t ms = 0;                  // clock reply
    int16_t code = 0;                // return code
    std::string text;                // return code
    std::vector<STORE_TABLE> tables; // table reply
    double arrived = 0;              // TESTCLOCK_now_sec() when the whole reply was in, before decoding
    uint32_t bytes = 0;              // the body's size, trailer included
    bool decoded = false;            // the whole body was read as its service says
};

// A table block ends after its name when the next byte is not that of a
// column count: names are printable, column counts below 32.
inline bool STORE_decode_block(OOMSG *msg, STORE_TABLE *t)
{
    const char *s;
    if (OOMSG_dq_cstr(msg, &s) != 0)
        return false;
    t->name = s;
    if (msg->rpos >= OOMSG_count(msg) || OOMSG_body(msg)[msg->rpos] >= 32)
        return true;
    uint16_t ncols;
    uint32_t nrows;
    if (OOMSG_dq_uint2(msg, &ncols) != 0)
        return false;
    for (int c = 0; c < ncols; c++) {
        if (OOMSG_dq_cstr(msg, &s) != 0)
            return false;
        t->columns.push_back(s);
    }
    if (OOMSG_dq_uint4(msg, &nrows) != 0)
        return false;
    for (uint32_t r = 0; r < nrows; r++) {
        std::vector<std::string> row;
        for (int c = 0; c < ncols; c++) {
            if (OOMSG_dq_cstr(msg, &s) != 0)
                return false;
            row.push_back(s);
        }
        t->rows.push_back(std::move(row));
    }
    return true;
}

inline bool STORE_decode_reply(OOMSG *msg, STORE_REPLY *out)
{
    if (OOMSG_dq_uint2(msg, &out->svc) != 0)
        return false;
    switch (out->svc) {
    case STORE_SVC_CONNECT_REPLY:
        if (OOMSG_dq_uint4(msg, &out->guid) != 0)
            return false;
        break;
    case STORE_SVC_CLOCK_REPLY:
        if (OOMSG_dq_int8(msg, &out->ms) != 0)
            return false;
        break;
    case STORE_SVC_RTN_CODE: {
        const char *s;
        if (OOMSG_dq_int2(msg, &out->code) != 0 || (out->code != 0 && OOMSG_dq_cstr(msg, &s) != 0))
            return false;
        if (out->code != 0)
            out->text = s;
        break;
    }
    case STORE_SVC_TABLE_REPLY: {
        uint16_t n;
        if (OOMSG_dq_uint2(msg, &n) != 0)
            return false;
        for (int b = 0; b < n; b++) {
            out->tables.emplace_back();
            if (!STORE_decode_block(msg, &out->tables.back()))
                return false;
        }
        break;
    }
    default:
        return false;
    }
    return msg->rpos == OOMSG_count(msg);
}

struct StoreClient {
    MSGR msgr;
    bool up = false;
    bool failed = false;              // the connection failed or was closed by the service
    std::vector<STORE_REPLY> replies; // in the order they came

    ~StoreClient() { close(); }
    bool open(int port, const char *host = "127.0.0.1")
    {
        up = MSGR_connect(&msgr, host, port, 0, nullptr, nullptr, on_failure, this) != nullptr;
        return up;
    }
    // Over a socket connected already (for instance from another address).
    bool adopt(int fd)
    {
        up = fd >= 0 && MSGR_create(&msgr, fd, 0, nullptr, nullptr, on_failure, this) != nullptr;
        return up;
    }
    void close()
    {
        if (up)
            MSGR_destructor(&msgr);
        up = false;
    }
    static void on_failure(MSGR *, void *user) { ((StoreClient *)user)->failed = true; }
    static void on_reply(uint32_t kind, uint32_t id, OOMSG *msg, MSGR *, void *user)
    {
        auto *c = (StoreClient *)user;
        STORE_REPLY r;
        r.arrived = TESTCLOCK_now_sec();
        r.kind = kind;
        r.id = id;
        r.bytes = OOMSG_count(msg) + 8;
        r.decoded = STORE_decode_reply(msg, &r);
        c->replies.push_back(std::move(r));
    }
    // Sends a request; the reply comes to replies. 0 on failure.
    uint32_t send(OOMSG *msg)
    {
        uint32_t id = 0;
        if (!up || MSGR_request(&msgr, msg, on_reply, this, &id) != 0)
            return 0;
        return id;
    }
    // Sends the request and waits for its reply.
    bool ask(OOMSG *msg, STORE_REPLY *out, double seconds = 10)
    {
        size_t before = replies.size();
        if (send(msg) == 0)
            return false;
        if (!ZVTEST_pump_until([&] { return replies.size() > before || failed; }, seconds) || failed)
            return false;
        *out = replies.back();
        return out->decoded;
    }
    bool handshake(uint32_t magic, uint32_t guid, STORE_REPLY *out)
    {
        OOMSG *m = OOMSG_create();
        OOMSG_q_uint2(m, STORE_SVC_CONNECT);
        OOMSG_q_uint4(m, magic);
        OOMSG_q_uint4(m, guid);
        return ask(m, out);
    }
    bool clock(STORE_REPLY *out)
    {
        OOMSG *m = OOMSG_create();
        OOMSG_q_uint2(m, STORE_SVC_CLOCK);
        return ask(m, out);
    }
    bool fetch(const char *table, int64_t from, int64_t to, STORE_REPLY *out, double seconds = 10)
    {
        OOMSG *m = OOMSG_create();
        OOMSG_q_uint2(m, STORE_SVC_TABLE_FETCH);
        OOMSG_q_cstr(m, table);
        OOMSG_q_int8(m, from);
        OOMSG_q_int8(m, to);
        return ask(m, out, seconds);
    }
};
