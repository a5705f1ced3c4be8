#pragma once
// CONFIG_TABLE: a configuration file read as lines of whitespace-separated
// words, the older translators' zv.conf reader. Each line is cut at blanks,
// tabs and '=' (a run counts as one); "..." keeps its blanks; '#' ends the
// line. A line of at least two words is an entry: its first word names it,
// the others are its values. Names may repeat; CONFIG_TABLE_lookup tells
// them apart by their order. Lines longer than 511 bytes are read as several.
//
//   CONFIG_TABLE *t = CONFIG_TABLE_new("zv.conf");
//   if (t && CONFIG_TABLE_read(t) == 0) port = CONFIG_TABLE_lookup(t, "cod_com_port", 0, 0);
//   CONFIG_TABLE_free(t);
//
// The process has two tables; a third CONFIG_TABLE_new while both are in use
// returns null.
#include <cstddef>

struct CONFIG_ENTRY {
    char *name;
    int nvalues;
    char **values;
};

struct CONFIG_TABLE {
    char *path; // null while the slot is free
    CONFIG_ENTRY **entries;
    int count;
    int capacity;
};

constexpr int CONFIG_TABLE_SLOTS = 2;
constexpr int CONFIG_TABLE_LINE = 512;
// Only regular files are read, and at most this much of one.
constexpr size_t CONFIG_TABLE_MAX_BYTES = 16 * 1024 * 1024;

// A free table for path (copied), empty; null when both are in use.
CONFIG_TABLE *CONFIG_TABLE_new(const char *path);
// Reads the file once from start to end, replacing the entries. 0, or -1
// after "could not open config file %s" with the system error (the table is
// then empty) or when memory runs out.
int CONFIG_TABLE_read(CONFIG_TABLE *table);
// Value i of the n-th entry (0 = first) named name; null when there is none.
const char *CONFIG_TABLE_lookup(const CONFIG_TABLE *table, const char *name, int n, int i);
// Replaces value i of the n-th entry named name with a copy of value: 0, or
// 1 when there is no such entry or value (or no memory for the copy).
int CONFIG_TABLE_set(CONFIG_TABLE *table, const char *name, int n, int i, const char *value);
// Rewrites the file from the entries, under a generated-file header, one line
// an entry ("name value value ", a value holding a blank in double quotes).
// The new file is written beside it and renamed into place, so a reader sees
// the old file or the new one whole; the previous version is kept at the
// path with ".tmp" appended. 0, or -1 after "could not open config file %s"
// with the system error (the file is then as it was).
int CONFIG_TABLE_write(const CONFIG_TABLE *table);
// Frees every entry.
void CONFIG_TABLE_clear(CONFIG_TABLE *table);
// Frees the entries and the path; the slot is free again. Null is ignored.
void CONFIG_TABLE_free(CONFIG_TABLE *table);
