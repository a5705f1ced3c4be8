// Orders and their item lines.
#include "db/order.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/rowlist.h"
#include "db/sql_internal.h"
#include "runtime/errlog.h"
#include "runtime/timeval.h"

// The UPDATE and SELECT in ZVDB_ORDER_update_amt_tendered name this table literally, so a rename
// has to change them too.
static const char ORDER_TBL[] = "order_tbl";

// Tax and the item lines have no entry here. Tax is therefore neither stored nor read back, and
// the lines are handled separately by the ZVDB_ORDERITEM functions.
const DbField ZVDB_ORDER_fields[] = {
    DBFIELD(ORDER, id, DBFIELD_KEY, 0),
    DBFIELD(ORDER, begin_time, DBFIELD_TIMESTAMP, 1),
    DBFIELD(ORDER, is_void, DBFIELD_BOOLEAN, 2),
    DBFIELD(ORDER, duration_dsec, DBFIELD_INTEGER, 7),
    DBFIELD(ORDER, order_no, DBFIELD_INTEGER, 3),
    DBFIELD(ORDER, order_total, DBFIELD_INTEGER, 5),
    DBFIELD(ORDER, amt_tendered, DBFIELD_INTEGER, 6),
    DBFIELD_END,
};

ORDER *ZVDB_ORDER_constructor(ORDER *order)
{
    memset(order, 0, sizeof(*order));
    // On failure the caller gets null and an order that is zeroed apart from what
    // PTRVEC_constructor() did. On success the null mask is 0, so no column is marked NULL, unlike
    // a fresh MENU_ENTRY.
    if (!PTRVEC_constructor(&order->items, 10))
        return nullptr;
    TIMEVAL_now(&order->begin_time);
    return order;
}

// The list holds heap items that the order owns. Each is taken off the list before it is freed, so
// the list never keeps a pointer to freed memory.
void ZVDB_ORDER_clear_items(ORDER *order)
{
    while (order->items.count > 0)
        free(PTRVEC_removeHead(&order->items));
}

ORDER *ZVDB_ORDER_destructor(ORDER *order)
{
    // The items must be freed while the list can still be walked, hence before
    // PTRVEC_destructor(). The check skips this for a list without storage.
    if (order->items.items)
        ZVDB_ORDER_clear_items(order);
    PTRVEC_destructor(&order->items);
    return order;
}

// Makes the order ready for reuse with a new start time. The id and null mask are left as they
// were.
ORDER *ZVDB_ORDER_reset(ORDER *order)
{
    ZVDB_ORDER_clear_items(order);
    order->order_no = 0;
    order->order_total = 0;
    order->tax = 0;
    order->amt_tendered = 0;
    order->duration_dsec = 0;
    order->is_void = 0;
    TIMEVAL_now(&order->begin_time);
    return order;
}

// The unnamed third parameter, a text, is accepted but not kept. The new item goes to the end of
// the list, which matters because modifiers belong to the item before them.
int ZVDB_ORDER_add_item_ex(ORDER *order, const char *code, const char *, int32_t item_id, int32_t quantity,
                           int32_t level, int32_t price)
{
    auto *item = static_cast<ORDERITEM *>(malloc(sizeof(ORDERITEM)));
    if (!item) {
        ERRLOG_REPORT("malloc() failed.");
        return -1;
    }
    ZVDB_ORDERITEM_constructor(item);
    item->level = level;
    item->item_id = item_id;
    item->quantity = quantity;
    item->price = price;
    // A null code becomes an empty string, and a code too long for the array is cut to fit with
    // its terminator.
    snprintf(item->code, sizeof item->code, "%s", code ? code : "");
    if (!PTRVEC_addTail(&order->items, item)) {
        ERRLOG_REPORT("PTRVEC_addTail() failed.");
        // The list owns the item only once PTRVEC_addTail() has succeeded; until then it has to be
        // freed here.
        free(item);
        return -1;
    }
    return 0;
}

int ZVDB_ORDER_add_item(ORDER *order, const char *code, const char *text, int32_t item_id, int32_t quantity)
{
    return ZVDB_ORDER_add_item_ex(order, code, text, item_id, quantity, 0, 0);
}

