/*
 * Packs COD records for the hub link, either sent at once or gathered as frames in a byte list and
 * written together. Both routes fill the same zeroed record, so they carry the same fields. With a
 * null hub either send returns -1.
 */
#include "xlator/cod_send.h"

#include <cstring>

#include "runtime/zvmsg.h"

static void fill(ZV_COD *cod, int32_t kind, int32_t order_no, int32_t qty, int32_t price, const char *mnemonic)
{
    // The zeroing also supplies the NUL after a mnemonic that strncpy cuts short.
    memset(cod, 0, sizeof *cod);
    cod->type = kind;
    cod->order_no = order_no;
    cod->qty = qty;
    cod->price = price;
    if (mnemonic)
        strncpy(cod->mnemonic, mnemonic, sizeof cod->mnemonic - 1);
}

int COD_send(ZVCLIENT *hub, uint32_t flags, const char *tag, int32_t kind, int32_t order_no, int32_t qty, int32_t price,
             const char *mnemonic)
{
    ZV_COD cod;
    fill(&cod, kind, order_no, qty, price, mnemonic);
    return hub ? ZVCLIENT_send_cod(hub, (int32_t)flags, tag, &cod) : -1;
}

void COD_append(std::vector<uint8_t> *list, uint32_t flags, const char *tag, int32_t kind, int32_t order_no,
                int32_t qty, int32_t price, const char *mnemonic)
{
    ZV_COD cod;
    fill(&cod, kind, order_no, qty, price, mnemonic);
    uint8_t data[ZV_COD_SIZE];
    zvwire_cod_encode(&cod, data);
    ZV_HDR h;
    zvwire_hdr_set(&h, ZV_MSG_COD, ZV_ID_RPORT, (int32_t)flags, (int32_t)sizeof data, tag);
    size_t at = list->size();
    // The write address is taken only after the list has grown, because growing may move its
    // bytes.
    list->resize(at + ZV_COD_SIZE + ZV_FRAME_OVERHEAD);
    zvwire_frame_encode(&h, data, list->data() + at, ZV_COD_SIZE + ZV_FRAME_OVERHEAD);
}

int COD_send_list(ZVCLIENT *hub, const std::vector<uint8_t> &list)
{
    return hub ? ZVCLIENT_send_bytes(hub, list.data(), (int)list.size()) : -1;
}
