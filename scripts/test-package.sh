#!/usr/bin/env bash
# Tests what "make package" builds (scripts/package.sh makes it first, reusing build/release and
# build/mingw):
#   - the Debian packages: control fields, the exact file lists, the conffile and maintainer
#     scripts, the icon sizes, lintian (no errors), the systemd unit (systemd-analyze verify and
#     its exposure), and an install into a temporary root (dpkg -x) whose quenmarkd serves the
#     packaged table with the packaged settings file on 127.0.0.1 and whose zentabctl and zentab
#     run against it;
#   - the Windows installer under Wine, in a prefix of its own (build/mingw/wineprefix-setup):
#     silent installs for all users and for the current user, the shortcut, the Uninstall key,
#     the installed Zentab.exe started, and silent uninstalls that remove the files and the key
#     and keep the settings unless /REMOVESETTINGS is given.
# A missing tool is a failure. Every process it starts is stopped on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/lib/quenmarkd.sh
out=$root/build/packages
prefix=$root/build/mingw/wineprefix-setup
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

fail() {
  echo "test-package: FAILED: $*" >&2
  exit 1
}

for tool in dpkg-deb dpkg-shlibdeps lintian systemd-analyze makensis wine wineserver winepath \
  /usr/bin/identify man curl sqlite3 logrotate; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

bash scripts/package.sh

