/*
 * Gives every hook an empty body, so callers invoke them unconditionally and nothing happens until
 * one is filled in.
 */
#include "translators/framework/old/debug_hooks.h"

void debug_hook1(void) {}
void debug_hook2(void) {}
void debug_hook3(const char *, int) {}
void debug_hook4(const char *, const OldOrderItem *) {}
void debug_hook5(void) {}
void debug_hook6(void) {}
void debug_hook7(const char *, const OldOrderItem *) {}
void debug_hook8(const char *, const ZV_COD *) {}
