#!/bin/sh
# check-rooms.sh [SOURCE-DIR]
#
# Holds the host library to its rooms, from the #include lines alone:
#   - every source of host/ sits in a room folder (host/ itself keeps only
#     the umbrella fchost.h and the CMake list);
#   - a room includes its own headers, and of a room below it only the
#     public headers (fc*.h: fchost_<room>.h, fcerror.h, fcoutput.h, fcink.h,
#     fchost_cups.h), never a room above it, another room's private header
#     or the umbrella;
#   - the library core (src/) includes nothing of host/.
# Rooms, lowest first: output image job colour halftone raster render.  Prints
# each fault and exits 1 when there is one.
set -eu
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
rooms="output image job colour halftone raster render"
host=$top/host
faults=0

fault() {
    echo "check-rooms: $*"
    faults=$((faults + 1))
}

rank_of() {
    n=0
    for r in $rooms; do
        [ "$r" = "$1" ] && {
            echo $n
            return
        }
        n=$((n + 1))
    done
    echo -1
}

# The room of a header name, "" when no room holds it.
room_of_header() {
    for r in $rooms; do
        [ -f "$host/$r/$1" ] && {
            echo "$r"
            return
        }
    done
    echo ""
}

# The quoted includes of a file, one a line.
includes_of() {
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$1"
}

for f in "$host"/*; do
    case $(basename "$f") in
    fchost.h | CMakeLists.txt) ;;
    *) [ -d "$f" ] && [ "$(rank_of "$(basename "$f")")" -ge 0 ] ||
        fault "host/$(basename "$f") is in no room" ;;
    esac
done

for room in $rooms; do
    [ -d "$host/$room" ] || {
        fault "host/$room is missing"
        continue
    }
    own=$(rank_of "$room")
    for f in "$host/$room"/*.cpp "$host/$room"/*.h "$host/$room"/*.inc; do
        [ -f "$f" ] || continue
        name=host/$room/$(basename "$f")
        for inc in $(includes_of "$f"); do
            [ -f "$host/$room/$inc" ] && continue
            case $inc in
            fchost.h)
                fault "$name includes the umbrella fchost.h; include the rooms' headers"
                continue
                ;;
            */*)
                fault "$name includes $inc by a path; rooms include headers by name"
                continue
                ;;
            esac
            other=$(room_of_header "$inc")
            [ -n "$other" ] || continue
            if [ "$(rank_of "$other")" -gt "$own" ]; then
                fault "$name includes $inc of room $other, which is above $room"
            else
                case $inc in
                fc*.h) ;;
                *) fault "$name includes $inc, a private header of room $other" ;;
                esac
            fi
        done
    done
done

for f in "$top"/src/*.cpp "$top"/src/*.h; do
    [ -f "$f" ] || continue
    for inc in $(includes_of "$f"); do
        [ -f "$top/src/$inc" ] || [ -f "$top/include/$inc" ] && continue
        [ "$inc" = fchost.h ] || [ -n "$(room_of_header "$inc")" ] &&
            fault "src/$(basename "$f") includes $inc of the host library"
    done
done

if [ "$faults" -ne 0 ]; then
    echo "check-rooms: $faults faults"
    exit 1
fi
echo "check-rooms: host/ in rooms ($rooms), each including only rooms below it"
