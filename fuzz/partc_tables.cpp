// zvpartc's table file readers: the first byte picks the file (MenuLU,
// ComboList, DrinkList, PickList, TaxTable), the rest is its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "translators/pos/par/partc_tables.h"

// Writes everything after the first byte to one table file, then runs the reader paired with that
// file. The readers take no arguments, so the file must be written and closed under partc_dir
// before the call, and the tables are reset first so nothing carries over from the previous input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started;
    if (!started) {
        char dir[] = "/dev/shm/fuzz_partc_files.XXXXXX";
        partc_dir = mkdtemp(dir) ? dir : "/tmp";
        started = true;
    }
    if (size < 1)
        return 0;
    static const char *const names[] = {"MenuLU.txt", "ComboList.txt", "DrinkList.txt", "PickList.txt", "TaxTable.txt"};
    static int (*const readers[])(void) = {partc_read_menu, partc_read_combos, partc_read_drinks, partc_read_picks,
                                           partc_read_tax};
    // Indexes both arrays, so their entries must stay in the same order: a first byte of 7 gives
    // 2, DrinkList.txt with partc_read_drinks.
    int which = data[0] % 5;
    std::string path = partc_dir + "/" + names[which];
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    partc_tables_reset();
    readers[which]();
    return 0;
}
