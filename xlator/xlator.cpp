/*
 * Forwards each call on a POS-kind object through its operations table, and opens and closes the
 * output stream and order model that a kind can use. XLATOR_close_order undoes what
 * XLATOR_open_order set up.
 */
#include "xlator/xlator.h"

#include "runtime/errlog.h"
#include "xlator/xorder.h"

const char *XLATOR_tty_path = nullptr;

void XLATOR_constructor(XLATOR *xl, const XLATOR_OPS *ops) { xl->ops = ops; }

void *XLATOR_destructor(XLATOR *xl) { return XLATOR_destroy(xl); }

int XLATOR_initialize(XLATOR *xl, CFG_DICT *cfg) { return xl->ops->initialize(xl, cfg); }

int XLATOR_processMsg(XLATOR *xl, const uint8_t *bytes, int n, ZVCLIENT *hub)
{
    return xl->ops->processMsg(xl, bytes, n, hub);
}

void *XLATOR_destroy(XLATOR *xl) { return xl->ops->destroy(xl); }

int XLATOR_open_output(FILE **out)
{
    *out = nullptr;
    if (XLATOR_tty_path) {
        *out = fopen(XLATOR_tty_path, "w");
        if (!*out) {
            ERRLOG_report_errno("fopen()");
            return -1;
        }
    } else if (debug_mode) {
        *out = stdout;
    }
    return 0;
}

void XLATOR_close_output(FILE *out)
{
    // A null stream is a valid result of XLATOR_open_output, and stdout belongs to the whole
    // process, so neither is closed.
    if (out && out != stdout)
        fclose(out);
}

int XLATOR_open_order(XORDER *order, FILE **out)
{
    *out = nullptr;
    if (!XORDER_constructor(order))
        return -1;
    order->flags |= XORDER_BATCH;
    // The order already owns its lists here, so a failed open has to release them.
    if (XLATOR_open_output(out) != 0) {
        XORDER_destructor(order);
        return -1;
    }
    return 0;
}

void XLATOR_close_order(XORDER *order, FILE **out)
{
    XORDER_destructor(order);
    XLATOR_close_output(*out);
    *out = nullptr;
}
