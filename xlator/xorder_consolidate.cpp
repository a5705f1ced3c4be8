/*
 * Builds a tree from the flat row list, folds equal branches together and flattens the result into
 * view. Items hang under one root, their modifiers under them and submodifiers below those;
 * modifiers that come before any item get a root of their own. The work is done on scratch copies,
 * so rows stays untouched, and emit allocates the entries that view then owns. rows and view must
 * be different lists, as view is emptied before rows is read.
 */
#include "xlator/xorder_consolidate.h"

#include <deque>
#include <new>

namespace {

struct Node {
    Entry *row = nullptr; // into the scratch copies, not owned
    std::vector<Node *> kids;
};

// Same number of children and, position by position, the same rows.
bool same_tree(const Node *a, const Node *b)
{
    if (!ENTRY_same(a->row, b->row) || a->kids.size() != b->kids.size())
        return false;
    for (size_t i = 0; i < a->kids.size(); i++)
        if (!same_tree(a->kids[i], b->kids[i]))
            return false;
    return true;
}

bool same_children(const Node *a, const Node *b)
{
    if (a->kids.size() != b->kids.size())
        return false;
    for (size_t i = 0; i < a->kids.size(); i++)
        if (!same_tree(a->kids[i], b->kids[i]))
            return false;
    return true;
}

// Adds tree from into tree into, position by position, last position first.
void add_tree(Node *into, const Node *from)
{
    // Both trees must have the same shape, as children are paired by index without a check;
    // consolidate makes sure with same_children first.
    ENTRY_add(into->row, from->row);
    for (size_t i = into->kids.size(); i-- > 0;)
        add_tree(into->kids[i], from->kids[i]);
}

void consolidate(Node *node)
{
    if (node->kids.empty())
        return;
    if (node->kids.size() == 1) {
        consolidate(node->kids[0]);
        return;
    }
    size_t before;
    // Passes repeat until one folds nothing, because folding the children of one row can make it
    // equal to a row compared earlier.
    do {
        before = node->kids.size();
        for (size_t v = node->kids.size(); v-- > 0;) {
            Node *visited = node->kids[v];
            consolidate(visited);
            // The search runs from the end: of three equal rows at 0, 1 and 2, row 2 folds into 1
            // and then 1 into 0.
            for (size_t p = node->kids.size(); p-- > 0;) {
                Node *partner = node->kids[p];
                if (p == v || !ENTRY_same(partner->row, visited->row) || !same_children(partner, visited))
                    continue;
                add_tree(partner, visited);
                node->kids.erase(node->kids.begin() + v);
                break;
            }
        }
    } while (node->kids.size() != before);
}

bool emit(const Node *node, std::vector<Entry *> *view)
{
    Entry *copy = ENTRY_copy(node->row);
    if (!copy)
        return false;
    // A row goes before its children, as in the input. After a failure the copies made so far stay
    // in view for the caller to free.
    view->push_back(copy);
    for (const Node *kid : node->kids)
        if (!emit(kid, view))
            return false;
    return true;
}

} // namespace

int XORDER_consolidate(const std::vector<Entry *> &rows, std::vector<Entry *> *view)
{
    for (Entry *e : *view)
        delete e;
    view->clear();

    std::vector<Entry> copies;
    // A deque keeps its elements in place when it grows at the end, so the Node pointers held in
    // kids stay valid.
    std::deque<Node> arena;
    Node items, orphans;
    copies.reserve(rows.size());
    for (const Entry *e : rows) {
        copies.push_back(*e);
        Entry &c = copies.back();
        // A priced item without a quantity counts as one, so two such lines can fold into a
        // quantity of 2.
        if ((c.flags & (ENTRY_QTY | ENTRY_PRICE | ENTRY_MODIFIER)) == ENTRY_PRICE) {
            c.qty = 1;
            c.flags |= ENTRY_QTY;
        }
    }
    Node *item = nullptr, *modifier = nullptr;
    for (Entry &c : copies) {
        Node *node = &arena.emplace_back();
        node->row = &c;
        if (!(c.flags & ENTRY_MODIFIER)) {
            items.kids.push_back(node);
            item = node;
            modifier = nullptr;
        } else if ((c.flags & ENTRY_SUBMODIFIER) && modifier) {
            modifier->kids.push_back(node);
        } else if (item) {
            item->kids.push_back(node);
            // A submodifier with no modifier before it also lands here: it hangs on the item, and
            // later submodifiers join it.
            modifier = node;
        } else {
            orphans.kids.push_back(node);
            modifier = nullptr;
        }
    }
    consolidate(&orphans);
    consolidate(&items);
    for (const Node *root : {&orphans, &items})
        for (const Node *kid : root->kids)
            if (!emit(kid, view)) {
                for (Entry *e : *view)
                    delete e;
                view->clear();
                return -1;
            }
    return 0;
}
