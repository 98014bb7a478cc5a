#!/bin/bash
# Makes the release of the current commit in dist/ (or the folder given):
# the Debian package, the Windows installers of both architectures, the
# portable zip and SHA256SUMS. Needs root on Debian 12 or 13 the first
# time (it installs what it needs).
#
# The same commit gives the same bytes whoever builds it, wherever: the
# sources are taken from the commit itself, and every time stamp inside the
# files is the commit's time (SOURCE_DATE_EPOCH).
#
# Signed when these name the keys (all four, or none):
#   TOLVANE_SIGN_PKCS12         the code-signing certificate and its key (PKCS#12)
#   TOLVANE_SIGN_PASSWORD_FILE  a file holding the PKCS#12 file's password
#   TOLVANE_TIMESTAMP_URL       the RFC 3161 time-stamping server
#   TOLVANE_GPG_KEY             the OpenPGP key that signs SHA256SUMS (in GNUPGHOME)
# Both Tolvane.exe are signed (Authenticode, SHA-256, time-stamped) before
# they are packed, then both installers; SHA256SUMS gets a detached,
# ASCII-armoured SHA256SUMS.asc. Only the tools that read the password get
# it, and only by the file's name.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-dist}")"

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

signing_variables=(TOLVANE_SIGN_PKCS12 TOLVANE_SIGN_PASSWORD_FILE TOLVANE_TIMESTAMP_URL TOLVANE_GPG_KEY)
signing=
for variable in "${signing_variables[@]}"; do
    [[ -n "${!variable:-}" ]] && signing=yes
done
if [[ -n "$signing" ]]; then
    for variable in "${signing_variables[@]}"; do
        # Half a signed release would pass for a whole one on the download page.
        [[ -n "${!variable:-}" ]] || fail "$variable is not set: a signed release needs all of ${signing_variables[*]}"
    done
fi

bash scripts/install-deps.sh release >/dev/null

SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

# Always from nothing: a build left from an earlier commit would keep files
# whose times or contents follow that commit.
work="$PWD/build/release"
rm -rf "$work"
mkdir -p "$work/source"

# Every key is tried before the build, so that a wrong one stops the
# release at once rather than after minutes of building.
check_signing_keys() {
    local pkcs12=$TOLVANE_SIGN_PKCS12 password=$TOLVANE_SIGN_PASSWORD_FILE url=$TOLVANE_TIMESTAMP_URL
    local key=$TOLVANE_GPG_KEY scratch=$work/signing
    mkdir -p "$scratch"
    [[ -f "$pkcs12" && -r "$pkcs12" ]] || fail "no code-signing certificate: $pkcs12 (TOLVANE_SIGN_PKCS12) is not a readable file"
    # Read again for each file signed: a pipe would be empty after the first.
    [[ -f "$password" && -r "$password" ]] \
        || fail "no password: $password (TOLVANE_SIGN_PASSWORD_FILE) is not a readable regular file"
    if ! openssl pkcs12 -in "$pkcs12" -passin "file:$password" -nokeys -clcerts -out "$scratch/certificate.pem" \
        2>"$scratch/openssl.log"; then
        if grep -qi "invalid password\|mac verify" "$scratch/openssl.log"; then
            fail "wrong password: the password in $password does not open $pkcs12"
        fi
        fail "cannot read $pkcs12 as a PKCS#12 file: $(head -n 3 "$scratch/openssl.log")"
    fi
    grep -q "BEGIN CERTIFICATE" "$scratch/certificate.pem" \
        || fail "$pkcs12 holds no certificate that goes with its key"
    certificate() { openssl x509 -in "$scratch/certificate.pem" -noout "$@"; }
    subject="$(certificate -subject -nameopt RFC2253 | sed 's/^subject=//')"
    if ! certificate -checkend 0 >/dev/null; then
        fail "expired certificate: $subject in $pkcs12 expired on $(certificate -enddate | sed 's/^notAfter=//')"
    fi
    local start
    start="$(certificate -startdate | sed 's/^notBefore=//')"
    (($(date -d "$start" +%s) <= $(date +%s))) || fail "certificate not yet valid: $subject in $pkcs12 is valid from $start"
    # grep reads to the end here: one that ended at the first match could
    # break the writer's pipe, which fails the whole pipeline (pipefail).
    certificate -ext extendedKeyUsage 2>/dev/null | grep "Code Signing" >/dev/null \
        || fail "not a code-signing certificate: $subject in $pkcs12 is not meant for code signing (its extended key usage has no Code Signing)"

    # A request of our own for a time stamp, as osslsigncode will send.
    openssl ts -query -data "$scratch/certificate.pem" -sha256 -cert -out "$scratch/query.tsq" 2>/dev/null
    if ! python3 - "$url" "$scratch/query.tsq" "$scratch/reply.tsr" 2>"$scratch/timestamp.log" <<'PYTHON'; then
import sys, urllib.request
url, query, reply = sys.argv[1:]
with open(query, "rb") as file:
    request = urllib.request.Request(url, data=file.read(), headers={"Content-Type": "application/timestamp-query"})
with urllib.request.urlopen(request, timeout=60) as answer, open(reply, "wb") as file:
    file.write(answer.read())
PYTHON
        fail "the time-stamping server at $url (TOLVANE_TIMESTAMP_URL) does not answer: $(tail -n 1 "$scratch/timestamp.log")"
    fi
    openssl ts -reply -in "$scratch/reply.tsr" -text 2>/dev/null | grep "^Status: Granted" >/dev/null \
        || fail "the server at $url (TOLVANE_TIMESTAMP_URL) gives no time stamp: its answer is not an RFC 3161 time stamp granted"

    gpg --batch --list-secret-keys -- "$key" >/dev/null 2>&1 \
        || fail "no OpenPGP secret key $key (TOLVANE_GPG_KEY) in the keyring of ${GNUPGHOME:-~/.gnupg}"
    # Also asks for its passphrase now, if the agent has none.
    echo "a trial" | gpg --batch --local-user "$key" --detach-sign --output - >/dev/null 2>"$scratch/gpg.log" \
        || fail "gpg cannot sign with $key (TOLVANE_GPG_KEY): $(grep -v '^gpg: WARNING' "$scratch/gpg.log" | head -n 3)"
    echo "Signing as $subject, time stamps from $url, SHA256SUMS with OpenPGP key $key"
}

