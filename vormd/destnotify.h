// Destruction notices: a handler that calls out of an object registers a
// notice on the object first, so that it learns, when the call returns,
// whether the object was destroyed meanwhile and must not be touched again.
//
//     int gone = 0;
//     DESTNOTIFY_ENTRY *e = DESTNOTIFY_register(&obj->dn, DESTNOTIFY_set_flag, &gone);
//     obj->callback(obj->user);
//     if (gone)
//         return;              // obj is freed: its list went with it
//     DESTNOTIFY_unregister(&obj->dn, e);
#pragma once

#include "runtime/ptrvec.h"

struct DESTNOTIFY_ENTRY {
    void (*callback)(void *data);
    void *data;
};

struct DESTNOTIFY {
    PTRVEC entries; // DESTNOTIFY_ENTRY*, in the order registered
};

// 0, or -1 when the list cannot be made.
int DESTNOTIFY_constructor(DESTNOTIFY *list);
// Calls every entry's callback with its data, in list order, then frees the
// list. Called once, by the destruction of the object the list belongs to.
void DESTNOTIFY_destroy(DESTNOTIFY *list);

// Failing to add an entry, or removing one that is not in the list, is a
// fault of the program: it stops there.
DESTNOTIFY_ENTRY *DESTNOTIFY_register(DESTNOTIFY *list, void (*callback)(void *data), void *data);
void DESTNOTIFY_unregister(DESTNOTIFY *list, DESTNOTIFY_ENTRY *entry);

// The callback every handler uses: data is an int on the handler's stack, set to 1.
void DESTNOTIFY_set_flag(void *data);
