#include "destnotify.h"

#include <assert.h>
#include <stdlib.h>

int DESTNOTIFY_constructor(DESTNOTIFY *list) { return PTRVEC_constructor(&list->entries, 4) ? 0 : -1; }

void DESTNOTIFY_destroy(DESTNOTIFY *list)
{
    // Taken one at a time: a callback never sees an entry it already had.
    while (list->entries.count > 0) {
        auto *e = (DESTNOTIFY_ENTRY *)PTRVEC_removeHead(&list->entries);
        e->callback(e->data);
        free(e);
    }
    PTRVEC_destructor(&list->entries);
}

DESTNOTIFY_ENTRY *DESTNOTIFY_register(DESTNOTIFY *list, void (*callback)(void *data), void *data)
{
    auto *e = (DESTNOTIFY_ENTRY *)malloc(sizeof(DESTNOTIFY_ENTRY));
    if (!e || !PTRVEC_addTail(&list->entries, e))
        abort(); // a handler that cannot tell whether its object lives cannot go on
    e->callback = callback;
    e->data = data;
    return e;
}

void DESTNOTIFY_unregister(DESTNOTIFY *list, DESTNOTIFY_ENTRY *entry)
{
    if (!PTRVEC_removeItem(&list->entries, entry))
        abort();
    free(entry);
}

void DESTNOTIFY_set_flag(void *data) { *(int *)data = 1; }
