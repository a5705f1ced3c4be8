/*
 * Maps the names of POS systems and identifiers to the code that handles them. A POS-system row
 * holds a create function and the name of a default identifier; that name is plain text, to be
 * looked up in the identifier table in turn. Lookups and printing walk the same constant tables up
 * to the row whose name is null, so they need no set-up call and change no shared state.
 */
#include "xlator/postables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "xlator/focus.h"
#include "xlator/identifiers.h"
#include "xlator/screenkind.h"
#include "xlator/totaltouch.h"
#include "xlator/xpient_text.h"
#include "xlator/xpient_xml.h"
#include "xlator/zentrova.h"

// Several names may lead to one object: ostrel, aloha_verdano and velmora all select IDENT_aloha.
// The null row ends the loops over the table, so new rows go above it.
const IdentifierRow IdentifierTable[] = {
    {"txdig", &IDENT_txdig, "Corvane, Hadleigh's displayed on a Texas Digital display"},
    {"delphi", &IDENT_delphi, "Frostmere delphi output"},
    {"brindleys", &IDENT_brindleys, "Brindley's Xpient output"},
    {"verdano", &IDENT_verdano, "Verdano Panasonic 7800 output"},
    {"qhb", &IDENT_qhb, "QHB NEC output"},
    {"harwick", &IDENT_harwick, "Harwick Everbrite output"},
    {"ostrel", &IDENT_aloha, "Ostrel Aloha output"},
    {"aloha_verdano", &IDENT_aloha, "Verdano Aloha output"},
    {"quillby", &IDENT_quillby, "Quillby Aloha output"},
    {"velmora", &IDENT_aloha, "Velmora Aloha output"},
    {"brindleys_nec2", &IDENT_brindleys_nec2, "Brindleys NEC2 output"},
    {nullptr, nullptr, nullptr},
};

// A default identifier that is not null must match a name in IdentifierTable exactly; the compiler
// can't check this text. Rows may share a create function and differ in the default: pan78 has
// none, while zvpan78dsc pairs the same function with verdano.
const PosSystemRow PosSystemTable[] = {
    {"zvradiant2008", SCREENKIND_oldRadiant_create, "txdig",
     "Legacy entry for Corvane. Equivalent of: -i txdig -p oldRadiant_txdig"},
    {"zvrad_rpos_ser", SCREENKIND_radiant_create, "txdig",
     "Legacy entry for Hadleigh's. Equivalent of: -i txdig -p radiant_txdig"},
    {"oldRadiant_txdig", SCREENKIND_oldRadiant_create, nullptr, "Texas Digital output on an older Radiant POS"},
    {"pixelpoint", SCREENKIND_pixelpoint_create, "delphi", "Frostmere Pixelpoint POS"},
    {"radiant_txdig", SCREENKIND_radiant_create, nullptr, "Texas Digital output on current Radiant POS"},
    {"xpient", SCREENKIND_xpient_create, "brindleys", "Xpient for Brindley's"},
    {"pan78", SCREENKIND_pan78_create, nullptr, "Panasonic 7800"},
    {"zvpan78dsc", SCREENKIND_pan78_create, "verdano", "Legacy entry for Verdano. Equivalent of: -i verdano -p pan78"},
    {"nec", SCREENKIND_nec_create, "qhb", "NEC with qhb_ident. Equivalent of: -i qhb -p nec"},
    {"nec2", SCREENKIND_nec2_create, "brindleys_nec2", "NEC2 for Brindleys. Equivalent of: -i brindleys_nec2 -p nec2"},
    {"focus", FOCUS_create, "txdig", "focus POS [uses no identifier]"},
    {"zvtotaltouch", TOTALTOUCH_create, "txdig", "TotalTouch POS [uses no identifier]"},
    {"pcpos3", SCREENKIND_pcpos3_create, nullptr, "Everbrite output on PcPos3 POS"},
    {"zvpcpos3ev", SCREENKIND_pcpos3_create, "harwick",
     "Legacy entry for Harwick. Equivalent of: -i harwick -p pcpos3"},
    {"xpient_xml", XPIENT_XML_create, "brindleys", "Xpient for Ombrelle [uses no identifier]"},
    {"aloha530", SCREENKIND_aloha530_create, "ostrel", "Aloha 5.30 for Ostrel"},
    {"xpient_expl", XPIENT_TEXT_create, "txdig", "Xpient->Delphi for Hollin [uses non identifier]"},
    {"zv", ZENTROVA_create, "txdig", "Zentrova native protocol [uses non identifier]"},
    {nullptr, nullptr, nullptr, nullptr},
};

const IdentifierRow *IDENTIFIER_find(const char *name)
{
    // The match is exact and case-sensitive, and name must not be null. Of two rows with the same
    // name the first wins.
    for (const IdentifierRow *r = IdentifierTable; r->name; r++)
        if (strcmp(r->name, name) == 0)
            return r;
    return nullptr;
}

const PosSystemRow *POS_SYSTEM_find(const char *name)
{
    for (const PosSystemRow *r = PosSystemTable; r->name; r++)
        if (strcmp(r->name, name) == 0)
            return r;
    return nullptr;
}

template <typename Row> static void print_table(FILE *out, const char *title, const Row *table)
{
    std::vector<const Row *> rows;
    rows.reserve(100);
    for (const Row *r = table; r->name; r++)
        rows.push_back(r);
    // Sorts pointers, so the table itself keeps the order that lookups depend on.
    std::stable_sort(rows.begin(), rows.end(), [](const Row *a, const Row *b) { return strcmp(a->name, b->name) < 0; });
    fprintf(out, "%s\n", title);
    for (const Row *r : rows) {
        fprintf(out, "\t%s", r->name);
        if (r->description) {
            // Lines descriptions up at column 32 with 8-column tabs: qhb (3 characters) gets 3
            // tabs, brindleys_nec2 (14) gets 2, oldRadiant_txdig (16) gets 1. A name of 24 or more
            // characters would get none.
            for (int tabs = 3 - (int)strlen(r->name) / 8; tabs > 0; tabs--)
                fputc('\t', out);
            fprintf(out, "(%s)", r->description);
        }
        fputc('\n', out);
    }
}

void POS_TABLES_print(FILE *out)
{
    print_table(out, "Identifiers:", IdentifierTable);
    print_table(out, "POS systems:", PosSystemTable);
}
