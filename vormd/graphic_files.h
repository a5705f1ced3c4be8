// Picture files of the synced graphics: one JPEG per graphic_tbl row, named
// by its id, in the directory the order display reads its pictures from.
//
// A picture is written to a temporary file in the same directory, synced
// and renamed into place, so a reader never sees half a picture and a crash
// never leaves one. Names are opened without following links. Only names of
// the form <digits>.jpg, and this module's own temporaries, are ever removed.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The directory the daemon keeps the pictures in.
extern const char GRAPHIC_FILES_DIR[];

// Writes the bytes as dir/<id>.jpg. An empty picture counts as a failed
// write. 0, or 1 after logging.
int GRAPHIC_FILES_write(const char *dir, int64_t id, const void *bytes, size_t n);
// Removes dir/<id>.jpg of every id; a failure is logged and the rest go on.
void GRAPHIC_FILES_remove(const char *dir, const int64_t *ids, int count);
// Removes every picture and temporary of the directory; other names stay.
// 0, or 1 after logging when the directory cannot be read.
int GRAPHIC_FILES_clear(const char *dir);
// Removes the temporaries an interrupted write left behind.
void GRAPHIC_FILES_remove_temporaries(const char *dir);
// 1 for a picture's name (<digits>.jpg), else 0.
int GRAPHIC_FILES_is_picture(const char *name);
