#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, test and run.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest
  libsqlite3-dev sqlite3
  libpq-dev postgresql-15 postgresql-client-15
  libxml2-dev zlib1g-dev libjpeg-dev libjpeg-turbo-progs libpng-dev libfreetype-dev
  libdirectfb-dev libdirectfb-extra fonts-dejavu-core
  python3 iproute2 util-linux procps psmisc
  faketime
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
