#pragma once
// Short text of the records a POS kind sends, for tables of expected output:
//   "start 7 -", "clear 7 b", "item 7 b 1 299 BURGER", "mod 7 bs 0 0 EXTRA",
//   "tax 7 b 35", "total 7 - 469", "finish 7 - 469", "cancel 7 -", "ack".
// Flags: b batch, s sub-modifier, q questionable, - none. A record whose tag
// is not the one its sender uses for that kind gets " tag=..." added; a
// non-zero item id " id=N"; fields the translator never sets " extra".
#include <string>
#include <vector>

#include "xlator/tests/cod_capture.h"

inline const char *record_name(int32_t kind)
{
    switch (kind) {
    case ZV_COD_ORDER_ITEM:
        return "item";
    case ZV_COD_ORDER_TAX:
        return "tax";
    case ZV_COD_ORDER_TOTAL:
        return "total";
    case ZV_COD_ORDER_START:
        return "start";
    case ZV_COD_ORDER_FINISH:
        return "finish";
    case ZV_COD_ORDER_CLEAR:
        return "clear-line";
    case ZV_COD_ORDER_MODIFIER:
        return "mod";
    case ZV_COD_ORDER_DISCOUNT:
        return "discount";
    case ZV_COD_ORDER_VOID:
        return "void";
    case ZV_COD_CANCEL_ORDER:
        return "cancel";
    case ZV_COD_CLEAR_ORDER:
        return "clear";
    case ZV_COD_ORDER_TENDER:
        return "tender";
    default:
        return "?";
    }
}

// The tag of the order model's records of this kind.
inline const char *xorder_tag(int32_t kind)
{
    switch (kind) {
    case ZV_COD_ORDER_START:
        return "xorder:303";
    case ZV_COD_CLEAR_ORDER:
        return "xorder:640";
    case ZV_COD_ORDER_ITEM:
    case ZV_COD_ORDER_MODIFIER:
    case ZV_COD_ORDER_DISCOUNT:
        return "xorder:667";
    case ZV_COD_ORDER_TAX:
        return "xorder:676";
    case ZV_COD_ORDER_TOTAL:
        return "xorder:682";
    case ZV_COD_ORDER_FINISH:
        return "xorder:713";
    case ZV_COD_CANCEL_ORDER:
        return "xorder:731";
    default:
        return "xorder:750";
    }
}

// expected_tag: the tag every record has (the Xpient XML kind), or null for
// the order model's tags.
inline std::string record_text(const SentCod &s, const char *expected_tag = nullptr)
{
    if (s.tag == "BAD FRAME")
        return "BAD FRAME";
    if (!s.reply.empty() || s.tag == "focus:663") {
        bool ack = s.reply == "\x06" && s.tag == "focus:663" && s.flags == 0;
        return ack ? "ack" : "reply " + s.tag;
    }
    const ZV_COD &c = s.cod;
    std::string out = std::string(record_name(c.type)) + " " + std::to_string(c.order_no) + " ";
    std::string flags;
    if (s.flags & ZV_COD_BATCH_FLG)
        flags += "b";
    if (s.flags & ZV_COD_SUBMODIFIER_FLG)
        flags += "s";
    if (s.flags & ZV_COD_QUESTIONABLE_FLG)
        flags += "q";
    out += flags.empty() ? "-" : flags;
    switch (c.type) {
    case ZV_COD_ORDER_ITEM:
    case ZV_COD_ORDER_MODIFIER:
    case ZV_COD_ORDER_DISCOUNT:
    case ZV_COD_ORDER_CLEAR:
        out += " " + std::to_string(c.qty) + " " + std::to_string(c.price) + " " + c.mnemonic;
        break;
    case ZV_COD_ORDER_TAX:
    case ZV_COD_ORDER_TOTAL:
    case ZV_COD_ORDER_FINISH:
    case ZV_COD_ORDER_TENDER:
        out += " " + std::to_string(c.price);
        break;
    default:
        break;
    }
    if (c.item_id != 0)
        out += " id=" + std::to_string(c.item_id);
    if (s.tag != (expected_tag ? expected_tag : xorder_tag(c.type)))
        out += " tag=" + s.tag;
    if (c.display_id != 0 || c.family != 0 || c.uprice != 0.0f)
        out += " extra";
    return out;
}

inline std::vector<std::string> record_texts(const std::vector<SentCod> &sent, const char *expected_tag = nullptr)
{
    std::vector<std::string> v;
    for (const SentCod &s : sent)
        v.push_back(record_text(s, expected_tag));
    return v;
}
