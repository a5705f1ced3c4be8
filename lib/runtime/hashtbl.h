#pragma once
// HASHTBL: hash table of byte-string keys; each bucket is a PTRVEC of items.
// Duplicate keys are allowed and kept in insertion order. Values belong to the
// caller unless HASHTBL_clear is given a destructor.
#include "runtime/ptrvec.h"

#include <cstdint>

struct HASHTBL_ITEM {
    int keylen;
    void *value;
    char key[]; // keylen bytes, not NUL-terminated
};

struct HASHTBL {
    PTRVEC *buckets;
    uint32_t nbuckets;
};

HASHTBL *HASHTBL_constructor(HASHTBL *tbl, uint32_t nbuckets, uint32_t bucket_capacity);
HASHTBL *HASHTBL_destructor(HASHTBL *tbl);
int HASHTBL_addItem(HASHTBL *tbl, const void *key, int keylen, void *value);
void *HASHTBL_findItem(HASHTBL *tbl, const void *key, int keylen);
int HASHTBL_findItems(HASHTBL *tbl, void **values, int max, const void *key, int keylen);
void *HASHTBL_removeItem(HASHTBL *tbl, const void *key, int keylen);
uint32_t HASHTBL_count(HASHTBL *tbl);
int HASHTBL_forEach(HASHTBL *tbl, int (*fn)(void *value, void *user), void *user);
int HASHTBL_clear(HASHTBL *tbl, void *(*destructor)(void *value));

// Bob Jenkins' one-at-a-time hash.
uint32_t HASHTBL_hash(const void *key, int keylen);