// Removes every line with this item_id, not just the first. Returns 0 if at least one was removed
// and 1 if none matched.
int ZVDB_ORDER_remove_item(ORDER *order, int32_t item_id)
{
    int removed = 0;
    for (uint32_t i = 0; i < order->items.count;) {
        auto *item = static_cast<ORDERITEM *>(PTRVEC_at(&order->items, i));
        if (item->item_id == item_id) {
            // The index does not advance after a removal, because the next item has moved into
            // this position. With ids 5, 5, 7 and 5 to remove, advancing would skip the second 5.
            PTRVEC_removeItem(&order->items, item);
            free(item);
            removed++;
        } else {
            i++;
        }
    }
    return removed > 0 ? 0 : 1;
}

ORDERITEM *ZVDB_ORDER_last_item(ORDER *order)
{
    // Searches backwards for the newest line that is not a modifier (level 1 or 3). The unsigned
    // counter runs one above the index, so it can stop at 0 without wrapping. An empty list, or
    // one with only modifiers, gives null.
    for (uint32_t i = order->items.count; i > 0; i--) {
        auto *item = static_cast<ORDERITEM *>(PTRVEC_at(&order->items, i - 1));
        if (item->level != 1 && item->level != 3)
            return item;
    }
    return nullptr;
}

// Measures from begin_time to now, and both stores and returns the result. Each call measures
// afresh, so a later call replaces the earlier duration.
int32_t ZVDB_ORDER_set_duration(ORDER *order)
{
    struct timeval now, d;
    TIMEVAL_now(&now);
    TIMEVAL_sub(&d, &now, &order->begin_time);
    order->duration_dsec = (int32_t)TIMEVAL_to_dsec(&d);
    return order->duration_dsec;
}

static int copy_items(ORDER *dst, const ORDER *src)
{
    for (uint32_t i = 0; i < src->items.count; i++) {
        auto *from = static_cast<const ORDERITEM *>(PTRVEC_at(&src->items, i));
        auto *item = static_cast<ORDERITEM *>(malloc(sizeof(ORDERITEM)));
        // If malloc() fails, the test stops before the copy and free() gets a null pointer, which
        // does nothing. Items copied before the failure stay in dst.
        if (!item || !PTRVEC_addTail(&dst->items, ZVDB_ORDERITEM_copy(item, from))) {
            ERRLOG_REPORT("out of memory copying order %d.", src->order_no);
            free(item);
            return -1;
        }
    }
    return 0;
}

ORDER *ZVDB_ORDER_copy(ORDER *dst, const ORDER *src)
{
    // dst must already be constructed, and must not be src, whose items would be freed here before
    // they could be copied. The id and null mask are not copied; ZVDB_ORDER_copy_constructor adds
    // those.
    ZVDB_ORDER_clear_items(dst);
    dst->order_no = src->order_no;
    dst->order_total = src->order_total;
    dst->tax = src->tax;
    dst->amt_tendered = src->amt_tendered;
    dst->begin_time = src->begin_time;
    dst->duration_dsec = src->duration_dsec;
    dst->is_void = src->is_void;
    copy_items(dst, src);
    return dst;
}

ORDER *ZVDB_ORDER_copy_constructor(ORDER *dst, const ORDER *src)
{
    // Construction has to come first, because ZVDB_ORDER_copy begins by emptying the item list.
    // The start time set here is then replaced by that of src.
    if (!ZVDB_ORDER_constructor(dst))
        return nullptr;
    dst->id = src->id;
    dst->null_mask = src->null_mask;
    return ZVDB_ORDER_copy(dst, src);
}

