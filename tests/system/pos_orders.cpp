// The runs of the single-POS translators' orders (pos_orders.h).
#include "pos_orders.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "db/schema.h"
#include "support/local_db.h"
#include "support/nsmain.h"
#include "support/sessionplay.h"
#include "support/testfile.h"

namespace {

// Each stored order as one line of text (POS_ORDERS_play).
const char ORDER_TEXT[] =
    "SELECT 'o' || o.order_no || ' t' || o.order_total || CASE WHEN o.is_void THEN ' void' ELSE '' END || ':' || "
    "coalesce((SELECT group_concat(' ' || quantity || ' ' || code, ',') FROM (SELECT i.quantity, p.code "
    "FROM orderItem_tbl i JOIN posCode_tbl p ON p.id = i.posCode_id WHERE i.order_id = o.id ORDER BY i.rowid)), '') "
    "|| char(10) FROM order_tbl o ORDER BY o.id;";

// Cuts the query's text at the newline that ORDER_TEXT puts after each order, so "o1 t500: 1
// A\n|o2 t300: 2 B\n" gives two entries without the '|'. Text after the last newline is dropped,
// and an empty result gives an empty list.
std::vector<std::string> stored_orders()
{
    std::vector<std::string> out;
    std::string text = query(ORDER_TEXT);
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        size_t from = at < text.size() && text[at] == '|' ? at + 1 : at; // query() joins rows with '|'
        out.push_back(text.substr(from, nl - from));
    }
    return out;
}

// atol turns text that doesn't start with a number into 0, so an empty answer counts as no orders
// yet.
size_t stored_count() { return size_t(atol(query("SELECT count(*) FROM order_tbl;").c_str())); }

SESSION_STEP pos_step(const std::string &bytes, int line)
{
    SESSION_STEP st{};
    st.op = SESSION_POS;
    st.line = line;
    st.bytes = bytes;
    return st;
}

// Cut points for n bytes: about one in 32 bytes, at least one.
std::vector<size_t> random_cuts(size_t n, std::mt19937 *rng)
{
    std::vector<size_t> cuts;
    // A single byte has no inner cut point, and the range 1 to n - 1 below would be invalid.
    if (n < 2)
        return cuts;
    // For 100 bytes this is min(99, 1 + 3) = 4 cuts; for 2 bytes it is 1. Equal draws are merged
    // below, so fewer may come back.
    size_t count = std::min(n - 1, 1 + n / 32);
    std::uniform_int_distribution<size_t> at(1, n - 1);
    while (cuts.size() < count)
        cuts.push_back(at(*rng));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// The pos steps for bytes: one, or one per piece between random cuts.
void add_pieces(std::vector<SESSION_STEP> *steps, const std::string &bytes, int line, std::mt19937 *rng,
                std::string *log)
{
    if (bytes.empty())
        return;
    size_t from = 0;
    // With a null rng the bytes stay in one step and log is not touched, so it may then be null
    // too.
    if (rng) {
        for (size_t cut : random_cuts(bytes.size(), rng)) {
            steps->push_back(pos_step(bytes.substr(from, cut - from), line));
            *log += " " + std::to_string(cut);
            from = cut;
        }
        *log += " (of " + std::to_string(bytes.size()) + ");";
    }
    // The piece after the last cut. It is never empty, since a cut is at most size - 1: cuts 30
    // and 70 of 100 bytes give pieces of 30, 40 and 30.
    steps->push_back(pos_step(bytes.substr(from), line));
}

} // namespace

bool POS_ORDERS_units(const SESSION &s) { return s.road == SESSION_ROAD_UDP || s.road == SESSION_ROAD_ETHER; }

int POS_ORDERS_load(const POS_ORDER_ROW &row, SESSION *s, std::string *err)
{
    return SESSION_load(ZV_SOURCE_DIR "/translators/pos/" + std::string(row.session), s, err);
}

