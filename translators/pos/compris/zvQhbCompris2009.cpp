// zvQhbCompris2009: Compris 2009 text-call translator, on the revised form of
// the translator framework.
#include "runtime/errlog.h"
#include "translators/framework/skeleton.h"
#include "translators/pos/compris/compris2009.h"

namespace {

// With debug output on the self-tests run, but only without a hub link: their
// canned orders would otherwise reach the lane's display.
int on_hub_tried(int linked)
{
    if (xlt_debug) {
        if (linked)
            ERRLOG_report("self-tests refused: they run only without a hub link");
        else if (runTests() != 0)
            return 255;
    }
    if (!linked) {
        trace_debug("zvserver is not running.\n");
        return -1; // the revised form ends the program with status 0
    }
    trace_debug("Successfully attached to zvserver %s\n", "127.0.0.1");
    return -1;
}

const XLT_PROGRAM program = {.name = "zvQhbCompris2009",
                             .version = "2012-05-24_17:13:58",
                             .assemble = XLT_ASSEMBLE_NEXT,
                             .keepalive = 0,
                             .dispatch = processPacket,
                             .commands = nullptr,
                             .form = XLT_FORM_2009,
                             .on_hub_tried = on_hub_tried,
                             .loop_trace_named = 1};

} // namespace

int main(int argc, char **argv) { return translator_main(&program, argc, argv); }
