#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (osslsigncode), SHA-256:
#   scripts/authenticode-sign.sh DESCRIPTION FILE...
# DESCRIPTION is the program name Windows shows with the publisher (e.g. when it asks for
# administrator rights). The certificate and its unencrypted private key are PEM files named by
# TOLVEX_SIGN_CERT and TOLVEX_SIGN_KEY (the certificate file may hold the chain after it). With
# TOLVEX_SIGN_TIMESTAMP_URL the signature is also countersigned by that RFC 3161 time-stamping
# server (this needs the network), so that it stays valid after the certificate has expired.
# scripts/package.sh calls it through the packaging (cmake/SignWindowsPrograms.cmake and the
# installer's !finalize); a failure fails the package.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 DESCRIPTION FILE..." >&2
    exit 2
fi
description=$1
shift
: "${TOLVEX_SIGN_CERT:?names no certificate}" "${TOLVEX_SIGN_KEY:?names no key}"
options=(-certs "$TOLVEX_SIGN_CERT" -key "$TOLVEX_SIGN_KEY" -h sha256 -n "$description")
[ -z "${TOLVEX_SIGN_TIMESTAMP_URL:-}" ] || options+=(-ts "$TOLVEX_SIGN_TIMESTAMP_URL")
for file in "$@"; do
    # osslsigncode writes a new file; it replaces the program only once it is complete.
    if ! log=$(osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" 2>&1); then
        rm -f "$file.signed"
        echo "authenticode-sign: cannot sign $file:" >&2
        echo "$log" >&2
        exit 1
    fi
    mv -f "$file.signed" "$file"
    echo "authenticode-sign: signed $file"
done
