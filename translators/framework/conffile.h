#pragma once
// zv.conf read line by line the way the single-POS translators of both
// frameworks read it for their own keys (consolidate, cod_com_port):
//  - a line of up to 199 characters that does not begin with '#';
//  - the key: its first word, up to any of '=', tab, blank, ':', ';', LF, CR;
//  - the value, from the rest of the line (up to LF or CR): when the rest
//    holds a double quote, what follows it up to the next '"', '#', LF or
//    CR; otherwise the rest's first word, up to any of '#', blank, '=', ';',
//    LF, tab, CR.
// A line without key or value is skipped. Keys are passed as written; each
// program decides how it compares them.
//
//   XLT_conf_read("zv.conf", [](char *key, char *value, void *) { ... }, nullptr);

// Calls entry for each key with a value, in file order. 0, or -1 with errno
// set when the file cannot be opened or is not a regular file.
int XLT_conf_read(const char *path, void (*entry)(char *key, char *value, void *user), void *user);
