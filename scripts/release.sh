#!/bin/bash
# Makes the release of the current commit in dist/ (or the folder given):
# the Debian package, the Windows installers of both architectures, the
# portable zip, an apt repository of the package (apt/) with the file that
# points apt at it (tolvane.sources), a bill of materials of each artefact
# (*.cdx.json, CycloneDX), the record of the build (*.buildinfo) and
# SHA256SUMS. Needs root on Debian 12 or 13 the first time (it installs
# what it needs).
#
#   release.sh [--signed] [FOLDER]
#
# The same commit gives the same bytes whoever builds it, wherever: the
# sources are taken from the commit itself, and every time stamp inside the
# files is the commit's time (SOURCE_DATE_EPOCH).
#
# Signed when these name the keys, with the code-signing key given one of
# two ways (see docs/RELEASING.md):
#   TOLVANE_SIGN_PKCS12         the code-signing certificate and its key (PKCS#12)
#   TOLVANE_SIGN_PASSWORD_FILE  a file holding the PKCS#12 file's password
# or, for a key kept in a hardware token or a signing service (PKCS#11):
#   TOLVANE_SIGN_PKCS11_MODULE  the token's PKCS#11 library
#   TOLVANE_SIGN_KEY            the private key, as a pkcs11: URI (RFC 7512)
#   TOLVANE_SIGN_CERTS          the code-signing certificate and its chain (PEM)
#   TOLVANE_SIGN_PIN_FILE       a file holding the token's PIN
# and with either:
#   TOLVANE_TIMESTAMP_URL       RFC 3161 time-stamping servers, tried in turn
#   TOLVANE_GPG_KEY             the OpenPGP key that signs SHA256SUMS (in GNUPGHOME)
# --signed makes a release without keys an error instead of an unsigned one.
# The OpenPGP key also signs the apt repository (InRelease, Release.gpg),
# and its public key goes into tolvane.sources.
#
#   TOLVANE_DOWNLOAD_URL        where the maintainer publishes dist/ (an http or
#                               https URL), named by the download page (index.html)
#                               and the winget and Scoop manifests
#   TOLVANE_APT_URL             where the maintainer publishes dist/apt/ (an
#                               http or https URL), written into tolvane.sources;
#                               $TOLVANE_DOWNLOAD_URL/apt/ when it is not set
#
# Both Tolvane.exe are signed (Authenticode, SHA-256, time-stamped) before
# they are packed, then both installers; SHA256SUMS gets a detached,
# ASCII-armoured SHA256SUMS.asc. Only the tools that read the password get
# it, and only by the file's name.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

required=
out=
for argument in "$@"; do
    case "$argument" in
    --signed) required=yes ;;
    -*) fail "unknown option $argument (usage: release.sh [--signed] [FOLDER])" ;;
    *)
        [[ -z "$out" ]] || fail "one output folder only (usage: release.sh [--signed] [FOLDER])"
        out=$argument
        ;;
    esac
done
out="$(realpath -m "${out:-dist}")"

# --- publish.py: where dist/ is published -----------------------------
# Documentation's own domain: a release made for publishing names the real
# address. The manifests and the page hold it in quoted YAML, JSON and HTML,
# but a user copies it into a command line: the same plain characters only.
download_placeholder=https://tolvane.example.org/download
download_url=${TOLVANE_DOWNLOAD_URL:-$download_placeholder}
if [[ ! "$download_url" =~ ^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%+/-]*)?$ ]]; then
    fail "TOLVANE_DOWNLOAD_URL is not an http or https URL of plain characters (letters, digits and . _ ~ % + - /" \
         "after the host): '$download_url'. It is the address where dist/ is published, e.g. $download_placeholder"
fi
download_url=${download_url%/}
# --- end of publish.py's address ----------------------------------------

apt_url=${TOLVANE_APT_URL:-$download_url/apt/}
# One word of plain URL characters: anything else would end the URIs field
# of tolvane.sources, or start another field or a comment.
if [[ ! "$apt_url" =~ ^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%+/-]*)?$ ]]; then
    fail "TOLVANE_APT_URL is not an http or https URL of plain characters (letters, digits and . _ ~ % + - /" \
         "after the host): '$apt_url'. It is the address where dist/apt/ is published, e.g. $download_placeholder/apt/"
