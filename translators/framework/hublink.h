#pragma once
// The hub link of the single-POS translators: the raw POS stream in, COD
// records and the acknowledgements for the POS (type-10 replies) out.
#include "runtime/zvclient.h"
#include "runtime/zvwire.h"

// The link, null when the program runs without one.
extern ZVCLIENT *xlt_hub;

// What a translator does when the hub cannot be reached at start, or goes
// away (ZVCLIENT_CONF's rules, with its log lines).
struct XLT_HUB_RULES {
    int on_start_fail;               // ZVCLIENT_RUN_WITHOUT or an exit status
    int on_lost;                     // an exit status
    const char *connect_failed_line; // "": not logged
    const char *lost_message;        // null: none
    ZVCLIENT_CONN_CB on_disconnect;  // null: none
};
// The newer framework's rules: run without a link when the hub cannot be
// reached at start (traced); a hub that goes away ends the program with 252.
extern const XLT_HUB_RULES XLT_HUB_NEWER;
// The older framework's: no hub at start ends the program with status 2
// after "connect() failed for "127.0.0.1:10162"" and the system error; a
// hub that goes away ends it with status 2 after "unexpected end of file".
extern const XLT_HUB_RULES XLT_HUB_OLDER;

// Opens the link to host:10162, registered under name for the raw POS stream
// (class 8, mask 0x1000); bytes go to on_bytes with the hub's broadcast frames
// taken out. host: a host name or dotted IPv4 address; null or "" for the
// local hub (127.0.0.1). 0, or -1 (the program then ends with the start
// rule's status, or 1).
int XLT_hub_open(const char *name, const char *host, ZVCLIENT_RAW_CB on_bytes,
                 const XLT_HUB_RULES *rules = &XLT_HUB_NEWER);
void XLT_hub_close(void);

// How COD records leave, set once from the program's form at start-up: the
// tag of every COD frame's header (null: zero-filled) and whether a '#' in a
// text stays as it is (0: it becomes '*').
struct XLT_COD_FORM {
    const char *tag;
    int keep_hash;
};
extern XLT_COD_FORM xlt_cod_form;

// The bytes one COD record takes in the link's queue.
constexpr int XLT_COD_FRAME = int(ZV_FRAME_OVERHEAD + ZV_COD_SIZE);
// Queue room kept for the records that are not a repaint of the order (start,
// finish, the acknowledgements): a repaint that would eat into it waits, and
// the program takes no more POS input while less than this is free.
constexpr int XLT_HUB_RESERVE = 32 * 1024;
// Bytes the link's queue can still take (ZVCLIENT_room); without a link, as
// many as asked for.
int XLT_hub_room(int want);
// Bytes queued in the link and not yet written (0 without a link).
int XLT_hub_queued(void);

// Sends one COD record (nothing without a link); 0, or -1.
int XLT_send_cod(const ZV_COD *cod);
// When set, sees every record XLT_send_cod is given, with or without a link
// (the fuzz targets check what would leave).
extern void (*xlt_cod_tap)(const ZV_COD *cod);

void send_ack(const char *text);
void ack_ok(void);
void ack_digits(void);
void ack_zeros(void);
// The bare acknowledgements some POS feeds expect (no ETX): "OK", "OKOK" and
// "OKOKOKOK".
void ack_ok_bare(void);
void ack_okok(void);
void ack_okokokok(void);
