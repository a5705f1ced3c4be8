/*
 * Binds the older library's names to runtime switches and builds its text-call framer.
 */
#include "translators/framework/old/oldlib.h"

#include "runtime/zvprog.h"

#include <cstdio>
#include <cstdlib>

int &debug_level = debug_mode;

void OLD_print_version(void)
{
    ZVPROG_print_version();
    std::exit(0);
}

void OLD_strict_config(void) { cfg_dict_word_booleans = 1; }

FRAMER *OLD_text_call_framer(int bufsize, void (*deliver)(const unsigned char *frame, int len))
{
    FRAMER *f = FRAMER_constructor(bufsize, debug_level == 2 ? stdout : nullptr);
    if (!f) {
        ERRLOG_report("unable to open io");
        return nullptr;
    }
    // A frame is 0x02, text, 0x03 and one trailer byte for FRAMER_check_lrc; the framer is
    // returned only once these fields are set.
    f->start_len = f->end_len = 1;
    f->start_chars[0] = 0x02;
    f->end_chars[0] = 0x03;
    f->trailer_len = 1;
    f->resync = 1;
    f->check = FRAMER_check_lrc;
    f->deliver = deliver;
    return f;
}
