// A scratch head office for vormd's tests and benchmarks: a PostgreSQL
// cluster of its own (tests/support/pgcluster.h), the caller's connection
// to it through the cluster's socket, and the head-office schema of the
// fixtures in vormd/tests/fixtures.
#pragma once

#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "support/pgcluster.h"
#include "support/testfile.h"

// The text of vormd/tests/fixtures/<name>.
inline std::string HEADOFFICE_fixture(const std::string &name)
{
    return TESTFILE_read(std::string(ZV_SOURCE_DIR "/vormd/tests/fixtures/") + name);
}

struct HeadOffice {
    PgCluster pg;
    PGconn *c = nullptr;
    // Told about every statement that fails (a test turns it into a failure).
    std::function<void(const std::string &)> on_error = [](const std::string &m) {
        fprintf(stderr, "%s\n", m.c_str());
    };
    HeadOffice() = default;
    HeadOffice(const HeadOffice &) = delete;
    ~HeadOffice() { PQfinish(c); }
    // Rows as text: columns separated by "|", rows by "\n", NULL as "NULL".
    std::string query(const std::string &sql, bool *ok = nullptr)
    {
        PGresult *r = PQexec(c, sql.c_str());
        bool good = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!good)
            on_error(sql + ": " + PQerrorMessage(c));
        if (ok)
            *ok = good;
        std::string out;
        for (int i = 0; i < PQntuples(r); i++) {
            for (int j = 0; j < PQnfields(r); j++)
                out += std::string(j ? "|" : "") + (PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j));
            out += "\n";
        }
        PQclear(r);
        return out;
    }
    bool exec(const std::string &sql)
    {
        bool ok;
        query(sql, &ok);
        return ok;
    }
    long long value(const std::string &sql) { return atoll(query(sql).c_str()); }
    long count(const std::string &table) { return (long)value("SELECT count(*) FROM " + table); }
};

// Connects to the cluster started already and loads the fixtures: 0, or -1.
inline int HeadOffice_connect(HeadOffice *ho, std::initializer_list<const char *> fixtures)
{
    ho->c = PQconnectdbParams(PgCluster_keywords(&ho->pg), PgCluster_values(&ho->pg), 0);
    if (PQstatus(ho->c) != CONNECTION_OK) {
        ho->on_error(std::string("cannot connect to head office: ") + PQerrorMessage(ho->c));
        return -1;
    }
    for (const char *f : fixtures) {
        if (!ho->exec(HEADOFFICE_fixture(f)))
            return -1;
    }
    return 0;
}

// Head office on its socket only: 0, or -1.
inline int HeadOffice_start(HeadOffice *ho, std::initializer_list<const char *> fixtures)
{
    return PgCluster_start(&ho->pg) == 0 ? HeadOffice_connect(ho, fixtures) : -1;
}
