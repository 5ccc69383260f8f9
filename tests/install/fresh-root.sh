#!/bin/sh
# fresh-root.sh DEBS-DIR [app|driver]...
#
# Each package alone on a fresh minimal Debian 12 root: mmdebstrap makes the
# root from Debian's archive with only the package named (and libfc3, which
# it loads) installed from DEBS-DIR, everything else it depends on coming
# through its Depends; then, inside the root:
#   app     fc-printer-app, started with its unit's own command line, prints
#           a PDF (rendered by the Ghostscript its Depends bring) to a file:
#           device;
#   driver  printer-driver-fc prints a PDF through cupsfilter with its PPD;
# and the package is purged: nothing it installed or made is left (the
# application's state and spool, the driver's ink ledger), and no package
# remains that was not there before it.  Needs root (or unshare), mmdebstrap
# and the archive; about a minute or two a package.  The streams are decoded
# with fcdecode when FCDECODE names one.
set -eu
debs=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] || set -- app driver
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fc-fresh.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
suite=${FC_SUITE:-bookworm}
mirror=${FC_MIRROR:-http://deb.debian.org/debian}

say() { echo "fresh-root: $*"; }
fail() {
    echo "fresh-root: FAILED: $*" >&2
    exit 1
}

# A one-page PDF, made on this machine (the root has no Ghostscript until
# the package brings it).
printf '%s\n' '%!PS' '72 72 288 288 rectfill showpage' >"$work/page.ps"
gs -q -dSAFER -sDEVICE=pdfwrite -o "$work/page.pdf" "$work/page.ps"

for what in "$@"; do
    case $what in
    app) pkg=fc-printer-app ;;
    driver) pkg=printer-driver-fc ;;
    *) fail "unknown check $what" ;;
    esac
    root=$work/root-$what
    deb=$(ls "$debs/${pkg}_"*.deb)
    lib=$(ls "$debs/libfc3_"*.deb)
    cp "$deb" "$lib" "$here/fresh-root-check.sh" "$work/"
    say "$pkg on a fresh $suite root"
    start=$(date +%s)
    # The root is made without the packages, which the check installs with
    # apt-get as a user would, so it can tell what they brought.
    mmdebstrap --variant=apt --quiet \
        --aptopt='Acquire::Check-Valid-Until "false"' \
        --customize-hook="mkdir -p \"\$1/fc\" && cp $work/$(basename "$deb") $work/$(basename "$lib") $work/page.pdf $work/fresh-root-check.sh \"\$1/fc/\"" \
        --customize-hook="chroot \"\$1\" sh /fc/fresh-root-check.sh $what $pkg" \
        --customize-hook="cp \"\$1/fc/out.prn\" $work/$what.prn" \
        "$suite" "$root" "$mirror" >"$work/$what.log" 2>&1 || {
        tail -40 "$work/$what.log" >&2
        fail "$pkg on a fresh root"
    }
    if [ -n "${FCDECODE:-}" ]; then
        "$FCDECODE" "$work/$what.prn" >/dev/null || fail "$pkg's stream does not decode"
    fi
    grep '^fresh-root-check:' "$work/$what.log" || true
    rm -rf "$root"
    say "$pkg: printed a PDF alone and purged clean ($(($(date +%s) - start)) s)"
done
