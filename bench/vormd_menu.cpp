// Head-office menu sync benchmark, on one event loop as in vormd, against a
// scratch head office on its unix socket. Runs itself in a private
// namespace (root).
//   bench_vormd_menu [ENTRIES [CHANGES]]
// 1. ENTRIES (50,000) menu entries, a binder of each for this POS and one
//    for another POS (left at head office), loaded whole with the other
//    synced tables: the time, and the growth of the process's peak memory
//    over what it had before the sync started.
//    Target: under 60 s, growth under 20 MB.
// 2. CHANGES (20,000) journal entries made while the connection was down,
//    mixed over the menu entries and the binders of both POSes (updates,
//    inserts, deletes), applied after it came back: the time from the
//    reconnect to the last entry applied.
//    Target: under 5 s.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "support/nsmain.h"
#include "support/pump.h"
#include "support/threadstat.h"
#include "vormd_bench.h"

namespace {

const int GUID = 77, POS = 7, OTHER_POS = 8;

std::string n(long v) { return std::to_string(v); }

// "rows|checksum" of a local query of count(*) and a sum.
std::string local_figures(ZV_SQL *sql, const std::string &select)
{
    std::string out;
    ZV_SQL_query(
        sql,
        [](void *user, int cols, char **v, char **) -> int {
            for (int i = 0; i < cols; i++)
                *(std::string *)user += std::string(i ? "|" : "") + (v[i] ? v[i] : "NULL");
            return 0;
        },
        &out, "%s", select.c_str());
    return out;
}

std::string head_figures(HeadOffice &ho, const std::string &select)
{
    std::string s = ho.query(select);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The local menu and binders equal head office's (this POS's binders).
bool menu_equal(HeadOffice &ho, ZV_SQL *sql)
{
    const std::string menu = "count(*), sum(id * 3 + length(description) + graphic_id) FROM menuEntry_tbl";
    const std::string binders = "count(*), sum(id * 5 + menuEntry_id + length(mnemonic)) FROM pos_menuEntry_binder_tbl";
    return local_figures(sql, "SELECT " + menu) == head_figures(ho, "SELECT " + menu) &&
           local_figures(sql, "SELECT " + binders) ==
               head_figures(ho, "SELECT " + binders + " WHERE pos_id = " + n(POS));
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    long entries = argc > 1 ? atol(argv[1]) : 50000;
    long changes = argc > 2 ? atol(argv[2]) : 20000;
    ZV_SQL sql;
    HeadOffice ho;
    if (VORMD_BENCH_open(&sql, &ho, GUID, POS) != 0 ||
        !ho.exec("INSERT INTO menuEntry_tbl (id, description, menuEntryPromoTag_id, display_flg, calories, fat_grams, "
                 "sodium_mg, graphic_id) SELECT i, 'Menu entry number ' || i, i % 5, i % 7 <> 0, i * 0.5, i % 40, "
                 "i % 900, i % 200 FROM generate_series(1, " +
                 n(entries) + ") i") ||
        !ho.exec("INSERT INTO pos_menuEntry_binder_tbl (id, pos_id, menuEntry_id, mnemonic) SELECT i, " + n(POS) +
                 ", i, 'CODE' || i FROM generate_series(1, " + n(entries) + ") i") ||
        !ho.exec("INSERT INTO pos_menuEntry_binder_tbl (id, pos_id, menuEntry_id, mnemonic) SELECT " + n(entries) +
                 " + i, " + n(OTHER_POS) + ", i, 'OTHER' || i FROM generate_series(1, " + n(entries) + ") i"))
        return 1;

    long kb_before = THREADSTAT_peak_kb();
    PGCONN pc;
    if (VORMD_BENCH_start(&pc, &ho, &sql, GUID) != 0)
        return 1;
    double load_start = TESTCLOCK_now_sec();
    bool loaded = ZVTEST_pump_until([&] { return VORMD_BENCH_all_loaded(&sql); }, 300);
    double load_secs = TESTCLOCK_now_sec() - load_start;
    long kb_load = THREADSTAT_peak_kb();
    bool load_equal = loaded && menu_equal(ho, &sql);
    printf("full load: %ld menu entries and %ld binders of this POS (%ld of another POS left out) %s in %.1f s "
           "(target: < 60 s); local tables %s head office\n",
           entries, entries, entries, loaded ? "done" : "NOT DONE", load_secs, load_equal ? "equal" : "DIFFER FROM");
    printf("peak memory: grew %.1f MB during the load to %.1f MB (target: growth < 20 MB)\n",
           (kb_load - kb_before) / 1024.0, kb_load / 1024.0);

    // The outage: head office's journal fills while this store is away.
    VORMD_BENCH_drop_sessions(&ho);
    long updates = changes * 2 / 5, inserts = changes / 10, deletes = changes / 10, binder_inserts = changes / 10,
         binder_deletes = changes / 10,
         other_pos = changes - updates - inserts - deletes - binder_inserts - binder_deletes;
    long long before = ho.value("SELECT coalesce(max(id), 0) FROM dbchange_tbl");
    ho.exec("BEGIN;"
            "UPDATE menuEntry_tbl SET description = description || ' (new)', graphic_id = graphic_id + 1 "
            "WHERE id <= " +
            n(updates) +
            ";"
            "INSERT INTO menuEntry_tbl (id, description, display_flg, graphic_id) SELECT 1000000 + i, 'Added ' || i, "
            "true, i FROM generate_series(1, " +
            n(inserts) + ") i;" + "DELETE FROM menuEntry_tbl WHERE id > " + n(entries - deletes) +
            " AND id <= " + n(entries) +
            ";"
            "INSERT INTO pos_menuEntry_binder_tbl (id, pos_id, menuEntry_id, mnemonic) SELECT 1000000 + i, " +
            n(POS) + ", 1000000 + i, 'NEW' || i FROM generate_series(1, " + n(binder_inserts) + ") i;" +
            "DELETE FROM pos_menuEntry_binder_tbl WHERE id > " + n(entries - binder_deletes) +
            " AND id <= " + n(entries) + ";" +
            "UPDATE pos_menuEntry_binder_tbl SET mnemonic = 'MOVED' || id WHERE pos_id = " + n(OTHER_POS) +
            " AND id <= " + n(entries + other_pos) + ";" + "COMMIT;");
    long long made = ho.value("SELECT count(*) FROM dbchange_tbl WHERE id > " + std::to_string(before));
    long long newest_menu = ho.value("SELECT max(id) FROM dbchange_tbl WHERE tbl_name = 'menuentry_tbl'");
    long long newest_binder = ho.value("SELECT max(id) FROM dbchange_tbl WHERE tbl_name = 'pos_menuentry_binder_tbl'");
    VORMD_BENCH_reconnected_at = 0;
    ZVTEST_pump_until([&] { return VORMD_BENCH_reconnected_at > 0; }, 30);
    bool applied = ZVTEST_pump_until(
        [&] {
            return VORMD_BENCH_position(&sql, "menuEntry_tbl") >= newest_menu &&
                   VORMD_BENCH_position(&sql, "pos_menuEntry_binder_tbl") >= newest_binder;
        },
        120);
    double secs = TESTCLOCK_now_sec() - VORMD_BENCH_reconnected_at;
    bool equal = applied && menu_equal(ho, &sql);
    printf("journal after the outage: %lld entries (%ld of them for the other POS) applied in %.2f s from the "
           "reconnect (target: 20,000 in < 5 s); local tables %s head office\n",
           made, other_pos, secs, equal ? "equal" : "DIFFER FROM");

    stop_sync_mgr();
    PGCONN_destructor(&pc);
    ZV_SQL_destructor(&sql);
    return load_equal && equal ? 0 : 1;
}
