#!/bin/sh
# Printer settings, as users set them: "modify" with several options, IPP's
# Set-Printer-Attributes and the web pages set what is settable and it reads
# back (after a restart too); a bad value or an attribute that is not
# settable is refused with its reason and changes nothing.  A printer added
# while the server runs has its printer-id and up-time at once and can be
# made the default and deleted (then jobs, status and options on it fail).
# A two-sided job prints one-sided; the job
# operations the app adds answer; "shutdown" returns once the server is gone.
# Usage: settings.sh APP FIXTURE TESTDIR
set -eu
app=$1 fixture=$(realpath "$2") here=$(realpath "$3")
prefix=fcappset
. "$here/../support/app-server.sh"

# The printer's attributes as ipptool shows them, "NAME (SYNTAX) = VALUE".
attrs() { ipptool -tv "$(uri "${1:-p1}")" "$here/printer-attributes.test"; }
value_of() { # NAME [PRINTER]
    attrs "${2:-p1}" | sed -n "s/^ *$1 ([^)]*) = //p"
}
# Each "NAME=VALUE" line of $expected must read back as it is.
check_values() { # WHEN
    all=$(attrs)
    printf '%s\n' "$expected" | while IFS='=' read -r n v; do
        [ -n "$n" ] || continue
        got=$(printf '%s\n' "$all" | sed -n "s/^ *$n ([^)]*) = //p")
        [ "$got" = "$v" ] || { echo "FAIL: $1: $n is '$got', not '$v'" >&2; exit 1; }
    done || fail "settings do not read back ($1)"
}
modify() { "$tmp/$name" modify -d p1 "$@"; }

start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add p1"
# At once, not only after a second.
[ "$(value_of printer-id)" -gt 0 ] || fail "printer-id of a printer added at run time: $(value_of printer-id)"
[ "$(value_of printer-up-time)" -ge 1 ] || fail "printer-up-time $(value_of printer-up-time)"
# The default media type is auto: photo paper's ink limit with the photo
# cartridges, plain paper's with the others.
value_of media-col-default | grep -q 'media-type=auto' ||
    fail "media-col-default: $(value_of media-col-default)"

# Several settings in one modify, media by name, a location with a space.
modify -o media=iso_a4_210x297mm -o print-quality=high -o orientation-requested=landscape \
    -o "printer-location='Room 5'" -o printer-organization=ACME \
    -o printer-organizational-unit=Lab -o fc-cartridges=two-color \
    -o print-color-mode=monochrome -o printer-geo-location=geo:52.5,13.4 \
    -o print-content-optimize=photo -o print-scaling=fit -o printer-resolution=600x300dpi ||
    fail "modify with several options"
expected='media-default=iso_a4_210x297mm
print-quality-default=high
orientation-requested-default=landscape
printer-location=Room 5
printer-organization=ACME
printer-organizational-unit=Lab
fc-cartridges-default=two-color
print-color-mode-default=monochrome
printer-geo-location=geo:52.5,13.4
print-content-optimize-default=photo
print-scaling-default=fit
printer-resolution-default=600x300dpi'
check_values "after modify"

# Refused with the reason (the attribute named), nothing changed; the last
# one pairs a good value with a bad one.
while IFS='|' read -r options reason; do
    # shellcheck disable=SC2086 # the options are words
    if modify $options 2>"$tmp/err"; then fail "modify $options was accepted"; fi
    grep -q -- "$reason" "$tmp/err" || fail "modify $options: no '$reason' in: $(cat "$tmp/err")"
done <<'EOF'
-o print-quality=bogus|print-quality-default
-o orientation-requested=sideways|orientation-requested-default
-o media=na_foo_1x1in|media-default
-o fc-cartridges=three-color|fc-cartridges-default
-o sides=two-sided-long-edge|sides-default
-o printer-resolution=1200dpi|printer-resolution-default
-o printer-geo-location=geo:200,0|printer-geo-location
-o copies=2|copies-default is not settable
-o print-color-mode=color -o media=bogus|media-default
EOF
check_values "after refused changes"
! grep -E -- '-default -1$' "$tmp/state" || fail "a refused value reached the state file"