fi

pkcs12_variables=(TOLVANE_SIGN_PKCS12 TOLVANE_SIGN_PASSWORD_FILE)
token_variables=(TOLVANE_SIGN_PKCS11_MODULE TOLVANE_SIGN_KEY TOLVANE_SIGN_CERTS TOLVANE_SIGN_PIN_FILE)
common_variables=(TOLVANE_TIMESTAMP_URL TOLVANE_GPG_KEY)
signing_variables=("${pkcs12_variables[@]}" "${token_variables[@]}" "${common_variables[@]}")
given() {
    local variable found=
    for variable in "$@"; do
        [[ -n "${!variable:-}" ]] && found=yes
    done
    [[ -n "$found" ]]
}
all_of() {
    local variable
    for variable in "$@"; do
        # Half a signed release would pass for a whole one on the download page.
        [[ -n "${!variable:-}" ]] || fail "$variable is not set: a signed release needs all of $*"
    done
}
signing=
way=
if given "${pkcs12_variables[@]}" && given "${token_variables[@]}"; then
    fail "two code-signing keys: both a PKCS#12 file (${pkcs12_variables[*]}) and a token" \
         "(${token_variables[*]}) are given; set the variables of one of them only"
elif given "${pkcs12_variables[@]}"; then
    way=pkcs12
    all_of "${pkcs12_variables[@]}" "${common_variables[@]}"
elif given "${token_variables[@]}"; then
    way=token
    all_of "${token_variables[@]}" "${common_variables[@]}"
elif given "${common_variables[@]}"; then
    all_of "${pkcs12_variables[@]}" "${common_variables[@]}"
fi
[[ -n "$way" ]] && signing=yes
if [[ -z "$signing" && -n "$required" ]]; then
    fail "--signed, but no signing key is given: set either ${pkcs12_variables[*]} or ${token_variables[*]}," \
         "and ${common_variables[*]} (see docs/RELEASING.md; sudo drops them unless told to keep them)"
fi
# The keys are kept in this shell only: nothing that the build runs sees
# where they are, and only the signing commands below are told.
declare -A key
for variable in "${signing_variables[@]}"; do
    key[$variable]=${!variable:-}
    export -n "$variable"
done

bash scripts/install-deps.sh release >/dev/null

SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

# Always from nothing: a build left from an earlier commit would keep files
# whose times or contents follow that commit.
work="$PWD/build/release"
rm -rf "$work"
mkdir -p "$work/source"
scratch=$work/signing

