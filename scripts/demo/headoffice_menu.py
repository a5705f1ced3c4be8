#!/usr/bin/env python3
"""headoffice_menu.py DEVICE POS SCHEDULE: the demo store's menu and promotion
at head office, as SQL for its synced tables (vormd/tests/fixtures/sync.sql).

Every menu item becomes a graphic (the item's picture with a white disc), a
menu entry under head office's name for it, and a binding of its POS code
on POS. One promotion runs from yesterday for a year, all day, in the
store's market, with a landscape and a portrait picture.
"""
import sys
import zlib

from menu import HEAD_OFFICE_DISC, HEAD_OFFICE_NAMES, MENU, PROMOTION
from pictures import ITEM_SIZE, SCREEN_SIZE, jpeg, ppm

MARKET = 1
DAY_PART = 1


def text(s):
    return "'" + s.replace("'", "''") + "'"


def graphic(gid, name, size, image):
    data = jpeg(image)
    return "(%d, %s, %d, %d, %d, %d, decode('%s', 'hex'))" % (
        gid, text(name), size[0], size[1], zlib.crc32(data) & 0x7FFFFFFF, len(data), data.hex())


def main():
    if len(sys.argv) != 4:
        print("usage: headoffice_menu.py DEVICE POS SCHEDULE", file=sys.stderr)
        return 2
    device, pos, schedule = (int(a) for a in sys.argv[1:])
    graphics, entries, binders = [], [], []
    for n, (code, _, _, picture, colour) in enumerate(MENU, 1):
        graphics.append(graphic(n, picture + ".jpg", ITEM_SIZE, ppm(ITEM_SIZE, colour, HEAD_OFFICE_DISC)))
        entries.append("(%d, %s, true, %d)" % (n, text(HEAD_OFFICE_NAMES[code]), n))
        binders.append("(%d, %d, %d, %s)" % (n, pos, n, text(code)))
    title, field, disc = PROMOTION
    landscape, portrait = len(MENU) + 1, len(MENU) + 2
    graphics.append(graphic(landscape, "promotion_landscape.jpg", SCREEN_SIZE, ppm(SCREEN_SIZE, field, disc)))
    tall = (SCREEN_SIZE[1], SCREEN_SIZE[0])
    graphics.append(graphic(portrait, "promotion_portrait.jpg", tall, ppm(tall, field, disc)))
    print("BEGIN;")
    print("INSERT INTO graphic_tbl (id, fname, width, height, checksum, filesize, graphic_data) VALUES\n  %s;"
          % ",\n  ".join(graphics))
    print("INSERT INTO menuEntry_tbl (id, description, display_flg, graphic_id) VALUES %s;" % ", ".join(entries))
    print("INSERT INTO pos_menuEntry_binder_tbl (id, pos_id, menuEntry_id, mnemonic) VALUES %s;" % ", ".join(binders))
    print("INSERT INTO scheduleTime_tbl (id, schedule_id, dayPartLabel_id, begin_time, end_time, "
          "daysOfWeekActive_bits) VALUES (1, %d, %d, '00:00', '24:00', 127);" % (schedule, DAY_PART))
    print("INSERT INTO promotion_tbl (id, title, priority, begin_date, end_date, daysOfWeekActive_bits) "
          "VALUES (1, %s, 1, current_date - 1, current_date + 365, 127);" % text(title))
    print("INSERT INTO promotion_dayPartLabel_binder_tbl (id, promotion_id, dayPartLabel_id) VALUES (1, 1, %d);"
          % DAY_PART)
    print("INSERT INTO promotion_pop_binder_tbl (id, promotion_id, landscape_graphic_id, portrait_graphic_id, "
          "duration_sec) VALUES (1, 1, %d, %d, 4);" % (landscape, portrait))
    print("INSERT INTO promotion_market_binder_tbl (id, promotion_id, market_id) VALUES (1, 1, %d);" % MARKET)
    print("INSERT INTO market_device_binder_tbl (id, market_id, device_id) VALUES (1, %d, %d);" % (MARKET, device))
    print("COMMIT;")
    return 0


if __name__ == "__main__":
    sys.exit(main())
