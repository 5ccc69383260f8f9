# photo.awk: a photo-like picture as a plain PPM on standard output: smooth
# gradients under a fixed noise, 640 x 480, the same bytes on every run.
# Used by the scripts that compare two builds' streams.
BEGIN {
    w = 640; h = 480; s = 12345
    printf "P3\n%d %d\n255\n", w, h
    for (y = 0; y < h; y++) {
        line = ""
        for (x = 0; x < w; x++) {
            s = (s * 1103515245 + 12345) % 2147483648
            n = int(s / 65536) % 33 - 16
            r = int(255 * x / w) + n; g = int(255 * y / h) + n
            b = int(127 + 127 * sin((x + y) / 40)) + n
            r = r < 0 ? 0 : r > 255 ? 255 : r
            g = g < 0 ? 0 : g > 255 ? 255 : g
            b = b < 0 ? 0 : b > 255 ? 255 : b
            line = line r " " g " " b " "
        }
        print line
    }
}
