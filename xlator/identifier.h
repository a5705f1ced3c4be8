#pragma once
// An identifier: the row parser that reads one restaurant chain's menu text
// from a POS display. The row identifiers add their operations here.

struct IdentifierObject {
    const char *name;
    // Runs the identifier's self-test on testfile (null: the built-in cases);
    // the program's exit status. Null when the identifier has none.
    int (*selfTest)(IdentifierObject *ident, const char *testfile);
};
