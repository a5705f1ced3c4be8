#pragma once
// CFG_DICT: an ordered dictionary from keys to lists of raw text values, read
// from "key = value" files with comments, quoted strings, "$CWD" and
// ".include". Typed getters apply a default when a key is missing.
#include "runtime/ptrvec.h"

#include <cstddef>
#include <cstdio>

struct CFG_DICT_ENTRY {
    char *key;
    int keylen;
    PTRVEC values; // owned value texts, in file order
};

struct CFG_DICT_INDEX; // look-up by key (a hash table over the entries)

struct CFG_DICT {
    PTRVEC entries; // CFG_DICT_ENTRY pointers in order of first appearance
    CFG_DICT_INDEX *index;
};

struct CFG_DICT_ENUM {
    const char *name; // null ends the table
    int value;
};

// How deep ".include" files may nest; a file that includes itself, directly
// or not, is refused at once.
constexpr int CFG_DICT_MAX_INCLUDE_DEPTH = 16;
// The most bytes one read takes, with its included files: a configuration
// beyond this is refused rather than read until memory runs out.
constexpr size_t CFG_DICT_MAX_FILE_BYTES = 16 * 1024 * 1024;

CFG_DICT *CFG_DICT_constructor_nofile(CFG_DICT *dict);
CFG_DICT *CFG_DICT_constructor(CFG_DICT *dict, const char *path);
int CFG_DICT_file_read(CFG_DICT *dict, const char *path);
CFG_DICT *CFG_DICT_destructor(CFG_DICT *dict);
int CFG_DICT_add(CFG_DICT *dict, const char *key, int keylen, const char *value);

CFG_DICT_ENTRY *CFG_DICT_find(CFG_DICT *dict, const char *key);
// The entry whose key is the first keylen characters of key; null when none.
CFG_DICT_ENTRY *CFG_DICT_find_len(CFG_DICT *dict, const char *key, int keylen);
// An entry outside any dictionary: a copy of the first keylen characters of
// key and no values (room for 10); null when memory runs out.
CFG_DICT_ENTRY *CFG_DICT_ENTRY_constructor(const char *key, int keylen);
// Frees the entry's values, their vector, its key and the entry. Null is ignored.
void CFG_DICT_ENTRY_destructor(CFG_DICT_ENTRY *entry);
unsigned CFG_DICT_count(CFG_DICT *dict);
CFG_DICT_ENTRY *CFG_DICT_entry(CFG_DICT *dict, unsigned i);
const char *CFG_DICT_ENTRY_key(CFG_DICT_ENTRY *entry);
unsigned CFG_DICT_ENTRY_count(CFG_DICT_ENTRY *entry);
const char *CFG_DICT_ENTRY_value(CFG_DICT_ENTRY *entry, unsigned i);
void CFG_DICT_ENTRY_print(CFG_DICT_ENTRY *entry, FILE *out);
void CFG_DICT_print(CFG_DICT *dict, FILE *out);

// The last value as stored (not copied); null when missing or without value.
const char *CFG_DICT_query_last(CFG_DICT *dict, const char *key);
// The only value; null when missing, null and an error when not exactly one.
const char *CFG_DICT_query_single(CFG_DICT *dict, const char *key);

// The only value as text (a new text the caller frees, null when the key is
// missing): a value written as one quoted string is read without its marks,
// with the escapes of str_unescape_c, so \" is a quotation mark, \\ a
// backslash and \t a tab, and "#" and blanks inside are kept; any other value
// reads as written. 1, with *out null, when the key has not exactly one value
// or the text would hold a NUL.
int CFG_DICT_query_single_text(CFG_DICT *dict, char **out, const char *key);

// Typed getters: *out = def first; a missing key (or one without values)
// returns 0 with the default; a bad value is reported and returns 1.
// query_uint takes the only value and accepts nothing but decimal digits
// that fit in 32 bits.
int CFG_DICT_query_uint(CFG_DICT *dict, unsigned *out, unsigned def, const char *key);
int CFG_DICT_query_last_int(CFG_DICT *dict, int *out, int def, const char *key);
int CFG_DICT_query_last_dbl(CFG_DICT *dict, double *out, double def, const char *key);
// A boolean is "yes", "true" or "1" (1), "no", "false" or "0" (0); anything
// else is reported and returns 1. With cfg_dict_word_booleans set (the older
// translator programs' stricter rule) only the words are accepted.
int CFG_DICT_query_last_bool(CFG_DICT *dict, int *out, int def, const char *key);
extern int cfg_dict_word_booleans;
// "hh:mm" as seconds after midnight (no range checks).
int CFG_DICT_query_last_tod(CFG_DICT *dict, unsigned *out, unsigned def, const char *key);
// Exact match of the last value against the table's names; none keeps def.
int CFG_DICT_query_last_enum(CFG_DICT *dict, int *out, int def, const char *key, const CFG_DICT_ENUM *table);
// *out is a new text (the caller frees it): the quoted string without its
// marks, or the first word; a copy of def when the key is missing.
int CFG_DICT_query_last_string(CFG_DICT *dict, char **out, const char *def, const char *key);
