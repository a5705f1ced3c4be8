#pragma once
// The PAR card table store: item names, prices, tax options and the tax
// table that the POS downloads over the par-card stream, each saved to its
// file after a download (with numbered backups) and read back at start.
//
//   par_files = {"db/par_names", "db/par_prices", "db/par_toptions", "db/par_taxes"};
//   par_name_len = 6;              // zvpar2_hwks; 8 for zvpar2_gen
//   par_read_names(); par_read_prices(); load_taxes(); par_read_tax_options();
//   ... par_download_prices(frame + 8, frame + n - 4);   // one download record
//
// Files are binary images of the tables, integers little-endian: names
// 500 slots of par_name_len + 1 bytes, prices 500 x uint16, tax options
// 500 bytes, taxes rounding, rate, 31 x {amount, tax} (int32 each, 256
// bytes). A save writes a temporary file beside the table's file, shifts
// the numbered copies (.5 to .6 ... .1 to .2, the file itself to .1) and
// renames the new image into place: a crash mid-save leaves the old table.
// With par_text_files set (zvpar2_gen) a start-up file that is not an image
// is read in the older text forms (par_read_* below).
//
// The rate is in millionths (8.25 % is 82500), the scale the POS downloads;
// a text rate "0.0825" is read to the same scale.
#include <cstdint>

constexpr int PAR_ENTRIES = 500;
constexpr int PAR_TAX_ROWS = 31;
constexpr int PAR_NAME_MAX = 8;
constexpr int PAR_BACKUPS = 5;

struct PAR_TAX_ROW {
    int32_t amount; // cents: the taxable amount where the row begins
    int32_t tax;    // cents
};

struct PAR_TABLES {
    char names[PAR_ENTRIES][PAR_NAME_MAX + 1];
    uint16_t prices[PAR_ENTRIES]; // cents
    unsigned char options[PAR_ENTRIES];
    int32_t rounding;
    int32_t rate; // millionths
    PAR_TAX_ROW taxes[PAR_TAX_ROWS];
};

struct PAR_FILES {
    const char *names, *prices, *options, *taxes;
};

extern PAR_TABLES par_tables;
extern PAR_FILES par_files;
extern int par_name_len;   // 8 or 6: the names' length in downloads and images
extern int par_text_files; // 1: start-up files that are not images are read as text

// Download records: rec is the table code's byte (frame offset 8), end the
// frame's CRC. The range is checked, the entries stored and the file saved.
// 0, or -1 when the record was dropped.
int par_download_prices(const unsigned char *rec, const unsigned char *end);
int par_download_names(const unsigned char *rec, const unsigned char *end);
int par_download_taxes(const unsigned char *rec, const unsigned char *end);
int par_download_tax_options(const unsigned char *rec, const unsigned char *end);

int par_save_names(void);
int par_save_prices(void);
int par_save_tax_options(void);
int par_save_taxes(void);
// Shifts path's numbered copies and copies path to path.1 (path itself
// stays in place). 0, or -1 (logged).
int par_backup(const char *path);

// Start-up readers: a missing or unreadable file leaves its table zero.
void par_read_names(void);
void par_read_prices(void);
void load_taxes(void);
void par_read_tax_options(void);

// The text forms, for zvpar2_gen's older files (and the fuzz target):
// names: lines read in pieces of 14 characters, each piece with a TAB gives
// the next name (the text after the TAB, at most 8 characters); prices: a
// decimal number after every TAB; tax options: the character two places
// after every TAB, a digit d standing for option d in bits 2 and 3 (d << 2);
// taxes: "rate <dollars>.<fraction>", "rounding<n>", then up to 29 rows
// "<dollars>.<cents>TAB<tax cents>". Entries past the tables are dropped
// (logged once).
void par_parse_names_text(const char *text, int n);
void par_parse_prices_text(const char *text, int n);
void par_parse_options_text(const char *text, int n);
void par_parse_taxes_text(const char *text, int n);
// Images; 0, or -1 when n is not the image's size (nothing stored).
int par_parse_image(int table, const unsigned char *bytes, int n);
enum { PAR_TABLE_NAMES, PAR_TABLE_PRICES, PAR_TABLE_OPTIONS, PAR_TABLE_TAXES };

// The name stored for an entry: at most par_name_len bytes, "BADNAM" when a
// control byte comes before its end, "NONAME" when empty, trailing blanks
// removed. 0, 1 (bad) or 2 (empty).
int par_set_name(int index, const char *bytes);
void par_tables_reset(void);