# Authenticode, SHA-256, time-stamped: in goes the file built, out its signed copy.
authenticode() {
    local log=$work/signing/osslsigncode.log
    if ! timeout 600 osslsigncode sign -pkcs12 "$TOLVANE_SIGN_PKCS12" -readpass "$TOLVANE_SIGN_PASSWORD_FILE" \
        -h sha256 -n Tolvane -ts "$TOLVANE_TIMESTAMP_URL" -in "$1" -out "$2" >"$log" 2>&1; then
        cat "$log" >&2
        fail "could not sign $(basename "$1") (osslsigncode's messages are above); is the time-stamping server at $TOLVANE_TIMESTAMP_URL still answering?"
    fi
}

if [[ -n "$signing" ]]; then
    check_signing_keys
fi

git archive HEAD | tar -x -C "$work/source"
source="$work/source"
signed="$work/signed"

configure() {
    local name=$1
    shift
    cmake -S "$source" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF \
          -DTOLVANE_BENCHMARKS=OFF "$@" >/dev/null
}
# The program of each Windows build, signed before the installer and the
# zip take it.
windows() {
    local name=$1 arch=$2
    shift 2
    if [[ -n "$signing" ]]; then
        mkdir -p "$signed/$arch"
        configure "$name" "$@" -DTOLVANE_PACKAGED_PROGRAM="$signed/$arch/Tolvane.exe"
        cmake --build "$work/$name" --target Tolvane
        authenticode "$work/$name/src/Tolvane.exe" "$signed/$arch/Tolvane.exe"
    else
        configure "$name" "$@"
    fi
}
configure linux
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/linux/CMakeCache.txt")"
cmake --build "$work/linux" --target tolvane tolvane_debian_docs
cpack --config "$work/linux/CPackConfig.cmake" -B "$work/deb" >/dev/null
windows win32 x86 --toolchain "$source/cmake/mingw-i686.cmake"
cmake --build "$work/win32" --target tolvane_installer tolvane_portable
windows win64 x64 --toolchain "$source/cmake/mingw-x86_64.cmake"
cmake --build "$work/win64" --target tolvane_installer

msis=("$work/win32/packaging/Tolvane-${version}-x86.msi" "$work/win64/packaging/Tolvane-${version}-x64.msi")
if [[ -n "$signing" ]]; then
    signed_msis=()
    for msi in "${msis[@]}"; do
        signed_msis+=("$signed/$(basename "$msi")")
        authenticode "$msi" "${signed_msis[-1]}"
    done
    msis=("${signed_msis[@]}")
fi

# Everything is made here first: dist/ is replaced only by a whole release.
stage="$work/dist"
mkdir -p "$stage"
install -m 644 "$work/deb/tolvane_${version}_amd64.deb" "${msis[@]}" \
        "$work/win32/packaging/Tolvane-${version}-x86.zip" "$stage/"
(cd "$stage" && sha256sum -- *.deb *.msi *.zip > SHA256SUMS)
if [[ -n "$signing" ]]; then
    gpg --batch --local-user "$TOLVANE_GPG_KEY" --armor --detach-sign --output "$stage/SHA256SUMS.asc" \
        "$stage/SHA256SUMS" || fail "gpg could not sign SHA256SUMS (its messages are above)"
    chmod 644 "$stage/SHA256SUMS.asc"
fi

rm -rf "$out.part"
mkdir -p "$out.part"
cp -p -- "$stage"/* "$out.part/"
rm -rf "$out"
mv "$out.part" "$out"
echo "Release $version of commit $(git rev-parse --short HEAD), in $out:"
(cd "$out" && ls -l --time-style=+ -- *)
if [[ -z "$signing" ]]; then
    echo "Unsigned: set ${signing_variables[*]} to sign it (see the README)."
fi