work=$(mktemp -d)
cleanup() {
  set +e
  quenmarkd_stop
  [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

version=$(sed -n 's/^project(Zentab VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
arch=$(dpkg --print-architecture)
deb_zentab=$out/zentab_${version}_${arch}.deb
deb_quenmarkd=$out/quenmarkd_${version}_${arch}.deb
setup=$out/Zentab-setup.exe
for f in "$deb_zentab" "$deb_quenmarkd" "$setup"; do
  [ -s "$f" ] || fail "make package did not make $f"
done

echo "== package: control fields"
# package | field | extended regular expression the value must match
while IFS='|' read -r pkg field pattern; do
  deb=$out/${pkg}_${version}_${arch}.deb
  value=$(dpkg-deb -f "$deb" "$field")
  grep -Eq "$pattern" <<<"$value" || fail "$pkg: $field is '$value', expected /$pattern/"
done <<EOF
zentab|Package|^zentab$
zentab|Version|^${version//./\\.}$
zentab|Architecture|^${arch}$
zentab|Maintainer|^[^<]+ <[^@ ]+@[^> ]+>$
zentab|Section|^utils$
zentab|Description|^US sales-tax calculator
zentab|Depends|(^|, )libqt6widgets6 \(>= [0-9.]+\)(,|$)
zentab|Depends|(^|, )libc6 \(>= [0-9.]+\)(,|$)
zentab|Depends|(^|, )libstdc\+\+6 \(>= [0-9.]+\)(,|$)
zentab|Suggests|^quenmarkd$
quenmarkd|Package|^quenmarkd$
quenmarkd|Version|^${version//./\\.}$
quenmarkd|Architecture|^${arch}$
quenmarkd|Section|^net$
quenmarkd|Description|^sales-tax rate service
quenmarkd|Depends|(^|, )adduser(,|$)
quenmarkd|Depends|(^|, )libsqlite3-0 \(>= [0-9.]+\)(,|$)
quenmarkd|Depends|(^|, )libsodium23 \(>= [0-9.]+\)(,|$)
quenmarkd|Depends|(^|, )libc6 \(>= [0-9.]+\)(,|$)
EOF
# The service needs no Qt, the calculator no SQLite: each package depends on its own libraries.
dpkg-deb -f "$deb_quenmarkd" Depends | grep -q libqt && fail "quenmarkd depends on Qt"
dpkg-deb -f "$deb_zentab" Depends | grep -Eq 'libsqlite|libsodium|adduser' &&
  fail "zentab depends on the service's libraries"

echo "== package: contents"
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
{
  printf '%s\n' ./usr/bin/zentab ./usr/bin/zentabctl ./usr/share/applications/zentab.desktop \
    ./usr/share/icons/hicolor/scalable/apps/zentab.svg ./usr/share/man/man1/zentab.1.gz \
    ./usr/share/man/man1/zentabctl.1.gz ./usr/share/doc/zentab/copyright \
    ./usr/share/doc/zentab/changelog.gz
  for n in 16 24 32 48 64 128 256; do
    echo "./usr/share/icons/hicolor/${n}x${n}/apps/zentab.png"
  done
} | sort >"$work/zentab.expected"
{
  printf '%s\n' ./usr/bin/quenmarkd ./usr/share/quenmarkd/rates.csv \
    ./etc/quenmarkd/quenmarkd.conf ./lib/systemd/system/quenmarkd.service \
    ./usr/share/man/man1/quenmarkd.1.gz ./usr/share/doc/quenmarkd/copyright \
    ./usr/share/doc/quenmarkd/changelog.gz ./usr/share/quenmarkd/zip-directory.csv \
    ./usr/libexec/quenmarkd/update-rates ./lib/systemd/system/quenmarkd-rates.service \
    ./lib/systemd/system/quenmarkd-rates.timer ./etc/quenmarkd/rates-update.conf \
    ./etc/logrotate.d/quenmarkd
} | sort >"$work/quenmarkd.expected"
for pkg in zentab quenmarkd; do
  files_of "$out/${pkg}_${version}_${arch}.deb" >"$work/$pkg.files"
  diff -u "$work/$pkg.expected" "$work/$pkg.files" >&2 || fail "$pkg: files differ from the list above"
done
# Owners and modes: everything root's; programs and folders 755, the rest 644.
for deb in "$deb_zentab" "$deb_quenmarkd"; do
  dpkg-deb -c "$deb" | awk '
    $2 != "root/root" { print "owner " $2 " of " $6; bad = 1 }
    $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "mode " $1 " of " $6; bad = 1 }
    $1 ~ /^-/ && $6 ~ /^\.\/usr\/(bin|libexec)\// && $1 != "-rwxr-xr-x" { print "mode " $1 " of " $6; bad = 1 }
    $1 ~ /^-/ && $6 !~ /^\.\/usr\/(bin|libexec)\// && $1 != "-rw-r--r--" { print "mode " $1 " of " $6; bad = 1 }
    END { exit bad }' >&2 || fail "$(basename "$deb"): owners or modes"
done

echo "== package: conffile and maintainer scripts"
dpkg-deb -e "$deb_quenmarkd" "$work/control"
[ "$(sort "$work/control/conffiles" | tr '\n' ' ')" = \
  "/etc/logrotate.d/quenmarkd /etc/quenmarkd/quenmarkd.conf /etc/quenmarkd/rates-update.conf " ] ||
  fail "quenmarkd: conffiles is '$(cat "$work/control/conffiles")'"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "quenmarkd: $script missing or not executable"
  sh -n "$work/control/$script" || fail "quenmarkd: $script is not valid sh"
done
dpkg-deb -e "$deb_zentab" "$work/control-zentab"
for script in preinst postinst prerm postrm conffiles; do
  [ ! -e "$work/control-zentab/$script" ] || fail "zentab has a $script"
done

echo "== package: lintian"
lintian --fail-on error --tag-display-limit 0 "$deb_zentab" "$deb_quenmarkd" >"$work/lintian" 2>&1 ||
  { cat "$work/lintian" >&2; fail "lintian reports errors"; }
grep -v 'running with root privileges' "$work/lintian" | sed 's/^/   /' || true

echo "== package: install into a temporary root"
inst=$work/root
dpkg -x "$deb_zentab" "$inst"
dpkg -x "$deb_quenmarkd" "$inst"
for exe in zentab zentabctl quenmarkd; do
  if ldd "$inst/usr/bin/$exe" | grep -q 'not found'; then
    ldd "$inst/usr/bin/$exe" >&2
    fail "$exe needs a library that is not installed"
  fi
done
for n in 16 24 32 48 64 128 256; do
  size=$(/usr/bin/identify -format '%wx%h' "$inst/usr/share/icons/hicolor/${n}x${n}/apps/zentab.png")
  [ "$size" = "${n}x${n}" ] || fail "the ${n}x${n} icon is $size"
done
grep -q '<svg' "$inst/usr/share/icons/hicolor/scalable/apps/zentab.svg" || fail "zentab.svg is no SVG"
grep -qx 'Exec=zentab' "$inst/usr/share/applications/zentab.desktop" || fail "the menu entry runs no zentab"
grep -qx 'Icon=zentab' "$inst/usr/share/applications/zentab.desktop" || fail "the menu entry has no icon"
for page in zentab zentabctl quenmarkd; do
  MANWIDTH=80 man -l "$inst/usr/share/man/man1/$page.1.gz" 2>"$work/man.err" | grep -q "^NAME" ||
    fail "man page $page does not render"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man page $page: warnings"; }
done

# The packaged settings file, with its folders moved into the temporary root; the port comes
# from the command line, which wins over the file.
conf=$inst/etc/quenmarkd/quenmarkd.conf
for line in 'rates = /usr/share/quenmarkd/rates.csv' 'db = /var/lib/quenmarkd/quenmarkd.db' \
  'listen = 127.0.0.1' '# access-log = /var/log/quenmarkd/access.log'; do
  grep -qx "$line" "$conf" || fail "quenmarkd.conf lacks '$line'"
done
mkdir -p "$work/state" "$work/log"
# The access log, which the file leaves off, turned on where the file suggests.
sed -e "s#/usr/share/quenmarkd/#$inst/usr/share/quenmarkd/#" -e "s#/var/lib/quenmarkd/#$work/state/#" \
  -e "s#^\# access-log = /var/log/quenmarkd/#access-log = $work/log/#" "$conf" >"$work/quenmarkd.conf"
quenmarkd=$inst/usr/bin/quenmarkd
"$quenmarkd" check-rates "$inst/usr/share/quenmarkd/rates.csv" >/dev/null ||
  fail "the packaged rate table does not load"
quenmarkd_add_merchant "$quenmarkd" "$work/state/quenmarkd.db" 12345
# The file's admin port is fixed; here the system picks one.
grep -qx 'admin-port = 9180' "$conf" || fail "quenmarkd.conf does not turn on the admin address"
quenmarkd_start "$quenmarkd" "$work" --config "$work/quenmarkd.conf" --admin-port 0 \
  --admin-port-file "$work/admin.port" ||
  fail "the installed quenmarkd did not start"
port=$quenmarkd_port
admin=$(cat "$work/admin.port")
[ "$(curl -fsS "http://127.0.0.1:$admin/readyz")" = ready ] || fail "the admin address is not ready"
curl -fsS "http://127.0.0.1:$admin/metrics" | grep -q '^quenmarkd_rate_table_rows [1-9]' ||
  fail "no table rows in the metrics"

# zentabctl's settings, and below the Wine part the menu entries Wine makes for the shortcut, stay
# in the temporary folder.
export XDG_CONFIG_HOME=$work/config HOME=$work/home
zentabctl=$inst/usr/bin/zentabctl
"$zentabctl" config set MID 12345
"$zentabctl" config set RateHost 127.0.0.1
"$zentabctl" config set RatePort "$port"
# ZIP | amount | a line the answer must hold
while IFS='|' read -r zip amount expected; do
  answer=$("$zentabctl" rate "$zip" --amount "$amount") || fail "zentabctl rate $zip failed"
  grep -Fq -- "$expected" <<<"$answer" || fail "zentabctl rate $zip: no '$expected' in: $answer"
done <<'EOF'
02134|100|6.25
10001|100|8.875
60601|19.99|Chicago
EOF
"$zentabctl" rate 90210 >/dev/null 2>&1 && fail "zentabctl found rates for a ZIP code the sample lacks"
grep -q 'ZIP=02134' "$work/log/access.log" ||
  fail "no access log where the settings file puts it"
# The unit's ExecReload: SIGHUP reloads the table.
kill -HUP "$quenmarkd_pid"
for _ in $(seq 1 50); do
  grep -q 'reloaded' "$work/quenmarkd.err" && break
  sleep 0.1
done
grep -q 'reloaded' "$work/quenmarkd.err" || fail "SIGHUP did not reload the table"
status=0
quenmarkd_stop || status=$?
[ "$status" -eq 0 ] || fail "quenmarkd ended with $status on SIGTERM"
# The desktop program opens its window and quits once it has painted.
QT_QPA_PLATFORM=offscreen ZENTAB_EXIT_WHEN_SHOWN=1 timeout 60 "$inst/usr/bin/zentab" >/dev/null 2>"$work/zentab.err" ||
  { cat "$work/zentab.err" >&2; fail "the installed zentab did not start"; }
unset XDG_CONFIG_HOME

echo "== package: systemd unit"
unit=$inst/lib/systemd/system/quenmarkd.service
while IFS= read -r line; do
  grep -qx -- "$line" "$unit" || fail "quenmarkd.service lacks '$line'"
done <<'EOF'
ExecStart=/usr/bin/quenmarkd serve --config /etc/quenmarkd/quenmarkd.conf
ExecReload=/bin/kill -HUP $MAINPID
StateDirectory=quenmarkd
User=quenmarkd
NoNewPrivileges=yes
ProtectSystem=strict
ProtectHome=yes
PrivateTmp=yes
WantedBy=multi-user.target
EOF
grep -q '^RestrictAddressFamilies=AF_INET AF_INET6' "$unit" || fail "quenmarkd.service: address families"
# verify checks that the programs exist: point ExecStart at the temporary root, and man at its
# pages (Documentation=). It reports problems as messages, some with exit status 0.
sed "s#^ExecStart=/usr/bin/quenmarkd#ExecStart=$inst/usr/bin/quenmarkd#" "$unit" >"$work/quenmarkd.service"
MANPATH=$inst/usr/share/man systemd-analyze verify "$work/quenmarkd.service" >"$work/verify" 2>&1 ||
  { cat "$work/verify" >&2; fail "systemd-analyze verify failed"; }
[ ! -s "$work/verify" ] || { cat "$work/verify" >&2; fail "systemd-analyze verify reports problems"; }
# The exposure score runs from 0 (locked down) to 10; 3 or less is good.
MANPATH=$inst/usr/share/man systemd-analyze security --offline=true --threshold=30 --no-pager \
  "$work/quenmarkd.service" >"$work/security" 2>&1 ||
  { tail -5 "$work/security" >&2; fail "quenmarkd.service is exposed more than 3.0"; }
grep 'Overall exposure' "$work/security" | sed 's/^→ */   /'

echo "== package: operations (docs/operations.md)"
ops=$work/ops
mkdir -p "$ops/state" "$ops/log"
# Units of the rate update: verified like the service's, the timer quarterly.
for u in quenmarkd-rates.service quenmarkd-rates.timer; do
  sed "s#^ExecStart=/usr/libexec/#ExecStart=$inst/usr/libexec/#" "$inst/lib/systemd/system/$u" >"$ops/$u"
done
grep -qx 'OnCalendar=\*-01,04,07,10-01 02:00:00' "$ops/quenmarkd-rates.timer" || fail "the timer is not quarterly"
grep -qx 'User=quenmarkd' "$ops/quenmarkd-rates.service" || fail "the rate update runs as root"
MANPATH=$inst/usr/share/man systemd-analyze verify "$ops/quenmarkd-rates.service" \
  "$ops/quenmarkd-rates.timer" >"$ops/verify" 2>&1 || { cat "$ops/verify" >&2; fail "systemd-analyze verify: rate update"; }
[ ! -s "$ops/verify" ] || { cat "$ops/verify" >&2; fail "systemd-analyze verify reports problems (rate update)"; }
for line in 'DOWNLOAD=' 'FORMAT=zip-csv' 'FILES=rates.csv' 'TABLE=/var/lib/quenmarkd/rates.csv'; do
  grep -qx "$line" "$inst/etc/quenmarkd/rates-update.conf" || fail "rates-update.conf lacks '$line'"
done

# A service on a table of its own, which the update replaces.
table=$ops/state/rates.csv
cp "$inst/usr/share/quenmarkd/rates.csv" "$table"
db=$ops/state/quenmarkd.db
quenmarkd_add_merchant "$quenmarkd" "$db" 12345
quenmarkd_start "$quenmarkd" "$ops" --rates "$table" --db "$db" --access-log "$ops/log/access.log" \
  --admin-port 0 --admin-port-file "$ops/admin.port" || fail "quenmarkd did not start on its own table"
ops_port=$quenmarkd_port
ops_admin=$(cat "$ops/admin.port")
rate() { curl -fsS "http://127.0.0.1:$ops_port/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=$1${2:+&Amt=$2}"; }
wait_for_log() { # TEXT: waits up to 10 s for the service to log it
  for _ in $(seq 100); do
    grep -q "$1" "$ops/quenmarkd.err" && return 0
    sleep 0.1
  done
  return 1
}
rate 02134 | grep -q '^6.25,' || fail "the copied sample table does not answer"
rate 02134 12.00 | grep -q '^TID=' || fail "no transaction recorded"

fixtures=$root/tests/server/fixtures/import
update_conf() { # DOWNLOAD-COMMAND: the update's settings, for this service
  cat >"$ops/rates-update.conf" <<EOF2
DOWNLOAD='$1'
FORMAT=zip-csv
FILES=rates.csv
IMPORT_OPTIONS='--zip-directory $fixtures/zip-directory.csv'
TABLE=$table
QUENMARKD=$quenmarkd
RELOAD='kill -HUP $quenmarkd_pid'
EOF2
}
# A download that fails, and one that fetches a broken file: the table stays, unreloaded.
cp "$table" "$ops/table.before"
for download in 'exit 1' 'echo "not,a,rate,file" >rates.csv'; do
  update_conf "$download"
  if "$inst/usr/libexec/quenmarkd/update-rates" "$ops/rates-update.conf" >"$ops/update.out" 2>&1; then
    fail "the rate update succeeded with download '$download'"
  fi
  grep -q 'the served table is unchanged' "$ops/update.out" || { cat "$ops/update.out" >&2; fail "update: no word of the failure"; }
  cmp -s "$table" "$ops/table.before" || fail "a failed update ($download) changed the table"
  [ ! -e "$table.next" ] || fail "a failed update left $table.next"
done
grep -q 'reloaded' "$ops/quenmarkd.err" && fail "a failed update reloaded the service"
# The real run: download, import, check-rates, the swap and a reload.
update_conf "cp $fixtures/zip-csv.csv \"\$QUENMARKD_DOWNLOAD_DIR/rates.csv\""
"$inst/usr/libexec/quenmarkd/update-rates" "$ops/rates-update.conf" >"$ops/update.out" 2>&1 ||
  { cat "$ops/update.out" >&2; fail "the rate update failed"; }
wait_for_log 'reloaded' || fail "the update did not reload the service"
cmp -s "$table.previous" "$ops/table.before" || fail "the update kept no copy of the old table"
rate 60601 | grep -q '^10.25,' || fail "the updated table does not answer 60601: $(rate 60601)"
rate 02134 | grep -q '^ERR' || fail "02134, not in the new table, still answers"
curl -fsS "http://127.0.0.1:$ops_admin/metrics" | grep -qx 'quenmarkd_rate_table_zip_codes 3' ||
  fail "the metrics do not show the new table"

# Backup while the service runs (SQLite's online backup), then a restore into a fresh folder
# from which a service starts with the merchant and its transaction.
last_tid=$(rate 10001 1.00 | sed -n 's/^TID=\([0-9]*\).*/\1/p')
[ -n "$last_tid" ] || fail "no transaction recorded before the backup"
sqlite3 "$db" ".backup '$ops/backup.db'" || fail "the online backup failed"
[ "$(sqlite3 "$ops/backup.db" 'PRAGMA integrity_check')" = ok ] || fail "the backup is damaged"
# Log rotation with the packaged logrotate file, aimed at this service's log and signal.
[ -s "$ops/log/access.log" ] || fail "no access log to rotate"
sed -e "s#/var/log/quenmarkd/#$ops/log/#" -e "s#systemctl reload quenmarkd.service#kill -HUP $quenmarkd_pid#" \
  -e '/^ *create /d' "$inst/etc/logrotate.d/quenmarkd" >"$ops/logrotate.conf"
grep -q 'postrotate' "$ops/logrotate.conf" || fail "the logrotate file reloads nothing"
logrotate -f -s "$ops/logrotate.state" "$ops/logrotate.conf" || fail "logrotate failed"
[ -s "$ops/log/access.log.1" ] || fail "logrotate did not rotate the access log"
rate 60601 >/dev/null
for _ in $(seq 100); do
  grep -q 'ZIP=60601' "$ops/log/access.log" 2>/dev/null && break
  sleep 0.1
done
grep -q 'ZIP=60601' "$ops/log/access.log" || fail "after the rotation the service does not write a new log"
status=0
quenmarkd_stop || status=$?
[ "$status" -eq 0 ] || fail "quenmarkd ended with $status on SIGTERM"

# A database that a newer program has updated is refused by this one, with the versions.
cp "$ops/backup.db" "$ops/newer.db"
sqlite3 "$ops/newer.db" 'INSERT INTO schema_version(version) VALUES(999)'
if "$quenmarkd" merchant list --db "$ops/newer.db" >/dev/null 2>"$ops/newer.err"; then
  fail "a database of a newer schema was opened"
fi
grep -q 'schema version 999, newer than this program' "$ops/newer.err" ||
  { cat "$ops/newer.err" >&2; fail "no word of the newer schema"; }

mkdir -p "$ops/restored"
cp "$ops/backup.db" "$ops/restored/quenmarkd.db"
[ "$("$quenmarkd" merchant list --db "$ops/restored/quenmarkd.db")" = "12345 transactions=2" ] ||
  fail "the restored database lacks the merchant's transactions"
quenmarkd_start "$quenmarkd" "$ops" --rates "$table" --db "$ops/restored/quenmarkd.db" ||
  fail "quenmarkd did not start on the restored database"
ops_port=$quenmarkd_port
next_tid=$(rate 60601 2.00 | sed -n 's/^TID=\([0-9]*\).*/\1/p')
[ -n "$next_tid" ] && [ "$next_tid" -gt "$last_tid" ] ||
  fail "the restored database does not go on after TID $last_tid (got '$next_tid')"
quenmarkd_stop || fail "quenmarkd (restored) did not stop cleanly"

echo "== package: Windows installer under Wine"
if [ ! -f "$prefix/system.reg" ]; then
  echo "== wine: creating $prefix"
  WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1
fi
export WINEPREFIX=$prefix
# No display: the null driver lets the program create its window headless.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Zentab'
settings_key='HKCU\Software\Brendale\Zentab'
exe=$root/build/mingw/app/win32/Zentab.exe

reg_value() { # key value -> the value's data, or nothing
  { wine reg query "$1" /v "$2" 2>/dev/null || true; } | tr -d '\r' |
    awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

# mode | hive of the Uninstall key | the other hive | uninstaller's extra switch | settings kept
while IFS='|' read -r mode hive other extra keep; do
  echo "   $mode ${extra:-(no switch)}"
  wineserver -k 2>/dev/null || true
  wine reg add "$settings_key" /v MID /t REG_DWORD /d 12345 /f >/dev/null 2>&1
  wine "$setup" /S "/$mode" >/dev/null 2>&1 || fail "$mode: the installer failed"
  wineserver -w

  key="$hive\\$uninstall_key"
  location=$(reg_value "$key" InstallLocation)
  [ -n "$location" ] || fail "$mode: no Uninstall key under $hive"
  wine reg query "$other\\$uninstall_key" >/dev/null 2>&1 && fail "$mode: an Uninstall key under $other too"
  [ "$(reg_value "$key" DisplayName)" = Zentab ] || fail "$mode: DisplayName"
  [ "$(reg_value "$key" DisplayVersion)" = "$version" ] || fail "$mode: DisplayVersion"
  [ "$(reg_value "$key" DisplayIcon)" = "$location\\Zentab.exe,0" ] || fail "$mode: DisplayIcon"
  quiet=$(reg_value "$key" QuietUninstallString)
  [ "$quiet" = "\"$location\\Uninstall.exe\" /$mode /S" ] || fail "$mode: QuietUninstallString is $quiet"

  dir=$(winepath -u "$location" 2>/dev/null | tr -d '\r')
  case "$mode:$dir" in
    AllUsers:*"/Program Files/Zentab") ;;
    CurrentUser:*/users/*/Zentab) ;;
    *) fail "$mode: installed into $dir" ;;
  esac
  cmp -s "$exe" "$dir/Zentab.exe" || fail "$mode: $dir/Zentab.exe is not the built program"
  [ -f "$dir/Uninstall.exe" ] || fail "$mode: no uninstaller"
  if [ "$mode" = AllUsers ]; then
    menu=$(winepath -u 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs' 2>/dev/null | tr -d '\r')
  else
    menu=$(wine cmd /c echo '%APPDATA%' 2>/dev/null | tr -d '\r')
    menu=$(winepath -u "$menu\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null | tr -d '\r')
  fi
  [ -f "$menu/Zentab.lnk" ] || fail "$mode: no shortcut in $menu"
  # The shortcut's target, stored as text in the link.
  grep -aq 'Zentab.exe' "$menu/Zentab.lnk" || fail "$mode: the shortcut does not name Zentab.exe"

  # The installed program starts and keeps running until it is stopped.
  (cd "$work" && exec wine "$dir/Zentab.exe" >/dev/null 2>&1) &
  wpid=$!
  sleep 5
  if ! kill -0 "$wpid" 2>/dev/null; then
    wait "$wpid" && status=0 || status=$?
    fail "$mode: the installed Zentab.exe ended at once (status $status)"
  fi
  wineserver -k
  wait "$wpid" 2>/dev/null || true

  # The uninstaller copies itself to a temporary folder and runs from there: wait for it.
  uninstaller=${quiet#\"}
  uninstaller=${uninstaller%%\"*}
  # shellcheck disable=SC2086
  wine "$uninstaller" ${quiet#\"*\" } $extra >/dev/null 2>&1 || fail "$mode: the uninstaller failed"
  wineserver -w
  [ ! -e "$dir" ] || fail "$mode: $dir is still there: $(ls "$dir")"
  [ ! -e "$menu/Zentab.lnk" ] || fail "$mode: the shortcut is still there"
  wine reg query "$key" >/dev/null 2>&1 && fail "$mode: the Uninstall key is still there"
  mid=$(reg_value "$settings_key" MID)
  if [ "$keep" = kept ]; then
    [ "$mid" = 0x3039 ] || fail "$mode: the uninstaller removed the settings"
  else
    [ -z "$mid" ] || fail "$mode: /REMOVESETTINGS kept the settings"
  fi
done <<'EOF'
AllUsers|HKLM|HKCU||kept
CurrentUser|HKCU|HKLM||kept
CurrentUser|HKCU|HKLM|/REMOVESETTINGS|removed
EOF
wineserver -k 2>/dev/null || true

echo "== package: sizes"
stat -c '   %8s  %n' "$deb_zentab" "$deb_quenmarkd" "$setup"
echo "== package: all package tests passed"
