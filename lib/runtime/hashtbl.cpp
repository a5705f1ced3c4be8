/*
 * Maps byte-string keys to caller-supplied pointers, using a bucket array whose size is fixed at
 * construction. The key's hash picks a bucket, which is then searched linearly. Adding never looks
 * for an equal key, so duplicates coexist: lookup and removal act on the first match, while
 * HASHTBL_findItems gathers them all. The table owns its items and key copies, but frees values
 * only when HASHTBL_clear is given a destructor. There is no locking here.
 */
#include "runtime/hashtbl.h"

#include <cstdlib>
#include <cstring>

// Multiplying by 1025, 9 and 32769 equals adding h shifted left by 10, 3 and 15, wrapping at 32
// bits. The single byte 1 gives 1025, then 1041 after the loop's xor, 9369, 9373 and finally
// 307143837. An empty key hashes to 0.
uint32_t HASHTBL_hash(const void *key, int keylen)
{
    const unsigned char *p = static_cast<const unsigned char *>(key);
    uint32_t h = 0;
    for (int i = 0; i < keylen; i++) {
        h = (h + p[i]) * 1025u;
        h ^= h >> 6;
    }
    h *= 9u;
    h ^= h >> 11;
    h *= 32769u;
    return h;
}

// Needs a constructed table: nbuckets is 0 after destruction, and the modulo would divide by zero.
static PTRVEC *bucket_of(HASHTBL *tbl, const void *key, int keylen)
{
    return &tbl->buckets[HASHTBL_hash(key, keylen) % tbl->nbuckets];
}

static bool same_key(const HASHTBL_ITEM *item, const void *key, int keylen)
{
    // Comparing lengths first keeps memcmp inside both keys; a zero length skips it, so an empty
    // key may be null.
    return item->keylen == keylen && (keylen == 0 || std::memcmp(item->key, key, keylen) == 0);
}

HASHTBL *HASHTBL_constructor(HASHTBL *tbl, uint32_t nbuckets, uint32_t bucket_capacity)
{
    if (!tbl)
        return nullptr;
    if (nbuckets == 0)
        nbuckets = 1;
    tbl->buckets = static_cast<PTRVEC *>(std::calloc(nbuckets, sizeof(PTRVEC)));
    tbl->nbuckets = 0;
    if (!tbl->buckets)
        return nullptr;
    for (uint32_t i = 0; i < nbuckets; i++) {
        if (!PTRVEC_constructor(&tbl->buckets[i], bucket_capacity)) {
            // Undo only the buckets already built: a failure at i = 3 destroys 0 to 2.
            for (uint32_t j = 0; j < i; j++)
                PTRVEC_destructor(&tbl->buckets[j]);
            std::free(tbl->buckets);
            tbl->buckets = nullptr;
            return nullptr;
        }
    }
    tbl->nbuckets = nbuckets;
    return tbl;
}

HASHTBL *HASHTBL_destructor(HASHTBL *tbl)
{
    if (!tbl || !tbl->buckets)
        return tbl;
    // No destructor is passed, so the values stay with the caller.
    HASHTBL_clear(tbl, nullptr);
    for (uint32_t i = 0; i < tbl->nbuckets; i++)
        PTRVEC_destructor(&tbl->buckets[i]);
    std::free(tbl->buckets);
    tbl->buckets = nullptr;
    tbl->nbuckets = 0;
    return tbl;
}

int HASHTBL_addItem(HASHTBL *tbl, const void *key, int keylen, void *value)
{
    if (keylen < 0)
        return 1;
    // Header and key share one block, so a single free releases both.
    auto *item = static_cast<HASHTBL_ITEM *>(std::malloc(sizeof(HASHTBL_ITEM) + keylen));
    if (!item)
        return 1;
    item->keylen = keylen;
    item->value = value;
    if (keylen)
        std::memcpy(item->key, key, keylen);
    if (!PTRVEC_addTail(bucket_of(tbl, key, keylen), item)) {
        std::free(item);
        return 1;
    }
    return 0;
}

void *HASHTBL_findItem(HASHTBL *tbl, const void *key, int keylen)
{
    PTRVEC *b = bucket_of(tbl, key, keylen);
    for (uint32_t i = 0; i < b->count; i++) {
        auto *item = static_cast<HASHTBL_ITEM *>(PTRVEC_at(b, i));
        if (same_key(item, key, keylen))
            return item->value;
    }
    return nullptr;
}

int HASHTBL_findItems(HASHTBL *tbl, void **values, int max, const void *key, int keylen)
{
    PTRVEC *b = bucket_of(tbl, key, keylen);
    int n = 0;
    for (uint32_t i = 0; i < b->count; i++) {
        auto *item = static_cast<HASHTBL_ITEM *>(PTRVEC_at(b, i));
        if (!same_key(item, key, keylen))
            continue;
        // With max 2 and three matches, two values are stored and -1 is returned.
        if (n >= max)
            return -1;
        values[n++] = item->value;
    }
    return n;
}

void *HASHTBL_removeItem(HASHTBL *tbl, const void *key, int keylen)
{
    PTRVEC *b = bucket_of(tbl, key, keylen);
    for (uint32_t i = 0; i < b->count; i++) {
        auto *item = static_cast<HASHTBL_ITEM *>(PTRVEC_at(b, i));
        if (same_key(item, key, keylen)) {
            void *value = item->value;
            PTRVEC_removeItem(b, item);
            std::free(item);
            return value;
        }
    }
    // A stored null value gives the same result as a missing key.
    return nullptr;
}

uint32_t HASHTBL_count(HASHTBL *tbl)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < tbl->nbuckets; i++)
        n += tbl->buckets[i].count;
    return n;
}

int HASHTBL_forEach(HASHTBL *tbl, int (*fn)(void *value, void *user), void *user)
{
    for (uint32_t i = 0; i < tbl->nbuckets; i++) {
        PTRVEC *b = &tbl->buckets[i];
        for (uint32_t j = 0; j < b->count; j++)
            if (fn(static_cast<HASHTBL_ITEM *>(PTRVEC_at(b, j))->value, user))
                return 1;
    }
    return 0;
}

// The destructor must not free the value's own block, since that is freed here afterwards. A null
// return from it makes the result 1, but clearing goes on.
int HASHTBL_clear(HASHTBL *tbl, void *(*destructor)(void *value))
{
    int result = 0;
    for (uint32_t i = 0; i < tbl->nbuckets; i++) {
        PTRVEC *b = &tbl->buckets[i];
        while (b->count) {
            auto *item = static_cast<HASHTBL_ITEM *>(PTRVEC_removeHead(b));
            if (destructor) {
                if (!destructor(item->value))
                    result = 1;
                std::free(item->value);
            }
            std::free(item);
        }
        PTRVEC_reset(b, 1);
    }
    return result;
}
