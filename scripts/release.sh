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
# The same commit gives the same bytes whoever builds it, wherever, with the
# packages that its build record names: the sources are taken from the
# commit itself (a tree with changes to tracked files stops the release),
# and every time stamp inside the files is the commit's time
# (SOURCE_DATE_EPOCH).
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
#   TOLVANE_SIGN_TRUST          optional: the root certificates (PEM) that the
#                               signatures and time stamps must reach, as
#                               Windows trusts them; by default the chain given
#                               and Debian's certificate bundle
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
scripts=$PWD/scripts

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

# A step of scripts/releasing, in Debian's own interpreter, which has Debian's python3-debian.
releasing() {
    env PYTHONPATH="$scripts" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m "releasing.$1" "${@:2}"
}

read_arguments() {
    local argument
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
}

# Documentation's own domain: a release made for publishing names the real address.
download_placeholder=https://tolvane.example.org/download

check_addresses() {
    # The manifests and the page hold the download address in quoted YAML,
    # JSON and HTML, but a user copies it into a command line: the same
    # plain characters only.
    download_url=${TOLVANE_DOWNLOAD_URL:-$download_placeholder}
    if [[ ! "$download_url" =~ ^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%+/-]*)?$ ]]; then
        fail "TOLVANE_DOWNLOAD_URL is not an http or https URL of plain characters (letters, digits and . _ ~ % + - /" \
             "after the host): '$download_url'. It is the address where dist/ is published, e.g. $download_placeholder"
    fi
    download_url=${download_url%/}
    apt_url=${TOLVANE_APT_URL:-$download_url/apt/}
    # One word of plain URL characters: anything else would end the URIs field
    # of tolvane.sources, or start another field or a comment.
    if [[ ! "$apt_url" =~ ^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%+/-]*)?$ ]]; then
        fail "TOLVANE_APT_URL is not an http or https URL of plain characters (letters, digits and . _ ~ % + - /" \
             "after the host): '$apt_url'. It is the address where dist/apt/ is published, e.g. $download_placeholder/apt/"
    fi
}

pkcs12_variables=(TOLVANE_SIGN_PKCS12 TOLVANE_SIGN_PASSWORD_FILE)
token_variables=(TOLVANE_SIGN_PKCS11_MODULE TOLVANE_SIGN_KEY TOLVANE_SIGN_CERTS TOLVANE_SIGN_PIN_FILE)
common_variables=(TOLVANE_TIMESTAMP_URL TOLVANE_GPG_KEY)
signing_variables=("${pkcs12_variables[@]}" "${token_variables[@]}" "${common_variables[@]}" TOLVANE_SIGN_TRUST)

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

# Which way the code-signing key is given, if at all; then the keys are
# kept in this shell only: nothing that the build runs sees where they
# are, and only the commands that check and sign are told.
take_keys() {
    local variable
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
    if [[ -z "$way" && -n "$required" ]]; then
        fail "--signed, but no signing key is given: set either ${pkcs12_variables[*]} or ${token_variables[*]}," \
             "and ${common_variables[*]} (see docs/RELEASING.md; sudo drops them unless told to keep them)"
    fi
    declare -gA key
    for variable in "${signing_variables[@]}"; do
        key[$variable]=${!variable:-}
        export -n "$variable"
    done
}

# A step of scripts/releasing that is told the keys' variables.
releasing_with_keys() {
    local variable assignments=()
    for variable in "${signing_variables[@]}"; do
        assignments+=("$variable=${key[$variable]}")
    done
    env "${assignments[@]}" PYTHONPATH="$scripts" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m "releasing.$1" "${@:2}"
}

# The release is made from the commit: an edit not committed would be left out without a word.
check_tree() {
    local changed
    changed=$(git status --porcelain --untracked-files=no | cut -c4-)
    if [[ -n "$changed" ]]; then
        fail "the tree has changes to tracked files that are not committed, and the release is made from the" \
             "commit alone, without them: $(echo "$changed" | paste -sd ' ' | sed 's/ /, /g'). Commit them," \
             "or stash them (git stash), then make the release again; untracked files are left out in any case"
    fi
}

# Every key is tried before the build, so that a wrong one stops the
# release at once rather than after minutes of building.
check_keys() {
    declare -gA fact
    local name value
    while IFS='=' read -r name value; do
        fact[$name]=$value
    done < <(releasing_with_keys keys "$way" "$scratch" || echo "failed=yes")
    [[ -z "${fact[failed]:-}" ]] || exit 1
    read -r -a timestamp_urls <<<"${fact[timestamp_urls]}"
    echo "Signing as ${fact[subject]} (certificate SHA-256 ${fact[fingerprint]}) with a ${way/pkcs12/PKCS#12 file}," \
         "time stamps from ${timestamp_urls[*]}, SHA256SUMS with OpenPGP key ${fact[gpg_fingerprint]}"
}

configure() {
    local name=$1
    shift
    cmake -S "$source" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF \
          -DTOLVANE_BENCHMARKS=OFF "$@" >/dev/null
}