int ZVDB_ORDER_db_store(ORDER *order, ZV_SQL *sql, int flags)
{
    static thread_local ZV_QUERY query;
    if (ZV_SQL_begin_transaction(sql, flags) != 0)
        return ZV_SQL_finish_transaction(sql, flags, 1);
    // The mask is passed with bit 0 set in addition, while order->null_mask itself is not changed.
    // The order row goes in before its lines, since each line is stored with order->id.
    int failed =
        ZV_SQL_RUN(ZV_QUERY_sexec_insert, &query, sql, ORDER_TBL, ZVDB_ORDER_fields, order, order->null_mask | 1);
    // The first line that fails ends the loop, and the failure is handed to
    // ZV_SQL_finish_transaction() for the order and its lines together.
    for (uint32_t i = 0; !failed && i < order->items.count; i++)
        failed =
            ZV_SQL_RUN(ZVDB_ORDERITEM_db_store, static_cast<ORDERITEM *>(PTRVEC_at(&order->items, i)), sql, order->id);
    return ZV_SQL_finish_transaction(sql, flags, failed);
}

int ZVDB_ORDER_db_fetch(ORDER *order, ZV_SQL *sql, int64_t id)
{
    static thread_local ZV_QUERY query;
    // Old lines are dropped before anything is read, so they cannot mix with those of the fetched
    // order. If the fetch then fails, the order is left with no lines and the requested id.
    ZVDB_ORDER_clear_items(order);
    order->id = id;
    if (ZV_SQL_RUN(ZV_QUERY_sexec_fetch, &query, sql, ORDER_TBL, ZVDB_ORDER_fields, order, &order->null_mask, id) != 0)
        return -1;
    return ZV_SQL_RUN(ZVDB_ORDERITEM_db_fetchall, &order->items, sql, id);
}

static void *order_construct(void *record) { return ZVDB_ORDER_constructor(static_cast<ORDER *>(record)); }

static void *order_destruct(void *record) { return ZVDB_ORDER_destructor(static_cast<ORDER *>(record)); }

static int order_fill(ZV_QUERY *query, void *record)
{
    auto *order = static_cast<ORDER *>(record);
    ZV_QUERY_DbField_set(query, order, &order->null_mask, ZVDB_ORDER_fields);
    return 0;
}

static const ZV_ROWLIST ORDER_ROWS = {sizeof(ORDER), order_construct, order_destruct, order_fill, "orders"};

// Runs in two passes: first the order rows are collected, then each order's lines are fetched with
// a query of its own. The second pass covers the whole list, so a caller should pass one that
// holds no orders with lines already loaded.
int ZVDB_ORDER_fetch_after_id(PTRVEC *list, ZV_SQL *sql, int64_t after_id, int32_t limit)
{
    static thread_local ZV_QUERY query;
    if (ZV_ROWLIST_select_after_id(&query, sql, ZVDB_ORDER_fields, ORDER_TBL, after_id, limit) != 0 ||
        ZV_ROWLIST_exec(&query, list, &ORDER_ROWS) != 0)
        return -1;
    for (uint32_t i = 0; i < list->count; i++) {
        auto *order = static_cast<ORDER *>(PTRVEC_at(list, i));
        // On a failure here the list is not emptied, so the orders collected so far are still in
        // it for the caller to release.
        if (ZV_SQL_RUN(ZVDB_ORDERITEM_db_fetchall, &order->items, sql, order->id) != 0)
            return -1;
    }
    return 0;
}

static int first_id_row(ZV_QUERY *query, void *user)
{
    // The query sorts by begin_time descending, so the first row is the newest order, which is the
    // one wanted.
    auto *id = static_cast<int64_t *>(user);
    ZV_QUERY_get_int64(query, 0, id);
    return 1;
}

