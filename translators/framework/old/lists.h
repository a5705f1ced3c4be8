#pragma once
// A doubly linked list of nodes whose data belong to the list's user. The
// list is a pointer to its first node, held by the user and passed by
// address; an empty list is a null pointer.
//
//   LIST_NODE *list = nullptr;
//   LIST_NODE *n = add_node(&list);      // appended at the tail
//   n->data = record;
//   ...
//   remove_node(n, &list);               // frees the node, not its data
struct LIST_NODE {
    LIST_NODE *next;
    LIST_NODE *prev;
    void *data;
};

// Appends a new node (data null) at the tail; sets *list when it was empty.
// The node, or null after "malloc failed for adding node" with the system
// error.
LIST_NODE *add_node(LIST_NODE **list);
// Unlinks and frees node (not its data). When it was the first node the list
// begins at its successor. Returns the list's first node.
LIST_NODE *remove_node(LIST_NODE *node, LIST_NODE **list);
// Makes the list a ring: the last node's next becomes first (a list that is
// already a ring is left as it is). No program keeps a ring: the other
// functions expect a list that ends.
void ring_nodes(LIST_NODE *first);
