/* binhex-floor - the floor for BinHex decoding: the text of one BinHex file (stdin,
 * from its opening ':' to its closing one) through one 256-entry table and the
 * run-length expansion, with no checks and no CRC; the data fork alone goes to
 * stdout, as its header declares it: what any BinHex decoder must at least do. */
#include <stdio.h>
#include <unistd.h>

static unsigned char out[1 << 20];
static size_t used;
static unsigned long long skip, left; /* header bytes still to pass, fork bytes to write */
static int headerLength = -1;

static void put(unsigned char byte) {
    if (headerLength < 0) {
        headerLength = 1 + byte + 1 + 4 + 4 + 2 + 4 + 4 + 2;
        skip = (unsigned long long)headerLength - 1;
        return;
    }
    if (skip > 0) {
        /* The data fork's length: four bytes, big-endian, ten before the header's end. */
        unsigned long long at = (unsigned long long)headerLength - skip;
        if (at >= (unsigned long long)headerLength - 10 && at < (unsigned long long)headerLength - 6)
            left = left << 8 | byte;
        --skip;
        return;
    }
    if (left == 0)
        return;
    --left;
    out[used++] = byte;
    if (used == sizeof out) {
        fwrite(out, 1, used, stdout);
        used = 0;
    }
}

int main(void) {
    static const char alphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    static unsigned char in[1 << 20];
    signed char table[256];
    for (int c = 0; c < 256; ++c)
        table[c] = -1;
    for (int i = 0; i < 64; ++i)
        table[(unsigned char)alphabet[i]] = (signed char)i;
    unsigned bits = 0, count = 0, last = 0, marker = 0;
    ssize_t got;
    while ((got = read(0, in, sizeof in)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            int value = table[in[i]];
            if (value < 0)
                continue;
            bits = bits << 6 | (unsigned)value;
            count += 6;
            if (count < 8)
                continue;
            count -= 8;
            unsigned byte = bits >> count & 0xFF;
            if (marker) {
                marker = 0;
                if (byte == 0) {
                    put(0x90);
                    last = 0x90;
                } else {
                    for (unsigned n = 1; n < byte; ++n)
                        put((unsigned char)last);
                }
            } else if (byte == 0x90) {
                marker = 1;
            } else {
                put((unsigned char)byte);
                last = byte;
            }
        }
    }
    fwrite(out, 1, used, stdout);
    return 0;
}
