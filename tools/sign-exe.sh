#!/usr/bin/env bash
# Signs the Windows executable with Authenticode (Debian's osslsigncode), SHA-256.
#
#   tools/sign-exe.sh IN.exe [OUT.exe]      OUT defaults to IN, replaced once signed
#
# Settings come from the environment, never from the work tree:
#   SMS_SIGN_PFX            the code-signing certificate with its key (PKCS#12, .pfx)
#   SMS_SIGN_PFX_PASSWORD   its password (unset or empty: none)
#   SMS_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server; optional, but without it the
#                           signature stops being valid when the certificate expires
#   SMS_SIGN_URL            the web address shown with the signature (optional)
# The password reaches osslsigncode through a pipe, never on a command line or on disk. Nothing is
# written to OUT unless signing succeeded.
set -euo pipefail

die() {
    printf '[sign-exe] error: %s\n' "$*" >&2
    exit 1
}

[[ $# -ge 1 && $# -le 2 ]] || die "usage: sign-exe.sh IN.exe [OUT.exe]"
in=$1
out=${2:-$1}
[[ -f $in ]] || die "$in not found"
command -v osslsigncode >/dev/null || die "osslsigncode not found (Debian package osslsigncode)"
[[ -n ${SMS_SIGN_PFX:-} ]] || die "SMS_SIGN_PFX is not set (the .pfx certificate to sign with)"
[[ -f $SMS_SIGN_PFX ]] || die "SMS_SIGN_PFX: $SMS_SIGN_PFX not found"

args=(sign -pkcs12 "$SMS_SIGN_PFX" -h sha256
    -n "SMS Olvan - Agente da chipeira")
[[ -n ${SMS_SIGN_URL:-} ]] && args+=(-i "$SMS_SIGN_URL")
[[ -n ${SMS_SIGN_TIMESTAMP_URL:-} ]] && args+=(-ts "$SMS_SIGN_TIMESTAMP_URL")

tmp=$(mktemp "$(dirname "$out")/.sign-exe.XXXXXX")
trap 'rm -f "$tmp"' EXIT
rm -f "$tmp" # osslsigncode refuses to overwrite
# A pipe given as a file (-readpass), no trailing line feed: Debian 12's osslsigncode reads
# no password from standard input.
if ! log=$(osslsigncode "${args[@]}" -readpass <(printf '%s' "${SMS_SIGN_PFX_PASSWORD:-}") \
    -in "$in" -out "$tmp" 2>&1); then
    die "osslsigncode failed: $log"
fi
[[ -s $tmp ]] || die "osslsigncode wrote nothing: $log"
mv -f "$tmp" "$out"
trap - EXIT
printf '[sign-exe] signed %s%s\n' "$out" "${SMS_SIGN_TIMESTAMP_URL:+ (time-stamped)}" >&2
