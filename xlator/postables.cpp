#include "xlator/postables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "xlator/focus.h"
#include "xlator/totaltouch.h"
#include "xlator/xpient_text.h"
#include "xlator/xpient_xml.h"
#include "xlator/zentrova.h"

static IdentifierObject txdig = {"txdig", nullptr};
static IdentifierObject delphi = {"delphi", nullptr};
static IdentifierObject brindleys = {"brindleys", nullptr};
static IdentifierObject verdano = {"verdano", nullptr};
static IdentifierObject qhb = {"qhb", nullptr};
static IdentifierObject harwick = {"harwick", nullptr};
static IdentifierObject aloha = {"ostrel", nullptr}; // ostrel, aloha_verdano and velmora share it
static IdentifierObject quillby = {"quillby", nullptr};
static IdentifierObject brindleys_nec2 = {"brindleys_nec2", nullptr};

const IdentifierRow IdentifierTable[] = {
    {"txdig", &txdig, "Corvane, Hadleigh's displayed on a Texas Digital display"},
    {"delphi", &delphi, "Frostmere delphi output"},
    {"brindleys", &brindleys, "Brindley's Xpient output"},
    {"verdano", &verdano, "Verdano Panasonic 7800 output"},
    {"qhb", &qhb, "QHB NEC output"},
    {"harwick", &harwick, "Harwick Everbrite output"},
    {"ostrel", &aloha, "Ostrel Aloha output"},
    {"aloha_verdano", &aloha, "Verdano Aloha output"},
    {"quillby", &quillby, "Quillby Aloha output"},
    {"velmora", &aloha, "Velmora Aloha output"},
    {"brindleys_nec2", &brindleys_nec2, "Brindleys NEC2 output"},
    {nullptr, nullptr, nullptr},
};

const PosSystemRow PosSystemTable[] = {
    {"zvradiant2008", nullptr, "txdig", "Legacy entry for Corvane. Equivalent of: -i txdig -p oldRadiant_txdig"},
    {"zvrad_rpos_ser", nullptr, "txdig", "Legacy entry for Hadleigh's. Equivalent of: -i txdig -p radiant_txdig"},
    {"oldRadiant_txdig", nullptr, nullptr, "Texas Digital output on an older Radiant POS"},
    {"pixelpoint", nullptr, "delphi", "Frostmere Pixelpoint POS"},
    {"radiant_txdig", nullptr, nullptr, "Texas Digital output on current Radiant POS"},
    {"xpient", nullptr, "brindleys", "Xpient for Brindley's"},
    {"pan78", nullptr, nullptr, "Panasonic 7800"},
    {"zvpan78dsc", nullptr, "verdano", "Legacy entry for Verdano. Equivalent of: -i verdano -p pan78"},
    {"nec", nullptr, "qhb", "NEC with qhb_ident. Equivalent of: -i qhb -p nec"},
    {"nec2", nullptr, "brindleys_nec2", "NEC2 for Brindleys. Equivalent of: -i brindleys_nec2 -p nec2"},
    {"focus", FOCUS_create, "txdig", "focus POS [uses no identifier]"},
    {"zvtotaltouch", TOTALTOUCH_create, "txdig", "TotalTouch POS [uses no identifier]"},
    {"pcpos3", nullptr, nullptr, "Everbrite output on PcPos3 POS"},
    {"zvpcpos3ev", nullptr, "harwick", "Legacy entry for Harwick. Equivalent of: -i harwick -p pcpos3"},
    {"xpient_xml", XPIENT_XML_create, "brindleys", "Xpient for Ombrelle [uses no identifier]"},
    {"aloha530", nullptr, "ostrel", "Aloha 5.30 for Ostrel"},
    {"xpient_expl", XPIENT_TEXT_create, "txdig", "Xpient->Delphi for Hollin [uses non identifier]"},
    {"zv", ZENTROVA_create, "txdig", "Zentrova native protocol [uses non identifier]"},
    {nullptr, nullptr, nullptr, nullptr},
};

const IdentifierRow *IDENTIFIER_find(const char *name)
{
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
    std::stable_sort(rows.begin(), rows.end(), [](const Row *a, const Row *b) { return strcmp(a->name, b->name) < 0; });
    fprintf(out, "%s\n", title);
    for (const Row *r : rows) {
        fprintf(out, "\t%s", r->name);
        if (r->description) {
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