// Copies the whole session, then rebuilds its steps from s with just the starts that precede the
// first POS step. run must not be s itself, because its steps are cleared before s.steps is read.
void POS_ORDERS_program(const SESSION &s, SESSION *run)
{
    *run = s;
    bool has_date = std::any_of(s.stand_ins.begin(), s.stand_ins.end(),
                                [](const auto &stand_in) { return stand_in.first == "/bin/date"; });
    if (!has_date)
        run->stand_ins.emplace_back("/bin/date", ZV_SOURCE_DIR "/translators/pos/compris/tests/sessions/date-stand-in");
    run->steps.clear();
    // A start step stays before or after the POS bytes (a program that
    // replays a file may start once they are written).
    for (const SESSION_STEP &st : s.steps) {
        if (st.op == SESSION_POS)
            break;
        if (st.op == SESSION_START)
            run->steps.push_back(st);
    }
}

std::string POS_ORDERS_bytes(const SESSION &s, int *line)
{
    std::string bytes;
    for (const SESSION_STEP &st : s.steps)
        if (st.op == SESSION_POS) {
            // Takes the line of the first POS step that has bytes; without a POS step *line keeps
            // the caller's value.
            if (bytes.empty() && line)
                *line = st.line;
            bytes += st.bytes;
        }
    return bytes;
}

void POS_ORDERS_run(const SESSION &s, std::mt19937 *rng, int repeat, std::string *log, SESSION *run)
{
    POS_ORDERS_program(s, run);
    run->hub_conf.push_back("start = " + ZVTEST_program("zvdata"));
    SESSION_STEP writer{};
    writer.op = SESSION_HUB_LOG;
    writer.bytes = "client \"zvdata\" has registered";
    // Goes in front of the start steps, so the database writer has registered with the hub before
    // the program starts or an order is sent.
    run->steps.insert(run->steps.begin(), writer);
    // The start steps after the POS bytes; the end of a replayed file ends
    // the program: its exit step comes last.
    std::vector<SESSION_STEP> after;
    bool pos_seen = false;
    for (const SESSION_STEP &st : s.steps) {
        pos_seen |= st.op == SESSION_POS;
        if (st.op == SESSION_START && pos_seen)
            after.push_back(st);
        else if (st.op == SESSION_EXIT && s.road == SESSION_ROAD_FILE)
            after.push_back(st);
    }
    if (POS_ORDERS_units(s)) {
        // Here each POS step is repeated whole, and neither rng nor log is used.
        for (int i = 0; i < repeat; i++)
            for (const SESSION_STEP &st : s.steps)
                if (st.op == SESSION_POS)
                    run->steps.push_back(st);
    } else {
        int line = 0;
        // The repeats are joined before cutting, so one piece may hold the end of one round and
        // the start of the next.
        std::string once = POS_ORDERS_bytes(s, &line), bytes;
        for (int i = 0; i < repeat; i++)
            bytes += once;
        add_pieces(&run->steps, bytes, line, rng, log);
    }
    run->steps.insert(run->steps.end(), after.begin(), after.end());
}

// Compares from the first blank on, which leaves out the order number: "o1 t500: 1 A" matches "o7
// t500: 1 A". Text without a blank matches nothing.
bool POS_ORDERS_same(const std::string &shown, const std::string &stored)
{
    size_t a = shown.find(' '), b = stored.find(' ');
    return a != std::string::npos && b != std::string::npos && shown.compare(a, std::string::npos, stored, b) == 0;
}

int POS_ORDERS_play(const SESSION &run, size_t expected, std::vector<std::string> *orders, std::string *report)
{
    // Orders left from an earlier run would count towards expected and end the wait too soon.
    unlink(LOCAL_DB);
    if (TESTFILE_write("/var/zv/zvdata.conf", std::string("database_file = ") + LOCAL_DB + "\n") != 0 ||
        ZVDB_schema_create_file(LOCAL_DB) != 0) {
        *report = std::string("cannot make ") + LOCAL_DB + " and zvdata.conf";
        return -1;
    }
    SESSION_OPTIONS o;
    // Reaching or passing the count ends the wait, so surplus orders show up only in *orders,
    // which is filled even when the play fails.
    o.until = [&] { return stored_count() >= expected; };
    o.until_text = std::to_string(expected) + " stored orders";
    int rc = SESSION_play(&run, o, report);
    *orders = stored_orders();
    return rc == 0 ? 0 : -1;
}