# A secret that others can read is no longer the maintainer's alone.
private_file() {
    local file=$1 variable=$2 what=$3 mode
    [[ -f "$file" && -r "$file" ]] || fail "no $what: $file ($variable) is not a readable regular file"
    mode=$(stat -L -c %a -- "$file")
    (((8#$mode & 8#077) == 0)) \
        || fail "$file ($variable) can be read by others (mode $mode): a $what must be the owner's alone (chmod 600 it)"
}

# What osslsigncode is told of the key, one way or the other.
key_options() {
    if [[ $way == pkcs12 ]]; then
        printf '%s\0' -pkcs12 "${key[TOLVANE_SIGN_PKCS12]}" -readpass "${key[TOLVANE_SIGN_PASSWORD_FILE]}"
    else
        printf '%s\0' -pkcs11module "${key[TOLVANE_SIGN_PKCS11_MODULE]}" -certs "${key[TOLVANE_SIGN_CERTS]}" \
            -key "${key[TOLVANE_SIGN_KEY]}" -readpass "${key[TOLVANE_SIGN_PIN_FILE]}"
    fi
}

# The OpenSSL PKCS#11 engine, told which module holds the key.
engine_openssl() {
    OPENSSL_CONF=$scratch/engine.cnf openssl "$@"
}

read -r -a timestamp_urls <<<"${key[TOLVANE_TIMESTAMP_URL]}"

# Every key is tried before the build, so that a wrong one stops the
# release at once rather than after minutes of building.
check_signing_keys() {
    local gpg_key=${key[TOLVANE_GPG_KEY]} source
    mkdir -p "$scratch"
    if [[ $way == pkcs12 ]]; then
        local pkcs12=${key[TOLVANE_SIGN_PKCS12]} password=${key[TOLVANE_SIGN_PASSWORD_FILE]}
        source=$pkcs12
        [[ -f "$pkcs12" && -r "$pkcs12" ]] || fail "no code-signing certificate: $pkcs12 (TOLVANE_SIGN_PKCS12) is not a readable file"
        private_file "$pkcs12" TOLVANE_SIGN_PKCS12 "code-signing key"
        # Read again for each file signed: a pipe would be empty after the first.
        private_file "$password" TOLVANE_SIGN_PASSWORD_FILE password
        if ! openssl pkcs12 -in "$pkcs12" -passin "file:$password" -nokeys -clcerts -out "$scratch/certificate.pem" \
            2>"$scratch/openssl.log"; then
            if grep -qi "invalid password\|mac verify" "$scratch/openssl.log"; then
                fail "wrong password: the password in $password does not open $pkcs12"
            fi
            fail "cannot read $pkcs12 as a PKCS#12 file: $(head -n 3 "$scratch/openssl.log")"
        fi
        grep -q "BEGIN CERTIFICATE" "$scratch/certificate.pem" \
            || fail "$pkcs12 holds no certificate that goes with its key"
        openssl pkcs12 -in "$pkcs12" -passin "file:$password" -nokeys -cacerts -out "$scratch/authorities.pem" 2>/dev/null
        cat "$scratch/certificate.pem" "$scratch/authorities.pem" >"$scratch/chain.pem"
    else
        local module=${key[TOLVANE_SIGN_PKCS11_MODULE]} uri=${key[TOLVANE_SIGN_KEY]}
        local certs=${key[TOLVANE_SIGN_CERTS]} pin=${key[TOLVANE_SIGN_PIN_FILE]}
        source=$certs
        [[ -f "$module" && -r "$module" ]] \
            || fail "no PKCS#11 module: $module (TOLVANE_SIGN_PKCS11_MODULE) is not a readable file"
        [[ "$uri" == pkcs11:* ]] || fail "TOLVANE_SIGN_KEY is not a pkcs11: URI (RFC 7512): $uri"
        [[ -f "$certs" && -r "$certs" ]] \
            || fail "no code-signing certificate: $certs (TOLVANE_SIGN_CERTS) is not a readable file"
        private_file "$pin" TOLVANE_SIGN_PIN_FILE PIN
        # The first certificate of the chain is the signer's, as osslsigncode takes it.
        openssl x509 -in "$certs" -out "$scratch/certificate.pem" 2>/dev/null \
            || fail "$certs (TOLVANE_SIGN_CERTS) holds no PEM certificate"
        cp "$certs" "$scratch/chain.pem"
        local engine
        engine="$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')/pkcs11.so"
        [[ -f "$engine" ]] || fail "no OpenSSL PKCS#11 engine at $engine (Debian's libengine-pkcs11-openssl)"
        printf '%s\n' "openssl_conf = openssl_init" "[openssl_init]" "engines = engines" "[engines]" \
            "pkcs11 = pkcs11" "[pkcs11]" "engine_id = pkcs11" "dynamic_path = $engine" "MODULE_PATH = $module" \
            >"$scratch/engine.cnf"
        # A trial signature, checked with the certificate's public key: the
        # PIN opens the token, the key is there and it is the certificate's.
        echo "a trial" >"$scratch/trial.txt"
        if ! engine_openssl dgst -sha256 -engine pkcs11 -keyform engine -sign "$uri" -passin "file:$pin" \
            -out "$scratch/trial.sig" "$scratch/trial.txt" >"$scratch/openssl.log" 2>&1; then
            if grep -q "PIN incorrect\|PIN_INCORRECT" "$scratch/openssl.log"; then
                fail "wrong PIN: the PIN in $pin does not open the token of $uri"
            fi
            fail "cannot sign with $uri (TOLVANE_SIGN_KEY) through $module: $(grep -v '^Engine ' "$scratch/openssl.log" | head -n 3)"
        fi
        openssl x509 -in "$scratch/certificate.pem" -pubkey -noout >"$scratch/public.pem"
        openssl dgst -sha256 -verify "$scratch/public.pem" -signature "$scratch/trial.sig" "$scratch/trial.txt" \
            >/dev/null 2>&1 \
            || fail "the key $uri (TOLVANE_SIGN_KEY) is not the one of the first certificate in $certs (TOLVANE_SIGN_CERTS)"
    fi
    certificate() { openssl x509 -in "$scratch/certificate.pem" -noout "$@"; }
    subject="$(certificate -subject -nameopt RFC2253 | sed 's/^subject=//')"
    if ! certificate -checkend 0 >/dev/null; then
        fail "expired certificate: $subject in $source expired on $(certificate -enddate | sed 's/^notAfter=//')"
    fi
    local start
    start="$(certificate -startdate | sed 's/^notBefore=//')"
    (($(date -d "$start" +%s) <= $(date +%s))) || fail "certificate not yet valid: $subject in $source is valid from $start"
    # grep reads to the end here: one that ended at the first match could
    # break the writer's pipe, which fails the whole pipeline (pipefail).
    certificate -ext extendedKeyUsage 2>/dev/null | grep "Code Signing" >/dev/null \
        || fail "not a code-signing certificate: $subject in $source is not meant for code signing (its extended key usage has no Code Signing)"
    fingerprint="$(certificate -fingerprint -sha256 | sed 's/^.*=//; s/://g')"
    thumbprint="$(certificate -fingerprint -sha1 | sed 's/^.*=//; s/://g')"

    # A request of our own for a time stamp, as osslsigncode will send, to
    # each server: one that answers is enough, as each file is signed with
    # the first that does.
    openssl ts -query -data "$scratch/certificate.pem" -sha256 -cert -out "$scratch/query.tsq" 2>/dev/null
    local url answered=() silent=()
    ((${#timestamp_urls[@]})) || fail "TOLVANE_TIMESTAMP_URL names no time-stamping server"
    for url in "${timestamp_urls[@]}"; do
        if ! python3 - "$url" "$scratch/query.tsq" "$scratch/reply.tsr" 2>"$scratch/timestamp.log" <<'PYTHON'; then
import sys, urllib.request
url, query, reply = sys.argv[1:]
with open(query, "rb") as file:
    request = urllib.request.Request(url, data=file.read(), headers={"Content-Type": "application/timestamp-query"})
with urllib.request.urlopen(request, timeout=60) as answer, open(reply, "wb") as file:
    file.write(answer.read())
PYTHON
            silent+=("the time-stamping server at $url (TOLVANE_TIMESTAMP_URL) does not answer: $(tail -n 1 "$scratch/timestamp.log")")
        elif ! openssl ts -reply -in "$scratch/reply.tsr" -text 2>/dev/null | grep "^Status: Granted" >/dev/null; then
            silent+=("the server at $url (TOLVANE_TIMESTAMP_URL) gives no time stamp: its answer is not an RFC 3161 time stamp granted")
        else
            answered+=("$url")
        fi
    done
    if ((${#answered[@]} == 0)); then
        fail "$(printf '%s; ' "${silent[@]}" | sed 's/; $//')"
    fi
    local line
    for line in "${silent[@]}"; do
        echo "release.sh: $line; the others are used" >&2
    done

    gpg --batch --list-secret-keys -- "$gpg_key" >/dev/null 2>&1 \
        || fail "no OpenPGP secret key $gpg_key (TOLVANE_GPG_KEY) in the keyring of ${GNUPGHOME:-~/.gnupg}"
    # The primary key's fingerprint, which gpg --verify names whatever subkey signs.
    gpg_fingerprint="$(gpg --batch --with-colons --list-secret-keys -- "$gpg_key" | awk -F: '$1 == "fpr" {print $10; exit}')"
    # Also asks for its passphrase now, if the agent has none.
    echo "a trial" | gpg --batch --local-user "$gpg_key" --detach-sign --output - >/dev/null 2>"$scratch/gpg.log" \
        || fail "gpg cannot sign with $gpg_key (TOLVANE_GPG_KEY): $(grep -v '^gpg: WARNING' "$scratch/gpg.log" | head -n 3)"
    # ... and forgets it, so that it cannot be used while the build runs;
    # gpg-agent asks for it again at the end.
    local grip
    for grip in $(gpg --batch --with-colons --with-keygrip --list-secret-keys -- "$gpg_key" | awk -F: '$1 == "grp" {print $10}'); do
        gpg-connect-agent "clear_passphrase --mode=normal $grip" /bye >/dev/null 2>&1 || true
    done
    echo "Signing as $subject (certificate SHA-256 $fingerprint) with a ${way/pkcs12/PKCS#12 file}," \
         "time stamps from ${answered[*]}, SHA256SUMS with OpenPGP key $gpg_fingerprint"
}

# Authenticode, SHA-256, time-stamped: in goes the file built, out its
# signed copy. Each time-stamping server in turn, until one answers.
authenticode() {
    local log=$scratch/osslsigncode.log url options
    mapfile -d '' options < <(key_options)
    : >"$log"
    for url in "${timestamp_urls[@]}"; do
        rm -f "$2"
        if timeout 600 osslsigncode sign "${options[@]}" -h sha256 -n Tolvane -ts "$url" -in "$1" -out "$2" \
            >>"$log" 2>&1; then
            return 0
        fi
        echo "osslsigncode could not sign $(basename "$1") with a time stamp from $url" >>"$log"
    done
    cat "$log" >&2
    fail "could not sign $(basename "$1") (osslsigncode's messages are above); is a time-stamping server of" \
         "${timestamp_urls[*]} still answering? $out is left as it was"
}

if [[ -n "$signing" ]]; then
    check_signing_keys
else
    echo "release.sh: no signing key is given: this release will be UNSIGNED (--signed makes that an error)" >&2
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

# The build: no key is used, and the keys' variables are not in its
# environment (see above).
configure linux
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/linux/CMakeCache.txt")"
cmake --build "$work/linux" --target tolvane tolvane_debian_docs
cpack --config "$work/linux/CPackConfig.cmake" -B "$work/deb" >/dev/null
# A signed release packs the signed copy of each Windows program, which
# exists only after the signing below.
packed=()
[[ -n "$signing" ]] && packed=(-DTOLVANE_PACKAGED_PROGRAM="$signed/x86/Tolvane.exe")
configure win32 --toolchain "$source/cmake/mingw-i686.cmake" -DTOLVANE_LINK_MAP="$work/win32/Tolvane.map" "${packed[@]}"
[[ -n "$signing" ]] && packed=(-DTOLVANE_PACKAGED_PROGRAM="$signed/x64/Tolvane.exe")
configure win64 --toolchain "$source/cmake/mingw-x86_64.cmake" -DTOLVANE_LINK_MAP="$work/win64/Tolvane.map" "${packed[@]}"
cmake --build "$work/win32" --target Tolvane
cmake --build "$work/win64" --target Tolvane

# Signing: each program before the installers and the zip take it, then
# the installers, then the checksums.
if [[ -n "$signing" ]]; then
    for build in win32:x86 win64:x64; do
        mkdir -p "$signed/${build#*:}"
        authenticode "$work/${build%:*}/src/Tolvane.exe" "$signed/${build#*:}/Tolvane.exe"
    done
fi
cmake --build "$work/win32" --target tolvane_installer tolvane_portable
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
deb=tolvane_${version}_amd64.deb

# What each artefact is made of, from what this build used: the linker's
# map of each Windows program, the package's Depends, and the package
# database of this machine.
bom() {
    python3 "$source/scripts/sbom.py" --version "$version" --artefact "$stage/$1" "${@:2}" >"$stage/$1.cdx.json"
}
bom "$deb" --name tolvane --deb
bom "Tolvane-${version}-x86.zip" --name Tolvane --map "$work/win32/Tolvane.map" --own "$work"
bom "Tolvane-${version}-x86.msi" --name Tolvane --map "$work/win32/Tolvane.map" --own "$work"
bom "Tolvane-${version}-x64.msi" --name Tolvane --map "$work/win64/Tolvane.map" --own "$work"

# --- publish.py manifests: winget's for both installers, Scoop's for the zip,
# with the installers' product codes and every file's hash; before the build
# record, which covers them.
python3 "$source/scripts/publish.py" manifests --dist "$stage" --version "$version" --url "$download_url"
# --- end of publish.py manifests -----------------------------------------

# The record of the build, in the fields of Debian's .buildinfo: what a
# rebuild needs to give the same bytes (README, "Rebuilding a release").
{
    echo "Format: 1.0"
    echo "Source: tolvane"
    echo "Binary: tolvane"
    echo "Architecture: amd64"
    echo "Version: $version"
    echo "X-Tolvane-Commit: $(git rev-parse HEAD)"
    echo "X-Tolvane-Commit-Date: $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%dT%H:%M:%SZ')"
    echo "Build-Origin: $(. /etc/os-release && echo "$NAME")"
    echo "X-Debian-Release: $(. /etc/os-release && echo "$VERSION_ID ($VERSION_CODENAME)"), $(cat /etc/debian_version)"
    echo "Build-Architecture: $(dpkg --print-architecture)"
    echo "Environment:"
    # The address is written into tolvane.sources: a rebuild must give the same.
    # So is TOLVANE_DOWNLOAD_URL, into the manifests and the page (publish.py).
    printf ' %s="%s"\n' LC_ALL "$LC_ALL" SOURCE_DATE_EPOCH "$SOURCE_DATE_EPOCH" TOLVANE_APT_URL "$apt_url" \
        TOLVANE_DOWNLOAD_URL "$download_url" TZ "$TZ"
    echo "Installed-Build-Depends:"
    dpkg-query -W -f '${db:Status-Status} ${binary:Package} (= ${Version})\n' | sed -n 's/^installed / /p' \
        | sort | sed '$!s/$/,/'
} >"$stage/tolvane_${version}_amd64.buildinfo"

# The apt repository: the package in a pool, its index and the Release
# that holds the index's checksums, dated by the commit so that the same
# commit gives the same bytes.
repository=$stage/apt
suite=dists/stable
mkdir -p "$repository/pool/main/t/tolvane" "$repository/$suite/main/binary-amd64"
install -m 644 "$stage/$deb" "$repository/pool/main/t/tolvane/"
(
    cd "$repository"
    apt-ftparchive packages pool/main >"$suite/main/binary-amd64/Packages"
    gzip -9 -n -k "$suite/main/binary-amd64/Packages"
    release=()
    for field in Origin=Tolvane Label=Tolvane Suite=stable Codename=stable Architectures=amd64 Components=main \
        "Description=Tolvane, for Debian 12 and later" \
        "Date=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a, %d %b %Y %H:%M:%S UTC')"; do
        release+=(-o "APT::FTPArchive::Release::$field")
    done
    # Written aside: apt-ftparchive lists every file that it finds in the suite.
    apt-ftparchive "${release[@]}" release "$suite" >"$work/Release"
    mv "$work/Release" "$suite/Release"
)
# Where apt finds it, and the one key that it takes for it.
{
    echo "# Tolvane's apt repository: copy this file into /etc/apt/sources.list.d/"
    echo "Types: deb"
    echo "URIs: $apt_url"
    echo "Suites: stable"
    echo "Components: main"
    echo "Architectures: amd64"
    if [[ -n "$signing" ]]; then
        echo "Signed-By:"
        # Field continuation lines: an empty line would end the stanza.
        gpg --batch --armor --export-options export-minimal --export -- "${key[TOLVANE_GPG_KEY]}" \
            | sed 's/^$/./; s/^/ /'
    else
        echo "# UNSIGNED release: no key to name in Signed-By, and apt refuses an unsigned repository"
    fi
} >"$stage/tolvane.sources"
if [[ -n "$signing" ]] && ! grep -q '^ -----END PGP PUBLIC KEY BLOCK-----$' "$stage/tolvane.sources"; then
    fail "gpg gave no public key of $gpg_fingerprint (TOLVANE_GPG_KEY) for tolvane.sources; $out is left as it was"
fi

# --- publish.py page: the download page lists every file but itself and
# SHA256SUMS(.asc), and the keys of a signed release as the checks above read
# them; so it comes after every other file, and SHA256SUMS after it.
page_keys=()
[[ -n "$signing" ]] && page_keys=(--certificate "$scratch/certificate.pem" --openpgp "$gpg_fingerprint")
python3 "$source/scripts/publish.py" page --dist "$stage" --version "$version" --url "$download_url" "${page_keys[@]}"
mapfile -t manifests < <(cd "$stage" && find winget -type f | LC_ALL=C sort)
# --- end of publish.py page ----------------------------------------------

(cd "$stage" && sha256sum -- *.deb *.msi *.zip *.cdx.json *.buildinfo tolvane.sources tolvane.json "${manifests[@]}" \
    index.html > SHA256SUMS)
if [[ -n "$signing" ]]; then
    gpg --batch --local-user "${key[TOLVANE_GPG_KEY]}" --armor --detach-sign --output "$stage/SHA256SUMS.asc" \
        "$stage/SHA256SUMS" || fail "gpg could not sign SHA256SUMS (its messages are above); $out is left as it was"
    # SHA-512: apt on Debian 13 refuses signatures made with SHA-1.
    gpg --batch --local-user "${key[TOLVANE_GPG_KEY]}" --digest-algo SHA512 --clearsign \
        --output "$repository/$suite/InRelease" "$repository/$suite/Release" \
        && gpg --batch --local-user "${key[TOLVANE_GPG_KEY]}" --digest-algo SHA512 --armor --detach-sign \
            --output "$repository/$suite/Release.gpg" "$repository/$suite/Release" \
        || fail "gpg could not sign the apt repository's Release (its messages are above); $out is left as it was"
    chmod 644 "$stage/SHA256SUMS.asc" "$repository/$suite/InRelease" "$repository/$suite/Release.gpg"

    # Trusted for that: the authorities of the chain given, and Debian's,
    # where the time-stamping servers' usually are.
    cat "$scratch/chain.pem" >"$scratch/trusted.pem"
    if [[ -f /etc/ssl/certs/ca-certificates.crt ]]; then
        cat /etc/ssl/certs/ca-certificates.crt >>"$scratch/trusted.pem"
    fi
    # What was signed is read back as a user will: each signature with its
    # time stamp and its one signer, the programs that were packed, the
    # checksums and their signature.
    if ! python3 scripts/check-signed.py --signer "$fingerprint" --openpgp "$gpg_fingerprint" \
        --cafile "$scratch/trusted.pem" --program "x86=$signed/x86/Tolvane.exe" --program "x64=$signed/x64/Tolvane.exe" \
        "$stage" >"$scratch/check.log" 2>&1; then
        cat "$scratch/check.log" >&2
        fail "the signed release does not check out (above); $out is left as it was"
    fi
fi

rm -rf "$out.part"
mkdir -p "$out.part"
cp -pR -- "$stage"/* "$out.part/"
rm -rf "$out"
mv "$out.part" "$out"
echo "Release $version of commit $(git rev-parse --short HEAD), in $out:"
(cd "$out" && ls -l --time-style=+ -- * && find apt winget -type f | sort)
if [[ "$download_url" == "$download_placeholder" ]]; then
    echo "release.sh: TOLVANE_DOWNLOAD_URL is not set: the download page and the manifests point at the placeholder" \
         "$download_placeholder" >&2
fi
if [[ -z "${TOLVANE_APT_URL:-}" && "$download_url" == "$download_placeholder" ]]; then
    echo "release.sh: TOLVANE_APT_URL is not set either: tolvane.sources points apt at the placeholder $apt_url" >&2
fi
if [[ -n "$signing" ]]; then
    echo "The apt repository in $out/apt, for $apt_url: InRelease and Release.gpg by OpenPGP key $gpg_fingerprint," \
         "whose public key tolvane.sources holds"
    echo "Signed release $version: Authenticode by $subject, certificate SHA-256 $fingerprint" \
         "(Windows thumbprint $thumbprint); SHA256SUMS.asc by OpenPGP key $gpg_fingerprint"
else
    echo "UNSIGNED release $version: no signing key was given (see docs/RELEASING.md; --signed makes this an error);" \
         "its apt repository is unsigned too, and apt refuses it"
fi
