# Sourced by lane.sh: the demo store's head office, a scratch PostgreSQL
# cluster under ROOT/headoffice that vormd forwards the store's orders,
# visits and promotion impressions to, and that holds the store's menu, its
# pictures and one promotion, which vormd keeps in the store's database. The server listens on the namespace's
# own loopback (127.0.0.1:5432, password logins only) and on a unix socket in
# its directory (trust, for the set-up here). It runs as the postgres user,
# as the server refuses root.
#   ho_start ROOT REPO      starts it and sets ho_dir, or says it is skipped
#                           (no server installed); exits on a failure
#   ho_first_sync BIN       runs vormd once until the store holds head office's
#                           tables and its device id, as a store that has
#                           synced before the lane opens
#   ho_wait_caught_up       waits until head office holds what the store stored
#   ho_dump                 writes ROOT/headoffice-*.txt (counts, orders, visits,
#                           the server's durability setting)
#   ho_stop                 stops the server; safe to call at any time
pgbin=${ZV_PG_BINDIR:-/usr/lib/postgresql/15/bin}
ho_dir= ho_local_db=
HO_GUID=7700

# Run from the cluster's directory: the server's tools fail where they
# cannot read their working directory (a checkout under /root, say).
ho_as_server() {
  if [ "$(id -u)" = 0 ]; then
    (cd "$ho_dir" && exec setpriv --reuid=postgres --regid=postgres --clear-groups -- "$@")
  else
    (cd "$ho_dir" && exec "$@")
  fi
}

ho_psql() {
  ho_as_server "$pgbin/psql" -X -q -A -t -F '|' -v ON_ERROR_STOP=1 -h "$ho_dir" -p 5432 -U postgres -d postgres "$@"
}

ho_start() {
  local root=$1 repo=$2
  if [ ! -x "$pgbin/pg_ctl" ]; then
    echo "Head office: skipped (no PostgreSQL server in $pgbin)"
    echo "no PostgreSQL server in $pgbin" >"$root/headoffice-skipped"
    return 0
  fi
  # vormd reads the store's GUID from /etc/issue: a file of the demo's is
  # mounted over it, which only a private mount namespace may do.
  if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]; then
    echo "lane.sh: not in a private mount namespace (run it through tests/support/nsrun)" >&2
    exit 1
  fi
  ho_dir=$root/headoffice ho_local_db=$root/zvdb.sqlite
  mkdir -p "$ho_dir"
  if [ "$(id -u)" = 0 ]; then
    # The server account passes through the root to its own directory.
    chmod 0711 "$root"
    chown postgres:postgres "$ho_dir"
  fi
  chmod 0700 "$ho_dir"
  local log=$ho_dir/server.log
  ho_as_server "$pgbin/initdb" -D "$ho_dir/data" -U postgres --auth=trust -E UTF8 --locale=C --no-sync \
    >"$ho_dir/initdb.log" 2>&1 || { echo "head office: initdb failed; see $ho_dir/initdb.log" >&2; exit 1; }
  cat >>"$ho_dir/data/postgresql.conf" <<CONF
# the demo store's head office
listen_addresses = '127.0.0.1'
unix_socket_directories = '$ho_dir'
port = 5432
fsync = off
full_page_writes = off
shared_buffers = 16MB
max_connections = 20
timezone = 'UTC'
log_timezone = 'UTC'
CONF
  printf 'local all all trust\nhost all all 127.0.0.1/32 scram-sha-256\n' >"$ho_dir/data/pg_hba.conf"
  ho_as_server "$pgbin/pg_ctl" start -w -t 60 -D "$ho_dir/data" -l "$log" >/dev/null ||
    { echo "head office: the server did not start; see $log" >&2; exit 1; }

  # A fresh password for each demo store; only vormd's configuration files (0600) hold it.
  local password
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The head office's tables and functions, as vormd's own tests load them.
  local fixtures=$repo/vormd/tests/fixtures
  cat "$fixtures/device.sql" "$fixtures/forward.sql" "$fixtures/sync.sql" | ho_psql -f - \
    -c "CREATE ROLE vorm LOGIN PASSWORD '$password'" \
    -c "GRANT ALL ON ALL TABLES IN SCHEMA public TO vorm" \
    -c "GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO vorm" \
    -c "INSERT INTO device_tbl (id, guid, pos_id, schedule_id) VALUES (1, $HO_GUID, 1, 1)" \
    >"$ho_dir/schema.log" 2>&1 || { echo "head office: loading the schema failed; see $ho_dir/schema.log" >&2; exit 1; }
  python3 "$repo/scripts/demo/headoffice_menu.py" 1 1 1 | ho_psql -f - >>"$ho_dir/schema.log" 2>&1 ||
    { echo "head office: loading the menu failed; see $ho_dir/schema.log" >&2; exit 1; }

  # vormd writes head office's pictures to /home/zv/images/vorm (the
  # namespace's own), where the order display reads them under ZVROOT.
  mkdir -p "$root/images/vorm" /home/zv/images/vorm
  mount --bind "$root/images/vorm" /home/zv/images/vorm

  printf 'GUID: %s\n' "$HO_GUID" >"$root/issue"
  touch /etc/issue 2>/dev/null || true
  mount --bind "$root/issue" /etc/issue
  (
    umask 077
    cat >/var/zv/vormd-sync.conf <<CONF
pg_host = 127.0.0.1
pg_user = vorm
pg_password = $password
pg_database = postgres
local_database = $ho_local_db
sync_with_vorm = yes
CONF
    cp /var/zv/vormd-sync.conf /var/zv/vormd.conf
    cat >>/var/zv/vormd.conf <<CONF
forward_orders = yes
forward_visits = yes
forward_promotion_impressions = yes
CONF
  )
  echo "Head office: PostgreSQL in $ho_dir, reached by vormd on 127.0.0.1:5432"
}

