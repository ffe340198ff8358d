/* yenc-floor - the floor for yEnc decoding: the data lines of a raw yEnc body
 * (stdin) decoded through one 256-entry table to stdout, with no checks, no CRC
 * and no framing: what any yEnc decoder must at least do. */
#include <stdio.h>
#include <unistd.h>

int main(void) {
    static unsigned char in[1 << 20], out[1 << 20];
    unsigned char table[256];
    for (int b = 0; b < 256; ++b)
        table[b] = (unsigned char)(b - 42);
    int escaped = 0;
    ssize_t got;
    while ((got = read(0, in, sizeof in)) > 0) {
        size_t n = 0;
        for (ssize_t i = 0; i < got; ++i) {
            unsigned char c = in[i];
            if (escaped) {
                out[n++] = (unsigned char)(table[c] - 64);
                escaped = 0;
            } else if (c == '=') {
                escaped = 1;
            } else if (c != '\n' && c != '\r') {
                out[n++] = table[c];
            }
        }
        if (fwrite(out, 1, n, stdout) != n)
            return 1;
    }
    return 0;
}
