// zvQhbCompris2009's built-in self-tests: the order model, then canned calls
// through the real dispatch. They run only without a hub link (main), so
// nothing of theirs reaches a display.
#include <cstdio>
#include <cstring>
#include <string>

#include "translators/framework/options.h"
#include "translators/framework/skeleton.h"
#include "translators/pos/compris/compris2009.h"

namespace {

// ---- Checks: each prints its line and the check's message when it fails ------------------

bool fail_line(const std::string &line, const char *message)
{
    // Returning false lets a check read as "condition || fail_line(...)", so the line is built and
    // printed only when the condition fails. The message is either given here or already part of
    // the line, with an empty one passed.
    printf("%s%s\n", line.c_str(), message);
    // Flushed at once, so the text is not left in stdio's buffer if the program dies soon after
    // and stdout is a pipe or file.
    fflush(stdout);
    return false;
}

// The text is copied into the returned string because the buffer ends with the call. Its format
// depends on the C library, so it serves messages and is not compared.
std::string pointer(const void *p)
{
    char b[32];
    snprintf(b, sizeof b, "%p", p);
    return b;
}

// Compares addresses, not contents: this is how the tests prove that a list links the very node a
// model call returned.
bool assertAreSame(const void *expected, const void *actual, const char *message)
{
    return expected == actual ||
           fail_line("AssertAreSame failed: expected: " + pointer(expected) + ", actual: " + pointer(actual) + "\n",
                     message);
}

// Two null pointers count as the same and fail here, so two refused lines do not pass as two
// different ones.
bool assertAreNotSame(const void *expected, const void *actual, const char *message)
{
    return expected != actual ||
           fail_line("AssertAreSame failed: expected: " + pointer(expected) + ", actual: " + pointer(actual) + "\n",
                     message);
}

bool assertIsNotNull(const void *p, const char *message)
{
    return p || fail_line(std::string("AssertIsNotNull failed: ") + message + "\n", "");
}

bool assertIsNull(const void *p, const char *message)
{
    return !p || fail_line(std::string("AssertIsNull failed: ") + message + "\n", "");
}

// Also chosen for a literal 0 as expected value: 0 could convert to a null string, but the int
// beside it cannot, so the string overload drops out.
bool assertAreEqual(long long expected, long long actual, const char *message)
{
    if (expected == actual)
        return true;
    // Two 20-character numbers and the fixed text come to 85 characters, so the line fits; the
    // message is printed apart and may have any length.
    char b[128];
    snprintf(b, sizeof b, "assertAreEqual failed: expected: %lld, actual: %lld: ", expected, actual);
    return fail_line(b, message);
}

// Both strings must be non-null, since strcmp and the message read them; the tests therefore check
// the node that holds a text before the text itself.
bool assertAreEqual(const char *expected, const char *actual, const char *message)
{
    return strcmp(expected, actual) == 0 ||
           fail_line(std::string("assertAreEqual failed: expected: ") + expected + ", actual: " + actual + "\n",
                     message);
}

// A test's own order, freed whatever the outcome.
struct Order {
    // Built with the struct and freed at the end of the scope, so a test can return at its first
    // failed check. Keep it a single local and pass the pointer on: a copied Order would free the
    // same order twice.
    COMPRIS_ORDER *o = newOrder();
    ~Order() { freeOrder(o); }
};

// One call through the dispatch, wrapped in STX and ETX, with no packet after it.
void call(const char *text)
{
    // The length handed on counts both frame bytes: "FinishOrder()" is 13 characters and makes a
    // packet of 15.
    std::string packet = std::string(1, STX) + text + std::string(1, ETX);
    processPacket(packet.c_str(), int(packet.size()), 0);
}

// Opens order 3008, the number that start_message and tender_message look for. The dispatch tests
// begin with it, some through two_lines_with_a_condiment.
void start(void) { call("StartNewOrder(1,3008,11,10,2009,21,21,59,0)"); }

// The null check has to stay first, as && then stops before the line is read. Only the first wrong
// field is reported.
bool line_is(const COMPRIS_LINE *l, int kind, int qty, int price, const char *text)
{
    return assertIsNotNull(l, "The line was not found.") && assertAreEqual(kind, l->line.kind, "Wrong kind.") &&
           assertAreEqual(qty, l->line.qty, "Quantity was not recorded correctly.") &&
           assertAreEqual(price, l->line.price, "Price was not recorded correctly.") &&
           assertAreEqual(text, l->line.text, "Text was not recorded correctly.");
}

// Checks the list heads as well as the sums and counts taken from them, and the total apart,
// because it is a stored field and not a sum. The order number is left to the caller.
bool order_is_empty(const COMPRIS_ORDER *o)
{
    return assertIsNull(o->items, "Items were not cleared.") && assertIsNull(o->taxes, "Taxes were not cleared.") &&
           assertAreEqual(0, taxTotal(o), "Tax total was not cleared.") &&
           assertAreEqual(0, o->total, "Total was not cleared.") &&
           assertAreEqual(0, countItems(o), "Item count is not 0.");
}

// ---- The model ---------------------------------------------------------------------------

bool create_order()
{
    Order t;
    return assertIsNotNull(t.o, "Order was not created.") && order_is_empty(t.o) &&
           assertAreEqual(0, t.o->number, "Order number is not 0.");
}

// Position 1 of an empty order appends, and the lone node must have no neighbours, children or
// parent.
bool call_order_item()
{
    Order t;
    COMPRIS_LINE *l = orderItem(t.o, 1, 1, "Hamburger", 199);
    return assertIsNotNull(l, "Item was not created.") && assertAreSame(t.o->items, l, "Item is not the first.") &&
           assertIsNull(l->children, "Item has children.") && assertIsNull(l->prev, "Item has a previous line.") &&
           assertIsNull(l->next, "Item has a next line.") && assertIsNull(l->parent, "Item has a parent.") &&
           assertAreEqual(1, countItems(t.o), "Item count is not 1.") && line_is(l, 1, 1, 199, "Hamburger");
}

// Position 1 is taken by then, so the second call must return the same node with all its values
// replaced, and the count stays 1.
bool update_order_item()
{
    Order t;
    COMPRIS_LINE *a = orderItem(t.o, 1, 1, "Hamburger", 199);
    COMPRIS_LINE *b = orderItem(t.o, 1, 2, "Cheeseburger", 599);
    return assertAreSame(a, b, "Item was not updated in place.") &&
           assertAreEqual(1, countItems(t.o), "Item count is not 1.") && line_is(b, 1, 2, 599, "Cheeseburger");
}

bool more_than_one_item()
{
    Order t;
    COMPRIS_LINE *a = orderItem(t.o, 1, 1, "Hamburger", 199);
    COMPRIS_LINE *b = orderItem(t.o, 2, 1, "Fries", 99);
    return assertAreNotSame(a, b, "The second item replaced the first.") &&
           assertAreSame(t.o->items, a, "First item is not line 1.") &&
           assertAreSame(a->next, b, "Line 2 does not follow line 1.") &&
           assertAreSame(b->prev, a, "Line 1 does not precede line 2.") &&
           assertAreEqual(2, countItems(t.o), "Item count is not 2.");
}

// The link is checked both ways, from the line to its child and back to the parent. Quantity 0 is
// kept as given, not raised to 1.
bool modify_order_item()
{
    Order t;
    COMPRIS_LINE *l = orderItem(t.o, 1, 1, "Hamburger", 199);
    COMPRIS_LINE *c = itemCondiment(l, 1, 0, "Add Cheese", 39);
    return assertIsNotNull(c, "Modifier was not created.") &&
           assertAreSame(l->children, c, "Modifier is not the first child.") &&
           assertAreSame(l, c->parent, "Modifier's parent is not the item.") && line_is(c, 6, 0, 39, "Add Cheese");
}

bool more_than_one_modifier()
{
    Order t;
    COMPRIS_LINE *l = orderItem(t.o, 1, 1, "Hamburger", 199);
    COMPRIS_LINE *c1 = itemCondiment(l, 1, 0, "Add Cheese", 39);
    COMPRIS_LINE *c2 = itemCondiment(l, 2, 0, "No Ketchup", 0);
    return assertAreSame(l->children, c1, "First modifier is not the first child.") &&
           assertAreSame(c1->next, c2, "Second modifier does not follow the first.") &&
           assertAreSame(c2->prev, c1, "First modifier does not precede the second.") &&
           assertAreSame(l, c2->parent, "Second modifier's parent is not the item.");
}

bool find_by_index()
{
    Order t;
    COMPRIS_LINE *l = orderItem(t.o, 1, 1, "Hamburger", 199);
    return assertAreSame(l, findItem(t.o, 1), "Item was not found at 1.") &&
           assertAreSame(t.o->items, findItem(t.o, 1), "Item at 1 is not the head.");
}

// Lines, a tax and a total are all put in first, so each check of order_is_empty has something
// that resetOrder must have cleared.
bool clear_order_test(bool with_modifier)
{
    Order t;
    COMPRIS_LINE *l = orderItem(t.o, 1, 1, "Hamburger", 199);
    orderItem(t.o, 2, 1, "Fries", 99);
    if (with_modifier)
        itemCondiment(l, 1, 0, "Add Cheese", 39);
    setTax(t.o, "Test", 39);
    t.o->total = 439;
    resetOrder(t.o);
    return order_is_empty(t.o);
}

// The node is still read after markDeleted, because deletion is a flag on a line that stays
// linked; the positions of later lines do not shift.
bool clear_item()
{
    Order t;
    orderItem(t.o, 1, 1, "Hamburger", 199);
    COMPRIS_LINE *l2 = orderItem(t.o, 2, 1, "Fries", 99);
    markDeleted(l2);
    return assertAreEqual(1, l2->deleted, "Item was not marked deleted.");
}

bool order_discount()
{
    Order t;
    COMPRIS_LINE *l1 = orderItem(t.o, 1, 1, "Hamburger", 199);
    itemCondiment(l1, 1, 0, "Add Cheese", 39);
    COMPRIS_LINE *l2 = orderItem(t.o, 2, 1, "Fries", 99);
    // The model keeps the price as passed, 56 in and 56 out. The sign is turned in the call
    // handling, which order_discount_message checks.
    COMPRIS_LINE *d = orderDiscount(t.o, 3, 1, "Senior Discount", 56);
    return assertAreEqual(3, countItems(t.o), "Item count is not 3.") &&
           assertAreSame(l2->next, d, "Discount does not follow line 2.") && line_is(d, 9, 1, 56, "Senior Discount");
}

// An item discount shares the child list with the condiments, so it takes child position 2 behind
// "Add Cheese" and the order still counts two lines.
bool item_discount_test()
{
    Order t;
    COMPRIS_LINE *l1 = orderItem(t.o, 1, 1, "Hamburger", 199);
    COMPRIS_LINE *c = itemCondiment(l1, 1, 0, "Add Cheese", 39);
    COMPRIS_LINE *d = itemDiscount(l1, 2, 1, "Senior Discount", 56);
    orderItem(t.o, 2, 1, "Fries", 99);
    return assertAreEqual(2, countItems(t.o), "Item count is not 2.") &&
           assertAreSame(c->next, d, "Discount does not follow the modifier.") &&
           line_is(d, 15, 1, 56, "Senior Discount");
}

bool one_tax()
{
    Order t;
    setTax(t.o, "State", 25);
    return assertIsNotNull(t.o->taxes, "Tax was not recorded.") &&
           assertAreEqual("State", t.o->taxes->name, "Tax name was not recorded correctly.") &&
           assertAreEqual(25, t.o->taxes->amount, "Tax amount was not recorded correctly.") &&
           assertIsNull(t.o->taxes->next, "There is a second tax.") &&
           assertAreEqual(25, taxTotal(t.o), "Tax total is wrong.");
}

// The name is the key: a second "State" overwrites 25 with 39 in the same node, so the sum is 39
// and not 64.
bool updated_tax()
{
    Order t;
    setTax(t.o, "State", 25);
    COMPRIS_TAX *first = t.o->taxes;
    setTax(t.o, "State", 39);
    return assertAreSame(first, t.o->taxes, "Tax was not updated in place.") &&
           assertAreEqual(39, t.o->taxes->amount, "Tax amount was not updated.") &&
           assertAreEqual(39, taxTotal(t.o), "Tax total is wrong.");
}

// A new name is added behind the first, and the sum takes both: 25 + 39 = 64.
bool multiple_taxes()
{
    Order t;
    setTax(t.o, "State", 25);
    setTax(t.o, "Local", 39);
    // With no first tax this gives null, which the next check reports instead of reading through a
    // null pointer.
    COMPRIS_TAX *second = t.o->taxes ? t.o->taxes->next : nullptr;
    return assertIsNotNull(second, "Second tax was not recorded.") &&
           assertAreEqual("Local", second->name, "Second tax name is wrong.") &&
           assertAreEqual(39, second->amount, "Second tax amount is wrong.") &&
           assertAreEqual(64, taxTotal(t.o), "Tax total is wrong.");
}

// ---- Canned calls through the dispatch ---------------------------------------------------------

bool start_message()
{
    start();
    return assertIsNotNull(g_compris_order, "Order was not started.") &&
           assertAreEqual(3008, g_compris_order->number, "Order Number was not recorded correctly.");
}

// FinishOrder must leave g_compris_order null; runTest relies on the same call to clean up after
// the other dispatch tests.
bool finish_message()
{
    start();
    call("FinishOrder()");
    return assertIsNull(g_compris_order, "Order was not finished.");
}

bool item_message()
{
    start();
    call("OrderItem(1,1,439,Hamburger,0,1)");
    return assertIsNotNull(g_compris_order, "Order was not started.") &&
           line_is(findItem(g_compris_order, 1), 1, 1, 439, "Hamburger");
}

// The first argument is the position. It counts up, because a repeated one would replace its line
// and leave fewer than three.
bool multiple_items()
{
    start();
    call("OrderItem(1,1,439,Hamburger,0,1)");
    call("OrderItem(2,1,199,Fries,0,1)");
    call("OrderItem(3,1,99,Coke,0,1)");
    return assertIsNotNull(g_compris_order, "Order was not started.") &&
           assertAreEqual(3, countItems(g_compris_order), "Item count is not 3.");
}

bool condiment_message()
{
    start();
    call("OrderItem(1,1,439,Hamburger,0,1)");
    call("ItemCondiment(1,1,39,Add Cheese,1)");
    // With no open order the line becomes null too, so the test fails with a message and does not
    // crash.
    COMPRIS_LINE *l = g_compris_order ? findItem(g_compris_order, 1) : nullptr;
    return assertIsNotNull(l, "Item was not recorded.") && line_is(findChild(l, 1), 6, 1, 39, "Add Cheese");
}

// The second argument is the amount and the third the tax name, under which the order keeps it.
bool tax_message()
{
    start();
    call("OrderTax(1,39,COMPRIS,1)");
    return assertIsNotNull(g_compris_order, "Order was not started.") &&
           assertAreEqual(39, taxTotal(g_compris_order), "Tax total is wrong.") &&
           assertIsNotNull(g_compris_order->taxes, "Tax was not recorded.") &&
           assertAreEqual("COMPRIS", g_compris_order->taxes->name, "Tax name is wrong.") &&
           assertAreEqual(39, g_compris_order->taxes->amount, "Tax amount is wrong.");
}

// The total comes from the last argument, 403, and not from the 1035 before it. The order has to
// stay open after the tender.
bool tender_message()
{
    start();
    call("OrderTender(1,1035,7,13,2005,403)");
    return assertIsNotNull(g_compris_order, "Order was closed by the tender.") &&
           assertAreEqual(3008, g_compris_order->number, "Order Number was not recorded correctly.") &&
           assertAreEqual(403, g_compris_order->total, "Total was not taken from the tender.");
}

bool total_message()
{
    start();
    call("OrderTotal(1,439)");
    return assertIsNotNull(g_compris_order, "Order was not started.") &&
           assertAreEqual(439, g_compris_order->total, "Total was not recorded correctly.");
}

// Unlike FinishOrder, ClearOrder keeps the order open and only empties it, so the pointer must
// still be set afterwards.
bool clear_order_message()
{
    start();
    call("OrderItem(1,1,439,Hamburger,0,1)");
    call("ItemCondiment(1,1,0,Add Cheese,1)");
    call("OrderTax(1,39,COMPRIS,1)");
    call("OrderTotal(1,439)");
    call("ClearOrder()");
    return assertIsNotNull(g_compris_order, "Order was closed by ClearOrder.") && order_is_empty(g_compris_order);
}

void two_lines_with_a_condiment()
{
    start();
    call("OrderItem(1,1,439,Hamburger,0,1)");
    call("ItemCondiment(1,1,0,Add Cheese,1)");
    call("OrderItem(2,1,399,Cheeseburger,0,1)");
}

bool clear_item_message()
{
    two_lines_with_a_condiment();
    // The second argument picks the line, here 2; 3008 is the number start() gave the order.
    call("ClearItem(1,2,3008)");
    COMPRIS_LINE *l = g_compris_order ? findItem(g_compris_order, 2) : nullptr;
    return assertIsNotNull(l, "Second line was not recorded.") &&
           assertAreEqual(1, l->deleted, "Second line was not deleted.");
}

// Discounts are stored with negative prices.
bool order_discount_message()
{
    two_lines_with_a_condiment();
    call("OrderDiscount(1,39,SeniorDiscount,3)");
    return assertIsNotNull(g_compris_order, "Order was not started.") &&
           assertAreEqual(3, countItems(g_compris_order), "Item count is not 3.") &&
           line_is(findItem(g_compris_order, 3), 9, 1, -39, "SeniorDiscount");
}

bool item_discount_message()
{
    start();
    call("OrderItem(1,1,439,Hamburger,0,1)");
    call("ItemCondiment(1,1,0,Add Cheese,1)");
    call("ItemDiscount(1,1,39,SeniorDiscount,true,1)");
    call("OrderItem(2,1,399,Cheeseburger,0,1)");
    COMPRIS_LINE *l = g_compris_order ? findItem(g_compris_order, 1) : nullptr;
    return assertIsNotNull(l, "Item was not recorded.") && line_is(findChild(l, 2), 15, 1, -39, "SeniorDiscount");
}

// A test returns true when it passes. The plain function pointer takes a lambda only if it
// captures nothing.
struct TEST {
    const char *name;
    bool (*run)();
};

// Model tests come before the canned calls. As the run stops at the first failure, a broken model
// function is reported by its own test and not by a call that rests on it.
const TEST tests[] = {
    {"Create Order", create_order},
    {"Call orderItem()", call_order_item},
    {"Update Order Item", update_order_item},
    {"Ring up more than one order item.", more_than_one_item},
    {"Modify Order Item", modify_order_item},
    {"Ring up more than one modifier on an item.", more_than_one_modifier},
    {"Find element by index.", find_by_index},
    {"Clear Order", [] { return clear_order_test(false); }},
    {"Clear Order with modifiers.", [] { return clear_order_test(true); }},
    {"Clear Item", clear_item},
    {"Order Discount", order_discount},
    {"Item Discount", item_discount_test},
    {"Order Tax with One Tax", one_tax},
    {"Updated named tax.", updated_tax},
    {"Order with multiple taxes", multiple_taxes},
    {"Send Order Start Message", start_message},
    {"Send Finish Order Message", finish_message},
    {"Send Order Item Message", item_message},
    {"Send multiple items.", multiple_items},
    {"Send Item Condiment Message", condiment_message},
    {"Send Order Tax Message", tax_message},
    {"Send Order Tender Message", tender_message},
    {"Send Order total Message", total_message},
    {"Send ClearOrder() Message", clear_order_message},
    {"Send ClearItem() Message", clear_item_message},
    {"Send OrderDiscount() Message)", order_discount_message},
    {"Send ItemDiscount() Message)", item_discount_message},
};

bool runTest(const TEST &test)
{
    // Traced before the test runs, so the last name in the trace is the test that failed or
    // crashed.
    trace_debug("Executing test %s\n", test.name);
    if (!test.run())
        return false;
    // Most dispatch tests leave their order open, and it is closed here so the next test starts
    // with none. After a failure this is skipped, which does no harm because runTests then stops.
    if (g_compris_order)
        call("FinishOrder()");
    trace_debug("%s executed successfully!\n", test.name);
    return true;
}

} // namespace

int runTests(void)
{
    trace_debug("running tests\n");
    for (const TEST &test : tests)
        if (!runTest(test))
            return 255;
    trace_debug("all tests run successfully.\n");
    return 0;
}