# IPP directly: one bad value refuses the request; media-col-default, the
# contact and identify-actions-default set.
ipptool -t "$(uri)" "$here/set-printer-attributes.test" >"$tmp/set.txt" 2>&1 ||
    { cat "$tmp/set.txt" >&2; fail "Set-Printer-Attributes"; }

# The web pages: location on the configuration page (a bad latitude
# refused), orientation and quality on the printing defaults page (a bad
# quality refused).
jar=$tmp/cookies
web="http://localhost:$port/p1"
token() { curl -s -c "$jar" -b "$jar" "$web/$1" | sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' | head -n 1; }
post() { # PAGE FORM: the page's banner
    curl -s -c "$jar" -b "$jar" --data "session=$(token "$1")&$2" "$web/$1" |
        sed -n 's/.*class="banner">\([^<]*\).*/\1/p'
}
[ "$(post config 'location=Web+Room&organization=Web+Org&organizational_unit=Lab')" = "Changes saved." ] ||
    fail "the configuration page did not save"
case $(post config 'location=Nowhere&geo_location_lat=200&geo_location_lon=0') in
"Not saved: "*) ;;
*) fail "the configuration page saved a latitude of 200" ;;
esac
[ "$(post printing 'orientation-requested=6&print-quality=draft')" = "Changes saved." ] ||
    fail "the printing defaults page did not save"
[ "$(post printing 'orientation-requested=4&print-quality=bogus')" != "Changes saved." ] ||
    fail "the printing defaults page saved a bad quality"
expected='printer-location=Web Room
printer-organization=Web Org
orientation-requested-default=reverse-portrait
print-quality-default=draft
media-default=iso_a5_148x210mm
fc-cartridges-default=two-color'
check_values "after the web pages"

# All of it survives a restart.
stop_server
start_server
check_values "after a restart"

# A printer added at run time: made the default, then deleted.
"$tmp/$name" add -d p2 -m fc_inkjet -v "file://$tmp/out" || fail "add p2"
"$tmp/$name" default -d p2 || fail "default -d p2"
[ "$("$tmp/$name" default)" = p2 ] || fail "the default is not p2"
"$tmp/$name" modify -d p2 -o print-quality=draft || fail "modify -d p2"
"$tmp/$name" delete -d p2 || fail "delete -d p2"
! "$tmp/$name" printers | grep -qx p2 || fail "p2 still listed"
# Sub-commands about a printer that is gone say so and fail.
for cmd in jobs status options; do
    if "$tmp/$name" $cmd -d p2 >"$tmp/gone.out" 2>&1; then fail "$cmd -d p2 (deleted) succeeded"; fi
    grep -q "not found" "$tmp/gone.out" || fail "$cmd -d p2 (deleted) says: $(cat "$tmp/gone.out")"
done
# An add with a bad setting adds nothing.
! "$tmp/$name" add -d p3 -m fc_inkjet -v "file://$tmp/out" -o print-quality=bogus 2>/dev/null ||
    fail "add with a bad setting succeeded"
! "$tmp/$name" printers | grep -qx p3 || fail "a refused add left p3"

# Two-sided requests, and the job operations.
"$fixture" sample sgray_8 300 na_letter_8.5x11in "$tmp/page.pwg"
"$fixture" png "$tmp/page.png"
ipptool -t -f "$tmp/page.pwg" "$(uri)" "$here/sides.test" >"$tmp/sides.txt" 2>&1 ||
    { cat "$tmp/sides.txt" >&2; fail "sides"; }
ipptool -t -f "$tmp/page.png" "$(uri)" "$here/job-operations.test" >"$tmp/jobops.txt" 2>&1 ||
    { cat "$tmp/jobops.txt" >&2; fail "job operations"; }
"$tmp/$name" jobs -d p1 | grep -q '^[0-9]* *completed .*two-sided' ||
    fail "the two-sided job did not complete: $("$tmp/$name" jobs -d p1)"

# shutdown returns once the server has stopped.
"$tmp/$name" shutdown || fail "shutdown"
! kill -0 "$pid" 2>/dev/null || fail "the server still runs after shutdown returned"
wait "$pid" 2>/dev/null || true
pid=""
[ "$("$tmp/$name" status)" = "Server is not running." ] || fail "status after shutdown: $("$tmp/$name" status)"
echo "settings: set, refused, read back; runtime printers; sides; job operations; shutdown"
