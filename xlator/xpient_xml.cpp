/*
 * Turns a byte stream of small XML documents into COD records, at most one per document. The
 * process operation takes each read through three stages: skip the prefix, look for "<", then run
 * bytes through the splitter until it reports the document's end. The same bytes feed a libxml2
 * push parser, whose callbacks collect the event code and field values in the XpientXml object. At
 * the end of a well-formed document with a known event, those values are checked and sent. All
 * this state lives between reads, so a document may be cut at any byte.
 */
#include "xlator/xpient_xml.h"

#include <libxml/entities.h>
#include <libxml/parser.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/errlog.h"
#include "runtime/kwz.h"
#include "runtime/zvmsg.h"
#include "xlator/numtext.h"
#include "xlator/xmlsplit.h"

#define SRC "xpient_xml"

namespace {

// A document that reaches its end leads back to PREFIX. One that is dropped leads to SEEK instead,
// so the next "<" starts a document with no prefix counted first.
enum Stage { PREFIX, SEEK, DOCUMENT };
enum FieldKind { MONEY, TEXT, INTEGER };
enum Field { EXT_AMT, ITM_DESC, ITM_NO, ORD_NO, QTY, REG_NO, TOT_AMT, FIELD_COUNT };

// Rows must stand in the order of Field: a Field value is the index here and in value, and the bit
// number in seen.
const struct {
    const char *name;
    FieldKind kind;
} fields[FIELD_COUNT] = {
    {"extAmt", MONEY}, {"itmDesc", TEXT},  {"itmNo", INTEGER}, {"ordNo", INTEGER},
    {"qty", INTEGER},  {"regNo", INTEGER}, {"totAmt", MONEY},
};

// ordNo is left out because send_record demands it for every event. The mask is bits 0, 1, 2 and
// 4, which makes 23.
const uint32_t ITEM_FIELDS = 1u << EXT_AMT | 1u << ITM_DESC | 1u << ITM_NO | 1u << QTY;

// What an event must bring besides ordNo: ITEM asks for all of ITEM_FIELDS, TOTAL for totAmt.
enum Need { NOTHING, ITEM, TOTAL };

struct Event {
    const char *msg;
    int32_t cod_kind;
    Need need;
};

// Event code n is row n - 1; code 0 is no event.
const Event events[] = {
    {"ADD_ITM", ZV_COD_ORDER_ITEM, ITEM},     {"CLR_ORD", ZV_COD_CLEAR_ORDER, NOTHING},
    {"CNCL_ITM", ZV_COD_ORDER_CLEAR, ITEM},   {"FINALIZE_ORD", ZV_COD_ORDER_FINISH, NOTHING},
    {"OPN_ORD", ZV_COD_ORDER_START, NOTHING}, {"OVRNG_ORD", ZV_COD_ORDER_VOID, NOTHING},
    {"TNDR_ORD", ZV_COD_ORDER_TOTAL, TOTAL},  {"TOT_ORD", ZV_COD_ORDER_TOTAL, TOTAL},
    {"VOID_ITM", ZV_COD_ORDER_CLEAR, ITEM},   {"VOID_ORD", ZV_COD_ORDER_VOID, NOTHING},
};
const int EVENT_COUNT = (int)(sizeof events / sizeof events[0]);

// The kind's object derives from XLATOR, so the program's XLATOR pointer
// converts back with a static_cast.
struct XpientXml : XLATOR {
    ZVCLIENT *hub = nullptr;
    Stage stage = PREFIX;
    // Counts down across reads: if a read ends after 4 prefix bytes, 2 are left to skip in the
    // next.
    int prefix_left = XPIENT_XML_PREFIX;
    XMLSPLIT split;
    xmlParserCtxtPtr ctxt = nullptr; // the parser of the current document
    long document_bytes = 0;
    bool ended = false; // the parser reached the end of the document
    int event = 0;
    uint32_t seen = 0; // bit per Field
    // An entry means something only while its bit in seen is set. Money is held in cents; the
    // description is kept in itmDesc instead.
    int32_t value[FIELD_COUNT] = {};
    std::string itmDesc;
    std::string text; // of the current element
};

// Outside text is logged escaped.
std::string escaped(const char *text, size_t n)
{
    // The output has room for four characters per input byte, plus the terminator, and is then cut
    // to the length really written.
    std::string in(text, n), out(4 * n + 1, '\0');
    out.resize(str_escape_c(&out[0], in.c_str(), out.size()));
    return out;
}

void on_start_document(void *ctx)
{
    XpientXml *x = (XpientXml *)ctx;
    x->event = 0;
    x->seen = 0;
    x->itmDesc.clear();
}

void on_end_document(void *ctx) { ((XpientXml *)ctx)->ended = true; }

void on_start_element(void *ctx, const xmlChar *localname, const xmlChar *, const xmlChar *, int, const xmlChar **,
                      int nb_attributes, int, const xmlChar **attributes)
{
    XpientXml *x = (XpientXml *)ctx;
    // Emptied at every start tag, so a field's text begins at its own tag and leaves out the white
    // space between elements.
    x->text.clear();
    if (strcmp((const char *)localname, "xsMsg") != 0)
        return;
    // Attributes come as (localname, prefix, URI, value, end) quintuples.
    std::string msg;
    // An attribute value is not zero-terminated; its length is the distance from the value pointer
    // to the end pointer.
    for (int i = 0; i < nb_attributes; i++) {
        const xmlChar **a = attributes + 5 * i;
        if (strcmp((const char *)a[0], "msg") == 0)
            msg.assign((const char *)a[3], (size_t)(a[4] - a[3]));
    }
    // An unknown msg leaves the code at 0, which makes the later callbacks skip the fields and
    // end_document send nothing. VOID_ITM is the ninth row, so it gives 9 and is read back as
    // events[8].
    x->event = 0;
    for (int i = 0; i < EVENT_COUNT; i++)
        if (msg == events[i].msg)
            x->event = i + 1;
    if (x->event == 0 && debug_mode)
        ERRLOG_report_at(SRC, __LINE__, "WARNING: skipping xsMsg msg= \"%s\"", escaped(msg.data(), msg.size()).c_str());
}

void on_characters(void *ctx, const xmlChar *ch, int len)
{
    XpientXml *x = (XpientXml *)ctx;
    // libxml2 may deliver one text in several calls, above all when a read cuts it, so the pieces
    // are appended. CDATA sections come through here as well.
    if (x->event)
        x->text.append((const char *)ch, (size_t)len);
}

void on_end_element(void *ctx, const xmlChar *localname, const xmlChar *, const xmlChar *)
{
    XpientXml *x = (XpientXml *)ctx;
    if (!x->event)
        return;
    // The end tag decides which field the collected text belongs to; elements not in the table are
    // passed over. If a field occurs twice, the later one counts.
    int f = 0;
    while (f < FIELD_COUNT && strcmp(fields[f].name, (const char *)localname) != 0)
        f++;
    if (f == FIELD_COUNT)
        return;
    const char *begin = x->text.data(), *end = begin + x->text.size();
    int bad = 0;
    switch (fields[f].kind) {
    case TEXT:
        // Taken as it stands, with its blanks; an empty description still counts as seen.
        x->itmDesc = x->text;
        break;
    case INTEGER:
        bad = NUMTEXT_int(begin, end, &x->value[f]);
        break;
    case MONEY:
        bad = NUMTEXT_cents(begin, end, &x->value[f]);
        break;
    }
    if (bad) {
        // A value that cannot be read counts as missing.
        ERRLOG_report_at(SRC, __LINE__, "ERROR: malformed %s \"%s\"", fields[f].kind == MONEY ? "money" : "integer",
                         escaped(begin, x->text.size()).c_str());
        // This also withdraws a good value that the same field had earlier in the document.
        x->seen &= ~(1u << f);
        return;
    }
    x->seen |= 1u << f;
}

// Knows just the entities built into XML, such as &amp; and &lt;. For a name the document declares
// itself the result is null.
xmlEntityPtr predefined_entity(void *, const xmlChar *name) { return xmlGetPredefinedEntity(name); }

void report(const char *lead, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
void report(const char *lead, const char *format, va_list args)
{
    // A longer message is cut to 511 characters.
    char message[512];
    vsnprintf(message, sizeof message, format, args);
    size_t n = strlen(message);
    // libxml2 ends its messages with a newline, which would otherwise show up escaped in the log.
    while (n > 0 && message[n - 1] == '\n')
        n--;
    ERRLOG_report_at(SRC, __LINE__, "%s%s", lead, escaped(message, n).c_str());
}

void on_warning(void *, const char *format, ...) __attribute__((format(printf, 2, 3)));
void on_warning(void *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report("libxml2 WARNING: ", format, args);
    va_end(args);
}

// libxml2 reports fatal errors through this callback too; the level of the
// error it has just recorded tells them apart.
void on_error(void *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
void on_error(void *ctx, const char *format, ...)
{
    XpientXml *x = (XpientXml *)ctx;
    // ctxt is still null while the parser is being created, hence the test before it is read.
    bool fatal = x->ctxt && x->ctxt->lastError.level == XML_ERR_FATAL;
    va_list args;
    va_start(args, format);
    report(fatal ? "libxml2 FATAL: " : "libxml2 ERROR: ", format, args);
    va_end(args);
}

void on_fatal(void *, const char *format, ...) __attribute__((format(printf, 2, 3)));
void on_fatal(void *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report("libxml2 FATAL: ", format, args);
    va_end(args);
}

// Nothing outside the document is ever read: no DTD, no external entity.
xmlParserInputPtr refuse_external(const char *url, const char *, xmlParserCtxtPtr)
{
    ERRLOG_report_at(SRC, __LINE__, "ERROR: external entity \"%s\" not loaded",
                     url ? escaped(url, strlen(url)).c_str() : "");
    return nullptr;
}

xmlSAXHandler make_handler()
{
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof sax);
    // Without this value libxml2 takes the handler for the older SAX1 form and does not call the
    // two namespace-aware element callbacks.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startDocument = on_start_document;
    sax.endDocument = on_end_document;
    sax.startElementNs = on_start_element;
    sax.endElementNs = on_end_element;
    sax.characters = on_characters;
    sax.cdataBlock = on_characters;
    sax.getEntity = predefined_entity;
    sax.warning = on_warning;
    sax.error = on_error;
    sax.fatalError = on_fatal;
    return sax;
}

const xmlSAXHandler handler = make_handler();

// Needs a nonzero event code, as it reads row event - 1; end_document makes sure of that before it
// calls send_record.
void dump(const XpientXml *x)
{
    printf("%s {\n", events[x->event - 1].msg);
    for (int f = 0; f < FIELD_COUNT; f++) {
        if (!(x->seen & (1u << f)))
            continue;
        // The sign is printed apart from the digits because -5 / 100 is 0 and would lose it: -5
        // cents comes out as -0.05.
        int32_t v = x->value[f];
        if (fields[f].kind == TEXT)
            printf("\t%s= %s\n", fields[f].name, x->itmDesc.c_str());
        else if (fields[f].kind == INTEGER)
            printf("\t%s= %d\n", fields[f].name, v);
        else
            printf("\t%s= %s%d.%02d\n", fields[f].name, v < 0 ? "-" : "", abs(v / 100), abs(v % 100));
    }
    printf("}\n");
    fflush(stdout);
}

// Builds the record from the collected fields. When a required field is missing, the whole event
// is logged and left unsent.
void send_record(XpientXml *x)
{
    if (debug_mode)
        dump(x);
    if (!(x->seen & (1u << ORD_NO))) {
        ERRLOG_report_at(SRC, __LINE__, "ERROR: ordNo is NULL.");
        return;
    }
    const Event &e = events[x->event - 1];
    ZV_COD cod;
    memset(&cod, 0, sizeof cod);
    cod.type = e.cod_kind;
    cod.order_no = x->value[ORD_NO];
    if (e.need == ITEM) {
        if ((x->seen & ITEM_FIELDS) != ITEM_FIELDS) {
            ERRLOG_report_at(SRC, __LINE__, "ERROR: required field(s) are NULL.");
            return;
        }
        cod.item_id = x->value[ITM_NO];
        cod.qty = x->value[QTY];
        cod.price = x->value[EXT_AMT];
        // At most 32 bytes are copied. A shorter description is followed by the zeros of the
        // memset; one of 32 bytes or more brings no terminator.
        memcpy(cod.mnemonic, x->itmDesc.data(), x->itmDesc.size() < 32 ? x->itmDesc.size() : 32);
    } else if (e.need == TOTAL) {
        if (!(x->seen & (1u << TOT_AMT))) {
            ERRLOG_report_at(SRC, __LINE__, "ERROR: totAmt field is NULL.");
            return;
        }
        cod.price = x->value[TOT_AMT];
    }
    if (x->hub)
        ZVCLIENT_send_cod(x->hub, 0, "xpient_xml:330", &cod);
}

// Does nothing when there is no parser, so it can be called at any stage, also twice.
void drop_document(XpientXml *x)
{
    if (!x->ctxt)
        return;
    // The parser keeps the entity declarations it meets in a document of its
    // own, which is ours to free.
    if (x->ctxt->myDoc)
        xmlFreeDoc(x->ctxt->myDoc);
    xmlFreeParserCtxt(x->ctxt);
    x->ctxt = nullptr;
}

// The "<" that led here is not used up: the caller passes it on as the first byte of the document.
void begin_document(XpientXml *x)
{
    x->stage = DOCUMENT;
    x->document_bytes = 0;
    x->ended = false;
    x->event = 0;
    x->seen = 0;
    XMLSPLIT_init(&x->split);
    x->ctxt = xmlCreatePushParserCtxt(const_cast<xmlSAXHandler *>(&handler), x, nullptr, 0, nullptr);
    // The stage stays DOCUMENT even so: the splitter still finds the end, feed does nothing and
    // the document is lost without upsetting the ones after it.
    if (!x->ctxt) {
        ERRLOG_report_at(SRC, __LINE__, "xmlCreatePushParserCtxt() failed.");
        return;
    }
    // No network, no DTD loading, no entity substitution.
    xmlCtxtUseOptions(x->ctxt, XML_PARSE_NONET | XML_PARSE_NOCDATA);
}

void end_document(XpientXml *x)
{
    if (x->ctxt) {
        // The last argument ends the input, so libxml2 finishes its pending work and calls
        // on_end_document. Only then are ended and wellFormed final.
        xmlParseChunk(x->ctxt, nullptr, 0, 1);
        if (x->ended && x->ctxt->wellFormed && x->event)
            send_record(x);
    }
    drop_document(x);
    x->stage = PREFIX;
    x->prefix_left = XPIENT_XML_PREFIX;
}

void feed(XpientXml *x, const uint8_t *bytes, int n)
{
    if (x->ctxt && n > 0)
        xmlParseChunk(x->ctxt, (const char *)bytes, n, 0);
}

int xpient_xml_process(XLATOR *xl, const uint8_t *bytes, int n, ZVCLIENT *hub)
{
    XpientXml *x = static_cast<XpientXml *>(xl);
    // Stored because send_record is reached through end_document, which gets nothing but the
    // object.
    x->hub = hub;
    int result = 0;
    int i = 0;
    while (i < n) {
        if (x->stage == PREFIX) {
            int skip = n - i < x->prefix_left ? n - i : x->prefix_left;
            i += skip;
            x->prefix_left -= skip;
            if (x->prefix_left == 0)
                x->stage = SEEK;
            continue;
        }
        if (x->stage == SEEK) {
            if (bytes[i] != '<') {
                i++;
                continue;
            }
            begin_document(x);
        }
        // The bytes of this read that belong to the current document.
        int from = i, split = XMLSPLIT_MORE;
        // Stops at the document's end, at the size limit or at the end of the read. document_bytes
        // keeps counting over several reads.
        while (i < n && split == XMLSPLIT_MORE && x->document_bytes < XPIENT_XML_MAX_DOCUMENT) {
            split = XMLSPLIT_byte(&x->split, bytes[i++]);
            x->document_bytes++;
        }
        if (split == XMLSPLIT_ERROR) {
            ERRLOG_report_at(SRC, __LINE__, "ERROR: end tag without a start tag, document dropped.");
            drop_document(x);
            x->stage = SEEK;
            continue;
        }
        feed(x, bytes + from, i - from);
        // Tested before the size, so a document whose end is exactly byte 65536 is still sent.
        if (split == XMLSPLIT_END) {
            end_document(x);
        } else if (x->document_bytes >= XPIENT_XML_MAX_DOCUMENT) {
            ERRLOG_report_at(SRC, __LINE__, "ERROR: document longer than %d bytes dropped.", XPIENT_XML_MAX_DOCUMENT);
            drop_document(x);
            x->stage = SEEK;
            result = -1;
        }
    }
    return result;
}

int xpient_xml_initialize(XLATOR *, CFG_DICT *) { return 0; }

// Runs the C++ destructor but does not free the block; its address goes back to the caller.
void *xpient_xml_destroy(XLATOR *xl)
{
    XpientXml *x = static_cast<XpientXml *>(xl);
    drop_document(x);
    x->~XpientXml();
    return static_cast<void *>(x);
}

const XLATOR_OPS xpient_xml_ops = {xpient_xml_initialize, xpient_xml_process, xpient_xml_destroy};

} // namespace

XLATOR *XPIENT_XML_create(IdentifierObject *)
{
    // The block comes from calloc, so the object is built in it with placement new and must not be
    // released with delete.
    void *block = calloc(1, sizeof(XpientXml));
    if (!block)
        return nullptr;
    xmlInitParser();
    // This setting is global to libxml2: it holds for all parsers in the process, not just for
    // this kind.
    xmlSetExternalEntityLoader(refuse_external);
    XpientXml *x = new (block) XpientXml;
    // Comes after the placement new, which has to build the object before its base is filled in.
    XLATOR_constructor(x, &xpient_xml_ops);
    return x;
}
