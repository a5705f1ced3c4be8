#pragma once
// The consolidated view of an order: equal lines (with equal modifiers) are
// folded into the first of them, their quantities and prices added.
#include <vector>

#include "xlator/entry.h"

// Replaces the rows of view (freeing them) with the consolidated copies of
// rows. 0, or -1 when memory ran out (view is then left empty).
int XORDER_consolidate(const std::vector<Entry *> &rows, std::vector<Entry *> *view);
