-- Local database of the drive-thru PC: /var/zv/data.sqlite3.
-- Installed once with zvdbinit; no program creates tables or lookup rows.
-- Timestamps: TEXT 'YYYY-MM-DD HH:MM:SS' (UTC, whole seconds).
-- Dates: INTEGER days since 2000-01-01. Times of day: INTEGER microseconds.
-- Durations (_dsec): INTEGER tenths of a second. Money: INTEGER cents.

PRAGMA journal_mode = WAL;

BEGIN TRANSACTION;

-- Store's own records, written by zvdata.
CREATE TABLE order_tbl (
  id INTEGER PRIMARY KEY,
  begin_time TEXT,
  is_void INTEGER,
  duration_dsec INTEGER,
  order_no INTEGER,
  order_total INTEGER,
  amt_tendered INTEGER
);
CREATE INDEX order_tbl_order_no_begin_time ON order_tbl (order_no, begin_time);

CREATE TABLE orderItem_tbl (
  order_id INTEGER,
  posCode_id INTEGER,
  quantity INTEGER
);
CREATE INDEX orderItem_tbl_order_id ON orderItem_tbl (order_id);

CREATE TABLE posCode_tbl (
  id INTEGER PRIMARY KEY,
  code TEXT
);
CREATE UNIQUE INDEX posCode_tbl_code ON posCode_tbl (code);

CREATE TABLE visit_tbl (
  id INTEGER PRIMARY KEY,
  begin_time TEXT,
  is_driveoff INTEGER,
  duration_dsec INTEGER
);
CREATE INDEX visit_tbl_begin_time ON visit_tbl (begin_time);

CREATE TABLE event_tbl (
  visit_id INTEGER,
  eventType_id INTEGER,
  begin_dsec INTEGER,
  duration_dsec INTEGER
);
CREATE INDEX event_tbl_visit_id ON event_tbl (visit_id);

CREATE TABLE promoImprsn_tbl (
  id INTEGER PRIMARY KEY,
  promo_mode_id INTEGER,
  binder_id INTEGER,
  begin_time TEXT,
  duration_dsec INTEGER
);

-- Lookup tables and the registry.
CREATE TABLE eventType_tbl (
  id INTEGER PRIMARY KEY,
  description TEXT
);
INSERT INTO eventType_tbl (id, description) VALUES
  (1, 'Preview'), (2, 'Order'), (3, 'Pay'), (4, 'PreServe'), (5, 'Serve'),
  (6, 'Greet'), (7, 'UNDEFINED');

CREATE TABLE promoMode_tbl (
  id INTEGER PRIMARY KEY,
  name TEXT
);
INSERT INTO promoMode_tbl (id, name) VALUES
  (1, 'PRESELL'), (2, 'POP'), (3, 'ORDER_SCROLL_TEXT'), (4, 'SUGGSELL'),
  (5, 'POSTSELL');

CREATE TABLE int_registry_tbl (
  key TEXT,
  val INTEGER
);
CREATE UNIQUE INDEX int_registry_tbl_key ON int_registry_tbl (key);

-- Copies of head-office tables, written only by vormd; ids are head office's.
CREATE TABLE graphic_tbl (
  id INTEGER PRIMARY KEY,
  fname TEXT,
  width INTEGER,
  height INTEGER,
  checksum INTEGER,
  filesize INTEGER
);

CREATE TABLE scheduleTime_tbl (
  id INTEGER PRIMARY KEY,
  dayPartLabel_id INTEGER,
  begin_time INTEGER,
  end_time INTEGER,
  daysOfWeekActive_bits INTEGER
);

CREATE TABLE promotion_tbl (
  id INTEGER PRIMARY KEY,
  title TEXT,
  priority INTEGER,
  begin_date INTEGER,
  end_date INTEGER,
  daysOfWeekActive_bits INTEGER
);

CREATE TABLE menuEntry_tbl (
  id INTEGER PRIMARY KEY,
  description TEXT,
  menuEntryPromoTag_id INTEGER,
  display_flg INTEGER,
  calories REAL,
  fat_grams REAL,
  sodium_mg REAL,
  graphic_id INTEGER
);

CREATE TABLE menuEntryPromoTag_tbl (
  id INTEGER PRIMARY KEY,
  description TEXT,
  priority INTEGER
);

CREATE TABLE pos_menuEntry_binder_tbl (
  id INTEGER PRIMARY KEY,
  menuEntry_id INTEGER,
  mnemonic TEXT
);
CREATE INDEX pos_menuEntry_binder_tbl_mnemonic ON pos_menuEntry_binder_tbl (mnemonic);

CREATE TABLE promotion_dayPartLabel_binder_tbl (
  id INTEGER PRIMARY KEY,
  promotion_id INTEGER,
  dayPartLabel_id INTEGER
);

CREATE TABLE promotion_pop_binder_tbl (
  id INTEGER PRIMARY KEY,
  promotion_id INTEGER,
  landscape_graphic_id INTEGER,
  portrait_graphic_id INTEGER,
  duration_sec REAL
);

CREATE TABLE promotion_market_binder_tbl (
  id INTEGER PRIMARY KEY,
  promotion_id INTEGER,
  market_id INTEGER
);

CREATE TABLE market_device_binder_tbl (
  id INTEGER PRIMARY KEY,
  market_id INTEGER,
  device_id INTEGER
);

COMMIT TRANSACTION;
