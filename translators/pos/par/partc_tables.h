#pragma once
// The register network's table store: the menu, combo, drink-list,
// pick-list and tax tables the PAR registers download to each other (menu
// data packets, type 23), kept in memory and in five text files in
// partc_dir ("/zv/var"): MenuLU.txt, ComboList.txt, DrinkList.txt,
// PickList.txt and TaxTable.txt. Each file is rewritten whole (a temporary
// file renamed into place) after every download of its table and read at
// start.
//
//   partc_load_files();                       // at start, after pos_init
//   partc_menu_data(frame, end);              // each menu data packet
//   const PARTC_MENU_ENTRY *m = partc_menu(index);   // null out of range
//
// Every index taken from a packet or a file is range-checked; what does not
// fit is logged and left out. Menu names are written to MenuLU.txt as C
// string literals (quotes, backslashes and control bytes escaped) and each
// line's first field is the entry it fills. Single-threaded.
#include <cstdint>
#include <string>

constexpr int PARTC_MENU_SIZE = 700;
constexpr int PARTC_NO_ENTRY = 701; // "no menu entry"
constexpr int PARTC_NAME_SIZE = 16; // at most 15 characters and a NUL
constexpr int PARTC_COMBOS = 50;
constexpr int PARTC_COMBO_PARTS = 8;
constexpr int PARTC_DRINK_LISTS = 5;
constexpr int PARTC_PICK_LISTS = 15; // numbered 1 to 15 by the combos' selectors
constexpr int PARTC_LIST_ROWS = 20;
constexpr int PARTC_BREAKPOINTS = 30;
constexpr int PARTC_PICK_ROW_BYTES = 9;
constexpr int PARTC_DRINK_ROW_BYTES = 25;

struct PARTC_MENU_ENTRY {
    int32_t price; // cents
    char name[PARTC_NAME_SIZE];
    int32_t max_price; // cents
    int32_t type;
    int32_t tax_option; // 0 to 3
};

struct PARTC_COMBO_PART {
    int32_t index;
    int32_t quantity;
    int32_t selector; // 1 to 15 a pick list, 16 to 20 drink list selector - 16
};

struct PARTC_COMBO {
    int32_t menu_index;
    PARTC_COMBO_PART part[PARTC_COMBO_PARTS];
};

struct PARTC_DRINK_ROW {
    int32_t index, type, price_a, price_b, index2, price_2a, price_2b, index3, price_3a, price_3b;
};

struct PARTC_PICK_ROW {
    int32_t index, type, price;
};

struct PARTC_TAX {
    int32_t rate;     // millionths: 8.25 % is 82500
    int32_t rounding; // 1 half up, 2 any fraction up, else truncate
    int32_t breakpoint[PARTC_BREAKPOINTS];
};

struct PARTC_TABLES {
    PARTC_MENU_ENTRY menu[PARTC_MENU_SIZE];
    PARTC_COMBO combo[PARTC_COMBOS];
    PARTC_DRINK_ROW drink[PARTC_DRINK_LISTS][PARTC_LIST_ROWS];
    PARTC_PICK_ROW pick[PARTC_PICK_LISTS][PARTC_LIST_ROWS]; // pick[0] is list 1
    PARTC_TAX tax;
};

extern PARTC_TABLES partc_tables;
// Where the files live; tests point it elsewhere.
extern std::string partc_dir;

// Every table and the list download streams back to zero.
void partc_tables_reset(void);
// Reads the five files (a missing one leaves its table zero, logged) and
// announces every menu name read as a register descriptor.
void partc_load_files(void);
// One menu data packet: the whole received frame, end = L + 21 (at most its
// length). A table that changed is written to its file; MenuLU.txt or
// ComboList.txt that cannot be written ends the program with status 254.
void partc_menu_data(const uint8_t *frame, int end);

// Table access: null when index is out of range.
const PARTC_MENU_ENTRY *partc_menu(int index);
// The combo whose menu index is menu_index, null when none.
const PARTC_COMBO *partc_combo_for(int menu_index);

// The files, one by one (0, or -1 when the file cannot be written or read).
int partc_write_menu(void);
int partc_write_combos(void);
int partc_write_drinks(void);
int partc_write_picks(void);
int partc_write_tax(void);
int partc_read_menu(void);
int partc_read_combos(void);
int partc_read_drinks(void);
int partc_read_picks(void);
int partc_read_tax(void);
// Reads one MenuLU.txt line into the menu table: the entry it filled, or
// -1 when it does not parse or names an entry outside the table.
int partc_parse_menu_line(const char *line);

// text as a C string literal's inside, for the log (at most 64 bytes of it).
std::string partc_printable(const char *text);

// Packed BCD: a byte, a four-digit index (hi, lo), a six-digit amount.
int partc_bcd(uint8_t b);
int partc_bcd4(const uint8_t *p);
int32_t partc_bcd6(const uint8_t *p);