# The build: no key is used, and the keys' variables are not in its
# environment (see above). A signed release packs the signed copy of each
# Windows program, which exists only after the signing.
build() {
    local packed=()
    git archive HEAD | tar -x -C "$source"
    configure linux
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/linux/CMakeCache.txt")"
    cmake --build "$work/linux" --target tolvane tolvane_debian_docs
    cpack --config "$work/linux/CPackConfig.cmake" -B "$work/deb" >/dev/null
    [[ -n "$way" ]] && packed=(-DTOLVANE_PACKAGED_PROGRAM="$signed/x86/Tolvane.exe")
    configure win32 --toolchain "$source/cmake/mingw-i686.cmake" -DTOLVANE_LINK_MAP="$work/win32/Tolvane.map" "${packed[@]}"
    [[ -n "$way" ]] && packed=(-DTOLVANE_PACKAGED_PROGRAM="$signed/x64/Tolvane.exe")
    configure win64 --toolchain "$source/cmake/mingw-x86_64.cmake" -DTOLVANE_LINK_MAP="$work/win64/Tolvane.map" "${packed[@]}"
    cmake --build "$work/win32" --target Tolvane
    cmake --build "$work/win64" --target Tolvane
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

# Authenticode, SHA-256, time-stamped: in goes the file built, out its
# signed copy. Each time-stamping server that the check found good in
# turn, until one answers.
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

sign_programs() {
    local build
    for build in win32:x86 win64:x64; do
        mkdir -p "$signed/${build#*:}"
        authenticode "$work/${build%:*}/src/Tolvane.exe" "$signed/${build#*:}/Tolvane.exe"
    done
}

# The installers and the zip, around the program (signed, if it is), and
# the installers signed in their turn.
pack() {
    local msi
    cmake --build "$work/win32" --target tolvane_installer tolvane_portable
    cmake --build "$work/win64" --target tolvane_installer
    msis=("$work/win32/packaging/Tolvane-${version}-x86.msi" "$work/win64/packaging/Tolvane-${version}-x64.msi")
    if [[ -n "$way" ]]; then
        local signed_msis=()
        for msi in "${msis[@]}"; do
            signed_msis+=("$signed/$(basename "$msi")")
            authenticode "$msi" "${signed_msis[-1]}"
        done
        msis=("${signed_msis[@]}")
    fi
    deb=tolvane_${version}_amd64.deb
    mkdir -p "$stage"
    install -m 644 "$work/deb/$deb" "${msis[@]}" "$work/win32/packaging/Tolvane-${version}-x86.zip" "$stage/"
}

# What each artefact is made of, from what this build used: the linker's
# map of each Windows program, the package's Depends, and the package
# database of this machine.
bills() {
    bom() {
        releasing sbom --version "$version" --artefact "$stage/$1" "${@:2}" >"$stage/$1.cdx.json"
    }
    bom "$deb" --name tolvane --deb
    bom "Tolvane-${version}-x86.zip" --name Tolvane --map "$work/win32/Tolvane.map" --own "$work"
    bom "Tolvane-${version}-x86.msi" --name Tolvane --map "$work/win32/Tolvane.map" --own "$work"
    bom "Tolvane-${version}-x64.msi" --name Tolvane --map "$work/win64/Tolvane.map" --own "$work"
}

# The apt repository: the package in a pool, its index and the Release
# that holds the index's checksums, dated by the commit so that the same
# commit gives the same bytes; and where apt finds it, with the one key
# that it takes for it.
apt_repository() {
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
    {
        echo "# Tolvane's apt repository: copy this file into /etc/apt/sources.list.d/"
        echo "Types: deb"
        echo "URIs: $apt_url"
        echo "Suites: stable"
        echo "Components: main"
        echo "Architectures: amd64"
        if [[ -n "$way" ]]; then
            echo "Signed-By:"
            # Field continuation lines: an empty line would end the stanza.
            gpg --batch --armor --export-options export-minimal --export -- "${key[TOLVANE_GPG_KEY]}" \
                | sed 's/^$/./; s/^/ /'
        else
            echo "# UNSIGNED release: no key to name in Signed-By, and apt refuses an unsigned repository"
        fi
    } >"$stage/tolvane.sources"
    if [[ -n "$way" ]] && ! grep -q '^ -----END PGP PUBLIC KEY BLOCK-----$' "$stage/tolvane.sources"; then
        fail "gpg gave no public key of ${fact[gpg_fingerprint]} (TOLVANE_GPG_KEY) for tolvane.sources; $out is left as it was"
    fi
}

# winget's manifests for both installers and Scoop's for the zip, with the
# installers' product codes and every file's hash; before the build record,
# which covers them.
manifests() {
    /usr/bin/python3 "$scripts/publish.py" manifests --dist "$stage" --version "$version" --url "$download_url"
}

# The record of the build (deb-buildinfo(5)): the files above by their
# checksums, and the packages that the release uses at their versions here,
# which a rebuild needs to give the same bytes (docs/RELEASING.md).
build_record() {
    local own
    mapfile -t own < <(bash "$scripts/install-deps.sh" --list release)
    (
        cd "$stage" || exit 1
        # The addresses are written into tolvane.sources, the manifests and the
        # page: a rebuild must give the same.
        releasing buildinfo --version "$version" --commit "$commit" \
            --epoch "$SOURCE_DATE_EPOCH" --environment LC_ALL="$LC_ALL" \
            --environment SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" --environment TOLVANE_APT_URL="$apt_url" \
            --environment TOLVANE_DOWNLOAD_URL="$download_url" --environment TZ="$TZ" --packages "${own[@]}" \
            --dist . -- *.deb *.msi *.zip *.cdx.json tolvane.sources tolvane.json "${published[@]}" \
            >"tolvane_${version}_amd64.buildinfo"
    )
}

# The download page lists every file but itself and SHA256SUMS(.asc), and
# the keys of a signed release as the checks before the build read them; so
# it comes after every other file, and SHA256SUMS after it.
download_page() {
    local keys=()
    [[ -n "$way" ]] && keys=(--certificate "$scratch/certificate.pem" --openpgp "${fact[gpg_fingerprint]}")
    /usr/bin/python3 "$scripts/publish.py" page --dist "$stage" --version "$version" --url "$download_url" "${keys[@]}"
}

checksums() {
    (cd "$stage" && sha256sum -- *.deb *.msi *.zip *.cdx.json *.buildinfo tolvane.sources tolvane.json \
        "${published[@]}" index.html > SHA256SUMS)
}

sign_checksums_and_repository() {
    local gpg_key=${key[TOLVANE_GPG_KEY]}
    gpg --batch --local-user "$gpg_key" --armor --detach-sign --output "$stage/SHA256SUMS.asc" "$stage/SHA256SUMS" \
        || fail "gpg could not sign SHA256SUMS (its messages are above); $out is left as it was"
    # SHA-512: apt on Debian 13 refuses signatures made with SHA-1.
    gpg --batch --local-user "$gpg_key" --digest-algo SHA512 --clearsign \
        --output "$repository/$suite/InRelease" "$repository/$suite/Release" \
        && gpg --batch --local-user "$gpg_key" --digest-algo SHA512 --armor --detach-sign \
            --output "$repository/$suite/Release.gpg" "$repository/$suite/Release" \
        || fail "gpg could not sign the apt repository's Release (its messages are above); $out is left as it was"
    chmod 644 "$stage/SHA256SUMS.asc" "$repository/$suite/InRelease" "$repository/$suite/Release.gpg"
}

# What was signed is read back as a user will: each signature with its
# time stamp and its one signer, against the roots trusted (TOLVANE_SIGN_TRUST,
# or the chain given and Debian's), the programs that were packed, the
# checksums and their signature.
check_signed() {
    if ! /usr/bin/python3 scripts/check-signed.py --signer "${fact[fingerprint]}" --openpgp "${fact[gpg_fingerprint]}" \
        --cafile "$scratch/trusted.pem" --program "x86=$signed/x86/Tolvane.exe" --program "x64=$signed/x64/Tolvane.exe" \
        "$stage" >"$scratch/check.log" 2>&1; then
        cat "$scratch/check.log" >&2
        fail "the signed release does not check out (above); $out is left as it was"
    fi
}

# dist/ is replaced only by a whole release.
publish() {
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
        if [[ -z "${TOLVANE_APT_URL:-}" ]]; then
            echo "release.sh: TOLVANE_APT_URL is not set either: tolvane.sources points apt at the placeholder $apt_url" >&2
        fi
    fi
    if [[ -n "$way" ]]; then
        echo "The apt repository in $out/apt, for $apt_url: InRelease and Release.gpg by OpenPGP key" \
             "${fact[gpg_fingerprint]}, whose public key tolvane.sources holds"
        echo "Signed release $version: Authenticode by ${fact[subject]}, certificate SHA-256 ${fact[fingerprint]}" \
             "(Windows thumbprint ${fact[thumbprint]}); SHA256SUMS.asc by OpenPGP key ${fact[gpg_fingerprint]}"
    else
        echo "UNSIGNED release $version: no signing key was given (see docs/RELEASING.md; --signed makes this an error);" \
             "its apt repository is unsigned too, and apt refuses it"
    fi
}

read_arguments "$@"
check_addresses
take_keys
check_tree
bash scripts/install-deps.sh release >/dev/null

commit=$(git rev-parse HEAD)
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022
# Always from nothing: a build left from an earlier commit would keep files
# whose times or contents follow that commit.
work="$PWD/build/release"
rm -rf "$work"
source=$work/source
signed=$work/signed
scratch=$work/signing
stage=$work/dist
mkdir -p "$source" "$scratch"

if [[ -n "$way" ]]; then
    check_keys
else
    echo "release.sh: no signing key is given: this release will be UNSIGNED (--signed makes that an error)" >&2
fi
build
[[ -n "$way" ]] && sign_programs
pack
bills
apt_repository
manifests
mapfile -t published < <(cd "$stage" && find winget -type f | LC_ALL=C sort)
build_record
download_page
checksums
if [[ -n "$way" ]]; then
    sign_checksums_and_repository
    check_signed
fi
publish
