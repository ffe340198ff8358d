#!/usr/bin/env bash
# store-scaling.sh VEXFOLD - the store's work grows linearly with the pieces
#
# One message/partial of N fragments and one uuencoded file of N postings, one
# piece per input file, are given in order, in reverse order and shuffled, for
# N = 100 and N = 1000. strace records each run: its system calls, and the bytes of
# directory entries it read. Ten times the pieces may cost at most fifteen times
# either. (A store that tests every piece again for each piece that arrives makes
# about a hundred times the calls; one that lists its directory for each piece
# reads about a hundred times the entries.) Every run must write its file byte for
# byte and leave the store empty. Skipped when strace is missing or cannot trace.
. "$(dirname "$0")/lib.sh"

if ! command -v strace >/dev/null || ! strace -f -qq -o probe true 2>/dev/null; then
    echo "SKIP: strace is missing or cannot trace here"
    exit 77
fi
# LeakSanitizer cannot work in a traced process; the sanitizer build's other tests
# check for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# inputs KIND N ORDER: writes inputs-KIND-N-ORDER/ (one piece per file, the file
# names in the order of arrival) and expected-KIND-N (the file it must give).
inputs() {
    python3 - "$@" <<'EOF'
import base64, binascii, os, random, sys
kind, count, order = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = random.Random(f"{kind}{count}").randbytes(450 * count - 17)
name = f"{kind}{count}.bin"
os.makedirs(f"inputs-{kind}-{count}-{order}")
with open(f"expected-{kind}-{count}", "wb") as f:
    f.write(data)
if kind == "partial":
    lines = base64.encodebytes(data).splitlines(True)
    per = (len(lines) + count - 1) // count
    pieces = [b"".join(lines[per * i:per * (i + 1)]) for i in range(count)]
    pieces[0] = b"Content-Type: application/octet-stream; name=\"%s\"\nContent-Transfer-Encoding: base64\n\n" % name.encode() + pieces[0]
    heads = [b"Subject: a message in pieces\nMIME-Version: 1.0\nContent-Type: message/partial; id=\"m%d@example.org\"; number=%d; total=%d\n\n" % (count, n, count) for n in range(1, count + 1)]
else:
    lines = [b"begin 644 %s\n" % name.encode()]
    lines += [binascii.b2a_uu(data[i:i + 45], backtick=True) for i in range(0, len(data), 45)]
    lines += [b"`\n", b"end\n"]
    bounds = [0] + [1 + 10 * n for n in range(1, count)] + [len(lines)]
    pieces = [b"".join(lines[a:b]) for a, b in zip(bounds, bounds[1:])]
    heads = [b"Subject: %s (%d/%d)\n\n" % (name.encode(), n, count) for n in range(1, count + 1)]
places = list(range(count))
if order == "reverse":
    places.reverse()
elif order == "shuffled":
    random.Random(count).shuffle(places)
for n in range(count):
    with open(f"inputs-{kind}-{count}-{order}/{places[n]:05d}.txt", "wb") as f:
        f.write(heads[n] + pieces[n])
EOF
}

# trace KIND N ORDER: sets calls and listed to the system calls of one run on those
# inputs and the bytes of directory entries it read, after checking the run.
trace() {
    local kind=$1 count=$2 order=$3 out=out-$1-$2-$3
    inputs "$kind" "$count" "$order" || exit 1
    rm -rf store && mkdir store "$out"
    strace -f -qq -o "trace-$kind-$count-$order" \
        "$vexfold" -q -C "$out" "$scratch/inputs-$kind-$count-$order/*" >/dev/null 2>"errors-$kind-$count-$order"
    cmp -s "expected-$kind-$count" "$out/$kind$count.bin" || fail "$kind, $count pieces, $order: the file is not right"
    [ -s "errors-$kind-$count-$order" ] && fail "$kind, $count pieces, $order: $(head -c 300 "errors-$kind-$count-$order")"
    [ -z "$(find store -mindepth 2)" ] || fail "$kind, $count pieces, $order: store left: $(find store -mindepth 2 | head -3 | tr '\n' ' ')"
    read -r calls listed < <(awk '{ calls++ } /^[0-9]+ +getdents64\(/ && $NF > 0 { listed += $NF }
        END { print calls + 0, listed + 0 }' "trace-$kind-$count-$order")
}

for kind in partial uu; do
    for order in forward reverse shuffled; do
        trace "$kind" 100 "$order"
        small_calls=$calls small_listed=$listed
        trace "$kind" 1000 "$order"
        echo "$kind, $order: $small_calls system calls and $small_listed bytes of directory" \
            "entries for 100 pieces, $calls and $listed for 1000"
        [ "$calls" -gt 0 ] || fail "$kind, $order: no system calls recorded"
        [ "$calls" -le $((small_calls * 15)) ] || fail "$kind, $order: the system calls grow faster than the pieces"
        [ "$listed" -le $((small_listed * 15 + 4096)) ] || fail "$kind, $order: the directory listings grow faster than the pieces"
    done
done
exit $failed
