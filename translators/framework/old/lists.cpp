/*
 * Appends, unlinks and closes into a ring the nodes of a caller-held doubly linked list; a node is
 * freed here, its data never.
 */
#include "translators/framework/old/lists.h"

#include <cstdlib>

#include "runtime/errlog.h"

LIST_NODE *add_node(LIST_NODE **list)
{
    LIST_NODE *node = static_cast<LIST_NODE *>(calloc(1, sizeof *node));
    if (!node) {
        ERRLOG_report_errno("malloc failed for adding node");
        return nullptr;
    }
    if (!*list) {
        *list = node;
        return node;
    }
    LIST_NODE *tail = *list;
    // No tail pointer is kept, so each append walks the whole list; on a ring this would never
    // end.
    while (tail->next)
        tail = tail->next;
    tail->next = node;
    node->prev = tail;
    return node;
}

LIST_NODE *remove_node(LIST_NODE *node, LIST_NODE **list)
{
    if (!node)
        return *list;
    if (node->prev)
        node->prev->next = node->next;
    if (node->next)
        node->next->prev = node->prev;
    // A first node has no predecessor, so removing the sole node leaves null, the empty list.
    if (*list == node)
        *list = node->next ? node->next : node->prev;
    free(node);
    return *list;
}

void ring_nodes(LIST_NODE *first)
{
    if (!first)
        return;
    LIST_NODE *last = first;
    while (last->next && last->next != first)
        last = last->next;
    last->next = first;
}
