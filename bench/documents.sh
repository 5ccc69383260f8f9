# documents.sh - sourced by the benchmarks (POSIX sh): the documents they
# print, made with Ghostscript and python3 in a directory:
#   page.pdf   one colour page: full-page colour ramps, solid blocks, text
#   ten.pdf    ten pages of text and images (a picture of smooth colour)
#   photo.pdf  a photo page: a 2400 x 3000 pixel JPEG on a Letter page
#   photo.jpg  the same photo as a JPEG file of its own
# make_documents DIR
make_documents() {
    dir=$1
    # A colour page: full-page colour ramps, solid blocks and text.
    cat >"$dir/page.ps" <<'PS'
%!PS
<< /PageSize [612 792] >> setpagedevice
0 1 99 { /i exch def
  i 100 div 1 i 100 div sub 0.5 setrgbcolor
  36 36 i 7.2 mul add 540 7.2 rectfill } for
0 0 0 setrgbcolor 72 600 144 100 rectfill
1 0 0 setrgbcolor 300 600 144 100 rectfill
/Helvetica findfont 24 scalefont setfont
0 0 1 setrgbcolor 72 500 moveto (The quick brown fox jumps over the lazy dog) show
showpage
PS
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$dir/page.pdf" "$dir/page.ps"

    # Ten pages of text and images: a heading, forty lines of text, a
    # picture of smooth colour and a solid block on each.
    cat >"$dir/ten.ps" <<'PS'
%!PS
<< /PageSize [612 792] >> setpagedevice
/row 768 string def
/picture { % y -> string
  /y exch def
  0 1 255 { /x exch def
    row x 3 mul x put row x 3 mul 1 add y put row x 3 mul 2 add 255 x y add 2 idiv sub put
  } for row } def
1 1 10 { /page exch def
  /Helvetica-Bold findfont 20 scalefont setfont
  72 720 moveto (Chapter ) show page 3 string cvs show
  /Times-Roman findfont 10 scalefont setfont
  0 1 39 { /l exch def 72 690 l 12 mul sub moveto
    (The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs.) show
  } for
  gsave 72 72 translate 300 200 scale
  /n 0 def 256 256 8 [256 0 0 -256 0 256] { n picture /n n 1 add def } false 3 colorimage
  grestore
  0 0 1 setrgbcolor 400 72 140 200 rectfill 0 setgray
  showpage
} for
PS
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$dir/ten.pdf" "$dir/ten.ps"

    # A photo: 2400 x 3000 pixels (8 x 10 inches at 300 ppi) of smooth
    # colour with noise and a few sharp edges.
    python3 - "$dir/photo.ppm" <<'PY'
import random, sys
width, height = 2400, 3000
random.seed(7)
rows = []
for k in range(32):
    row = bytearray(width * 3)
    for x in range(width):
        n = random.randrange(24)
        row[3 * x] = (x * 200 // width + n) & 255
        row[3 * x + 1] = (120 + (x * x // 40000) % 96 + n) & 255
        row[3 * x + 2] = (230 - x * 180 // width + n) & 255
    rows.append(bytes(row))
with open(sys.argv[1], 'wb') as f:
    f.write(b'P6\n%d %d\n255\n' % (width, height))
    for y in range(height):
        shift = y * 90 // height + (40 if (y // 500) % 2 else 0)
        table = bytes((v + shift) & 255 if v < 200 else v for v in range(256))
        f.write(rows[(y * 7) % 32].translate(table))
PY
    # As a JPEG file (one point a pixel), and as a JPEG image on a Letter
    # page of a PDF (a quarter inch from the sides, half an inch from the
    # bottom).
    for kind in jpg pdf; do
        if [ $kind = jpg ]; then
            size="2400 3000" place="0 0 translate 2400 3000 scale"
            device="-sDEVICE=jpeg -r72 -dJPEGQ=90"
        else
            size="612 792" place="18 36 translate 576 720 scale"
            device="-sDEVICE=pdfwrite -dAutoFilterColorImages=false -dColorImageFilter=/DCTEncode -dDownsampleColorImages=false"
        fi
        cat >"$dir/photo-$kind.ps" <<PS
%!PS
<< /PageSize [$size] >> setpagedevice
/f ($dir/photo.ppm) (r) file def
f 17 string readstring pop pop
gsave $place
2400 3000 8 [2400 0 0 -3000 0 3000] f false 3 colorimage
grestore showpage
PS
        # shellcheck disable=SC2086
        gs -q -dSAFER --permit-file-read="$dir/" -dBATCH -dNOPAUSE $device \
            -sOutputFile="$dir/photo.$kind" "$dir/photo-$kind.ps"
    done
    rm -f "$dir/photo.ppm"
}
