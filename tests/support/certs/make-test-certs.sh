#!/usr/bin/env bash
# Makes the TLS fixtures of the tests, once; the results are committed beside this script.
# Every certificate is valid from 2020-01-01 to 2056-01-01, except expired.pem
# (January 2020). Usage: tests/support/certs/make-test-certs.sh (rewrites its own folder).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/new"
: >"$work/index.txt"
echo 1000 >"$work/serial"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $work/index.txt
new_certs_dir = $work/new
serial = $work/serial
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = CA:FALSE
CNF

# cert <name> <subject> <subjectAltName|-> <extensions> <start> <end> [selfsign]
cert() {
    local name=$1 subject=$2 san=$3 ext=$4 start=$5 end=$6 mode=${7:-}
    openssl genrsa -traditional -out "$name.key" 2048 2>/dev/null
    local addext=()
    [ "$san" != - ] && addext=(-addext "subjectAltName=$san")
    openssl req -new -key "$name.key" -out "$work/$name.csr" -subj "$subject" "${addext[@]}"
    local signer=(-cert root-ca.pem -keyfile root-ca.key)
    [ "$mode" = selfsign ] && signer=(-selfsign -keyfile "$name.key")
    openssl ca -batch -notext -config "$work/ca.cnf" "${signer[@]}" -extensions "$ext" \
        -startdate "$start" -enddate "$end" -in "$work/$name.csr" -out "$name.pem" 2>/dev/null
}

valid=(20200101000000Z 20560101000000Z)
cert root-ca "/CN=CorVane Test Root CA" - root "${valid[@]}" selfsign
cert leaf "/CN=127.0.0.1" "IP:127.0.0.1,IP:::1,DNS:localhost" leaf "${valid[@]}"
cat leaf.pem root-ca.pem >leaf-chain.pem
cert mismatch "/CN=mismatch.invalid" "DNS:mismatch.invalid" leaf "${valid[@]}"
cert device "/CN=CorVane test device" - leaf "${valid[@]}"
cert selfsigned "/CN=127.0.0.1" "IP:127.0.0.1" leaf "${valid[@]}" selfsign
cert expired "/CN=127.0.0.1" "IP:127.0.0.1" leaf 20200101000000Z 20200201000000Z
