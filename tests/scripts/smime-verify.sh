#!/usr/bin/env bash
# smime-verify.sh VEXFOLD: a signed S/MIME message whose content spans many blocks is
# unpacked while its digest is taken on the way, and --json says it verified exactly
# when `openssl cms -verify` does: the signer's certificate trusted, or not; the
# content changed by one byte after signing.
. "$(dirname "$0")/lib.sh"
command -v openssl >/dev/null || { echo "SKIP: openssl is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 \
    -subj "/CN=vexfold test signer" 2>/dev/null || { echo "SKIP: openssl cannot make a key"; exit 77; }
head -c 3000000 /dev/urandom >data.bin
{
    printf 'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: text/plain\n\nSee the file.\n'
    printf -- '--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n'
    printf 'Content-Disposition: attachment; filename="data.bin"\n\n'
    base64 -w 76 data.bin
    printf -- '--b--\n'
} >inner.eml
openssl cms -sign -nodetach -binary -noattr -in inner.eml -signer cert.pem -inkey key.pem \
    -outform DER -out signed.der || { fail "openssl cms -sign failed"; exit 1; }
# The same structure with one base64 character of the content changed.
python3 - <<'EOF'
der = bytearray(open("signed.der", "rb").read())
at = der.index(b"--b--") - 200
der[at] = ord("A") if der[at] != ord("A") else ord("B")
open("tampered.der", "wb").write(der)
EOF

# mail DER: a message whose one part is the structure, as the sending program writes it.
mail() {
    printf 'From: a@example.org\nSubject: signed\nMIME-Version: 1.0\n'
    printf 'Content-Type: application/pkcs7-mime; smime-type=signed-data; name="smime.p7m"\n'
    printf 'Content-Transfer-Encoding: base64\n\n'
    base64 -w 64 "$1"
}
mail signed.der >signed.eml
mail tampered.der >tampered.eml
: >untrusted.pem

for structure in signed tampered; do
    for store in cert untrusted; do
        if openssl cms -verify -inform DER -in $structure.der -CAfile $store.pem -binary -out /dev/null \
            2>/dev/null; then
            want=true
        else
            want=false
        fi
        rm -rf out && mkdir out
        SSL_CERT_FILE="$scratch/$store.pem" SSL_CERT_DIR="$scratch/nonexistent" "$vexfold" --json -C out "$scratch/$structure.eml" \
            >events.json 2>stderr.txt
        got=$(grep -o '"event":"signature".*"verified":[a-z]*' events.json | grep -o '[a-z]*$')
        [ "$got" = "$want" ] || fail "$structure, $store store: verified '$got', openssl says $want"
        if [ $structure = signed ]; then
            cmp -s out/data.bin data.bin || fail "$structure, $store store: data.bin differs"
        fi
    done
done
exit $failed