# Whether every synced table has its first load and the device its id.
ho_synced() {
  python3 - "$ho_local_db" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
rows = dict(c.execute("SELECT key, val FROM int_registry_tbl"))
tables = ("graphic_tbl", "scheduleTime_tbl", "promotion_tbl", "menuEntry_tbl", "menuEntryPromoTag_tbl",
          "pos_menuEntry_binder_tbl", "promotion_dayPartLabel_binder_tbl", "promotion_pop_binder_tbl",
          "promotion_market_binder_tbl", "market_device_binder_tbl")
done = rows.get("device_id", -1) >= 0 and all(rows.get(t + "_dbChange_id", -1) >= 0 for t in tables)
sys.exit(0 if done else 1)
PY
}

ho_first_sync() {
  local bin=$1
  [ -n "$ho_dir" ] || return 0
  # In debug mode, its log to a file of its own: the lane's hub is not up
  # yet, which its hub link reports.
  "$bin/vormd" -d -c /var/zv/vormd-sync.conf >"$ho_dir/first-sync.log" 2>&1 &
  local pid=$! end=$((SECONDS + 60))
  until ho_synced; do
    if [ "$SECONDS" -ge "$end" ]; then
      echo "head office: the store's first sync did not finish within 60 s" >&2
      break
    fi
    sleep 0.2
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# "orders visits impressions" stored at the store, and at head office.
ho_local_counts() {
  python3 - "$ho_local_db" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
print(*(c.execute("SELECT count(*) FROM %s" % t).fetchone()[0] for t in ("order_tbl", "visit_tbl", "promoImprsn_tbl")))
PY
}

ho_counts() {
  ho_psql -c "SELECT (SELECT count(*) FROM order_tbl) || ' ' || (SELECT count(*) FROM visit_tbl) || ' ' ||
                     (SELECT count(*) FROM promoImprsn_tbl)"
}

ho_wait_caught_up() {
  [ -n "$ho_dir" ] || return 0
  local here there end=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$end" ]; do
    here=$(ho_local_counts) there=$(ho_counts 2>/dev/null || true)
    [ "$here" = "$there" ] && return 0
    sleep 0.2
  done
  echo "head office did not catch up: store $here, head office ${there:-(no answer)} (orders visits impressions)" >&2
}

ho_dump() {
  [ -n "$ho_dir" ] && [ -f "$ho_dir/data/postmaster.pid" ] || return 0
  local root=${ho_dir%/headoffice}
  ho_psql -c "SELECT 'orders', count(*) FROM order_tbl UNION ALL SELECT 'items', count(*) FROM orderItem_tbl
              UNION ALL SELECT 'visits', count(*) FROM visit_tbl UNION ALL SELECT 'events', count(*) FROM event_tbl
              UNION ALL SELECT 'impressions', count(*) FROM promoImprsn_tbl" >"$root/headoffice-counts.txt" || true
  # order_no|total|code:quantity,... and begin_time|duration|events, one row each.
  ho_psql -c "SELECT o.order_no, o.order_total, coalesce(string_agg(i.code || ':' || i.quantity, ',' ORDER BY i.id), '')
              FROM order_tbl o LEFT JOIN orderItem_tbl i ON i.order_id = o.id GROUP BY o.id ORDER BY o.id" \
    >"$root/headoffice-orders.txt" || true
  ho_psql -c "SELECT to_char(v.begin_time, 'YYYY-MM-DD HH24:MI:SS'), v.duration_dsec, count(e.id)
              FROM visit_tbl v LEFT JOIN event_tbl e ON e.visit_id = v.id GROUP BY v.id ORDER BY v.id" \
    >"$root/headoffice-visits.txt" || true
  # What a crash of head office may lose: nothing it acknowledged.
  ho_psql -c "SELECT 'synchronous_commit', current_setting('synchronous_commit')" \
    >"$root/headoffice-settings.txt" || true
}

ho_stop() {
  [ -n "$ho_dir" ] && [ -f "$ho_dir/data/postmaster.pid" ] || return 0
  ho_as_server "$pgbin/pg_ctl" stop -w -t 60 -m fast -D "$ho_dir/data" >/dev/null 2>&1 || true
}