// Returns 1 when no recent order has this number, separately from the -1 of a failed lookup. The
// transaction is opened only once an id is known, so a miss never starts one.
int ZVDB_ORDER_update_amt_tendered(ZV_SQL *sql, int flags, int32_t order_no, int32_t amount)
{
    static thread_local ZV_QUERY find;
    static thread_local ZV_QUERY update;
    if (ZV_QUERY_prepare(&find, sql,
                         "SELECT id FROM order_tbl WHERE begin_time > datetime( ?1, 'unixepoch' ) "
                         "AND order_no = ?2  ORDER BY begin_time DESC;") != 0)
        return -1;
    struct timeval now;
    TIMEVAL_now(&now);
    // Only orders begun within the last 600 seconds qualify, which keeps an older order with the
    // same number from being changed. If now is 1000000, begin_time must be later than 999400.
    if (ZV_QUERY_append_int64(&find, (int64_t)now.tv_sec - 600, 0) != 0 ||
        ZV_QUERY_append_int32(&find, order_no, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return -1;
    }
    // The id stays at -1 when no row arrives, and that is what the test below takes as "not
    // found".
    int64_t id = -1;
    if (ZV_SQL_RUN(ZV_QUERY_exec, &find, first_id_row, &id) != 0)
        return -1;
    if (id < 0)
        return 1;
    if (ZV_SQL_begin_transaction(sql, flags) != 0)
        return ZV_SQL_finish_transaction(sql, flags, 1);
    // Starts as failed, so a prepare or bind that does not succeed reaches
    // ZV_SQL_finish_transaction() as a failure without setting anything itself.
    int failed = 1;
    if (ZV_QUERY_prepare(&update, sql, "UPDATE order_tbl SET amt_tendered = ?1 WHERE id = ?2;") != 0)
        ;
    else if (ZV_QUERY_append_int32(&update, amount, 0) != 0 || ZV_QUERY_append_int64(&update, id, 0) != 0)
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
    else
        failed = ZV_SQL_RUN(ZV_QUERY_exec, &update, nullptr, nullptr);
    return ZV_SQL_finish_transaction(sql, flags, failed);
}

void ZVDB_ORDER_print(const ORDER *order, FILE *stream)
{
    fputs("ORDER { ", stream);
    DbField_print(ZVDB_ORDER_fields, stream, order, &order->null_mask);
    fputs("\n", stream);
    for (uint32_t i = 0; i < order->items.count; i++) {
        fputs("\t", stream);
        ZVDB_ORDERITEM_print(static_cast<const ORDERITEM *>(PTRVEC_at(&order->items, i)), stream);
    }
    fputs("}\n", stream);
    fflush(stream);
}

// ---- XML order update -------------------------------------------------------

static void xml_appendf(std::string &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void xml_appendf(std::string &s, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf() returns the full length even when it had to cut the text. A result of 300 would
    // thus append only the 255 characters that buf holds. The item code is appended directly to
    // the string instead, so this limit does not apply to it.
    if (n > 0)
        s.append(buf, (size_t)n < sizeof buf ? n : sizeof buf - 1);
}

// Replaces the five characters that XML reserves with their named entities. The text can grow, a
// double quote from one character to six, so the result is a string and not a fixed buffer. The
// input must not be null.
static std::string xml_escape(const char *text)
{
    std::string out;
    for (const char *p = text; *p; p++) {
        switch (*p) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += *p;
        }
    }
    return out;
}

// ZVDB_ORDER_last_item makes the same level test inline, so a change to which levels are modifiers
// has to be made in both.
static bool is_modifier(const ORDERITEM *item) { return item->level == 1 || item->level == 3; }

// Nesting is worked out from each line and its neighbours. With levels 0, 1, 1, 0, the first item
// stays open, the second opens the modifier group, the third closes itself, the group and the
// first item, and the fourth stands alone.
int ZVDB_ORDER_to_xml(const ORDER *order, char *buffer, size_t size)
{
    std::string x = "<order_update>\n";
    const char *parent = nullptr; // open non-modifier element that modifiers go into
    for (uint32_t i = 0; i < order->items.count; i++) {
        auto *item = static_cast<const ORDERITEM *>(PTRVEC_at(&order->items, i));
        auto *next =
            i + 1 < order->items.count ? static_cast<const ORDERITEM *>(PTRVEC_at(&order->items, i + 1)) : nullptr;
        // A modifier with no open parent, such as one at the head of the list, is still written as
        // a modifier element, but at the outer level and without a group around it.
        bool modifier = is_modifier(item) && parent;
        const char *name = modifier            ? "menu_item_modifier"
                           : item->level == 2  ? "menu_item_discount"
                           : is_modifier(item) ? "menu_item_modifier"
                                               : "menu_item";
        const char *indent = modifier ? "\t\t" : "";
        // Only the first modifier after a non-modifier opens the group; those after it go into the
        // same one.
        if (modifier && i > 0 && !is_modifier(static_cast<const ORDERITEM *>(PTRVEC_at(&order->items, i - 1))))
            x += "\t\t<modifiers>\n";
        xml_appendf(x, "%s\t<%s>\n", indent, name);
        if (item->quantity != 0)
            xml_appendf(x, "%s\t\t<quantity>%d</quantity>\n", indent, item->quantity);
        x += indent;
        x += "\t\t<mnemonic>" + xml_escape(item->code) + "</mnemonic>\n";
        xml_appendf(x, "%s\t\t<price>%d</price>\n", indent, item->price);
        bool next_is_modifier = next && is_modifier(next);
        if (modifier) {
            if (next_is_modifier)
                xml_appendf(x, "%s\t</%s>\n", indent, name);
            else {
                // The last modifier of a run has to close three elements: its own, the group and
                // the parent that was left open for it.
                xml_appendf(x, "\t\t\t</%s>\n\t\t</modifiers>\n\t</%s>\n", name, parent);
                parent = nullptr;
            }
        } else if (!is_modifier(item) && next_is_modifier) {
            parent = name; // stays open for its modifiers
        } else {
            xml_appendf(x, "%s\t</%s>\n", indent, name);
            parent = nullptr;
        }
    }
    xml_appendf(x, "\t<tax>%d</tax>\n\t<total>%d</total>\n</order_update>\n", order->tax, order->order_total);
    // Strictly less, because the terminator needs a byte too: 100 characters need a size of 101.
    // If the text does not fit, the buffer is left untouched and the full length is still
    // returned, so a result of size or more means nothing was written.
    if (x.size() < size)
        memcpy(buffer, x.c_str(), x.size() + 1);
    return (int)x.size();
}

// ---- Item lines ---------------------------------------------------------------

ORDERITEM *ZVDB_ORDERITEM_constructor(ORDERITEM *item)
{
    memset(item, 0, sizeof(*item));
    return item;
}

ORDERITEM *ZVDB_ORDERITEM_copy(ORDERITEM *dst, const ORDERITEM *src)
{
    dst->level = src->level;
    dst->item_id = src->item_id;
    dst->quantity = src->quantity;
    dst->price = src->price;
    dst->reserved = src->reserved;
    memcpy(dst->code, src->code, sizeof dst->code);
    // Terminates the copy even if the source array was filled to its last byte.
    dst->code[sizeof dst->code - 1] = '\0';
    return dst;
}

ORDERITEM *ZVDB_ORDERITEM_destructor(ORDERITEM *item) { return item; }

static int last_id_row(ZV_QUERY *query, void *user)
{
    ZV_QUERY_get_int64(query, 0, static_cast<int64_t *>(user));
    return 0;
}

// posCode_tbl id of code, added on first use; -1 after a logged failure.
static int64_t posCode_id_fetch(ZV_SQL *sql, const char *code)
{
    static thread_local ZV_QUERY find;
    static thread_local ZV_QUERY add;
    if (ZV_QUERY_prepare(&find, sql, "SELECT id from posCode_tbl where code = ?1") != 0)
        return -1;
    if (ZV_SQL_RUN(ZV_QUERY_append_text, &find, code, 0) != 0)
        return -1;
    // Codes are kept once in posCode_tbl and shared by the lines that use them. A value still at
    // -1 after the lookup means the code is new and has to be inserted.
    int64_t id = -1;
    if (ZV_SQL_RUN(ZV_QUERY_exec, &find, last_id_row, &id) != 0)
        return -1;
    if (id >= 0)
        return id;
    if (ZV_QUERY_prepare(&add, sql, "INSERT INTO posCode_tbl (code) VALUES (?1)") != 0)
        return -1;
    if (ZV_SQL_RUN(ZV_QUERY_append_text, &add, code, 0) != 0)
        return -1;
    if (ZV_SQL_RUN(ZV_QUERY_exec, &add, nullptr, nullptr) != 0)
        return -1;
    // This must directly follow the INSERT on the same connection, since another insert in between
    // would change the row id it gives.
    return ZV_SQL_last_insert_rowid(sql);
}

// Only the order, the code and the quantity are stored. Level, item_id and price are not, so lines
// read back have them as 0 from the constructor.
int ZVDB_ORDERITEM_db_store(const ORDERITEM *item, ZV_SQL *sql, int64_t order_id)
{
    static thread_local ZV_QUERY query;
    int64_t code_id = posCode_id_fetch(sql, item->code);
    if (code_id < 0)
        return -1;
    if (ZV_QUERY_prepare(&query, sql,
                         "INSERT INTO orderItem_tbl ( order_id, posCode_id, quantity ) "
                         "VALUES ( ?1, ?2, ?3 );") != 0)
        return -1;
    if (ZV_QUERY_append_int64(&query, order_id, 0) != 0 || ZV_QUERY_append_int64(&query, code_id, 0) != 0 ||
        ZV_QUERY_append_int32(&query, item->quantity, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return -1;
    }
    return ZV_SQL_RUN(ZV_QUERY_exec, &query, nullptr, nullptr);
}

static void *item_construct(void *record) { return ZVDB_ORDERITEM_constructor(static_cast<ORDERITEM *>(record)); }

static int item_fill(ZV_QUERY *query, void *record)
{
    auto *item = static_cast<ORDERITEM *>(record);
    const char *code;
    // A damaged row is left out; the rest of the order is still read.
    if (ZV_QUERY_get_int32(query, 0, &item->quantity) != 0) {
        ERRLOG_REPORT("orderItem_tbl.quantity is NULL.");
        return -1;
    }
    if (ZV_QUERY_get_text(query, 1, &code) != 0) {
        ERRLOG_REPORT("posCode_tbl.code is NULL.");
        return -1;
    }
    snprintf(item->code, sizeof item->code, "%s", code);
    return 0;
}

// There is no destruct function because an item owns no memory beyond itself.
static const ZV_ROWLIST ITEM_ROWS = {sizeof(ORDERITEM), item_construct, nullptr, item_fill, "order items"};

int ZVDB_ORDERITEM_db_fetchall(PTRVEC *list, ZV_SQL *sql, int64_t order_id)
{
    static thread_local ZV_QUERY query;
    if (ZV_QUERY_prepare(&query, sql,
                         "SELECT orderItem_tbl.quantity AS quantity, posCode_tbl.code AS code   "
                         "FROM orderItem_tbl, posCode_tbl   WHERE orderItem_tbl.order_id = ?1 AND "
                         "orderItem_tbl.posCode_id = posCode_tbl.id") != 0)
        return -1;
    if (ZV_QUERY_append_int64(&query, order_id, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return -1;
    }
    return ZV_ROWLIST_exec(&query, list, &ITEM_ROWS);
}

void ZVDB_ORDERITEM_print(const ORDERITEM *item, FILE *stream)
{
    char code[64];
    // Each form pads to 35 characters, such as 3 + 32 for level 1 and 1 + 33 + 1 for level 2, so
    // the prices line up for codes that fit.
    switch (item->level) {
    case 1:
        snprintf(code, sizeof code, "   %-32s", item->code);
        break;
    case 2:
        snprintf(code, sizeof code, "*%-33s*", item->code);
        break;
    case 3:
        snprintf(code, sizeof code, "      %-29s", item->code);
        break;
    default:
        snprintf(code, sizeof code, "%-35s", item->code);
    }
    // The price is in hundredths: 1250 prints as $12.50. abs() keeps the remainder from bringing a
    // second minus sign, so -1250 prints as $-12.50.
    fprintf(stream, "%3d (%2d) \"%s\" $%d.%02d\n", item->item_id, item->quantity, code, item->price / 100,
            abs(item->price % 100));
}

// Fills only the columns in ZVDB_ORDER_fields; the item list is left as it was.
int ZVDB_ORDER_pgq_set(ORDER *order, PGQ *pgq, int row)
{
    return PGQ_DbField_set(pgq, order, &order->null_mask, ZVDB_ORDER_fields, row);
}
