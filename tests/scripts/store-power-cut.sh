#!/usr/bin/env bash
# store-power-cut.sh VEXFOLD - nothing reported as saved is lost by a power cut
#
# The store and the output directory live on a loop-mounted ext4 image. Right after
# a run exits, the filesystem is shut down without flushing its journal
# (EXT4_IOC_SHUTDOWN with EXT4_GOING_FLAGS_NOLOGFLUSH), as a power cut would leave
# it, then mounted again: the piece the first run stored is there, whole, with its
# record; after the run that completes the file, the file is there byte for byte
# (its pieces may be left too, never the pieces gone without the file). Needs root,
# a free loop device and mkfs.ext4; skipped with 77 otherwise.
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || { echo "SKIP: mounting a loop device needs root"; exit 77; }
command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null && command -v python3 >/dev/null ||
    { echo "SKIP: mkfs.ext4, losetup or python3 missing"; exit 77; }
device=
cleanup() {
    mountpoint -q "$scratch/mnt" && umount "$scratch/mnt"
    [ -n "$device" ] && losetup -d "$device"
    remove_scratch
}
trap cleanup EXIT
truncate -s 64M image && mkfs.ext4 -q image && mkdir mnt || exit 1
device=$(losetup -f --show image 2>/dev/null) || { echo "SKIP: no free loop device"; exit 77; }
mount "$device" mnt 2>/dev/null || { echo "SKIP: the loop device cannot be mounted here"; exit 77; }

# power_cut: the power cut, then the filesystem mounted again.
power_cut() {
    python3 -c '
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
# EXT4_IOC_SHUTDOWN, EXT4_GOING_FLAGS_NOLOGFLUSH
fcntl.ioctl(fd, 0x8004587D, struct.pack("I", 2))' mnt || fail "the shutdown ioctl failed"
    umount mnt && mount "$device" mnt || fail "mounting again failed"
}

export TMP=$scratch/mnt/store
mkdir -p "$TMP" mnt/out
head -c 100000 /dev/urandom >original
python3 - original <<'PYTHON'
import binascii, sys
data = open(sys.argv[1], "rb").read()
lines = [binascii.b2a_uu(data[i:i + 45]).decode() for i in range(0, len(data), 45)]
half = len(lines) // 2
open("piece1.txt", "w").write("Subject: cut.bin (1/2)\n\nbegin 644 cut.bin\n" + "".join(lines[:half]))
open("piece2.txt", "w").write("Subject: cut.bin (2/2)\n\n" + "".join(lines[half:]) + "`\nend\n")
PYTHON
collection=$TMP/parts/$(collection file cut.bin)

(cd mnt/out && "$vexfold" ../../piece1.txt) >stdout 2>stderr || fail "run 1: exit status $?"
[ "$(cat stdout)" = "Saving part 1 of 2 cut.bin" ] || fail "run 1: stdout $(cat stdout)"
power_cut
cmp -s "$collection/1" <(tail -n +3 piece1.txt) || fail "the stored piece was lost or cut: $(ls -l "$collection" 2>&1)"
head -2 "$collection/RECORD" 2>/dev/null | cmp -s - <(printf 'vexfold store 2\nfile - cut.bin\n') ||
    fail "the record was lost or cut"

(cd mnt/out && "$vexfold" ../../piece2.txt) >stdout 2>stderr || fail "run 2: exit status $?"
[ "$(cat stdout)" = "Saving part 2 of 2 cut.bin
cut.bin (application/octet-stream)" ] || fail "run 2: stdout $(cat stdout)"
power_cut
cmp -s original mnt/out/cut.bin || fail "the joined file was lost or cut: $(ls -l mnt/out)"
[ $failed = 0 ] && echo "the store and the joined file survived both cuts"
exit $failed
