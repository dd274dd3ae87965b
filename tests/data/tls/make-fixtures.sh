#!/usr/bin/env bash
# Makes the certificates the TLS tests cannot make at test time: OpenSSL's
# "x509 -req" takes no start date, so a certificate whose validity lies
# wholly in the past or in the future is signed here once with "openssl ca".
# The CA is valid for 100 years; expired.pem expired in 2001 and stays so,
# notyet.pem becomes valid in 2120. Run it in this folder to make them anew.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
touch "$work/index.txt"
echo 1000 > "$work/serial"
cat > "$work/ca.cnf" <<CNF
[ ca ]
default_ca = fixture
[ fixture ]
database = $work/index.txt
serial = $work/serial
new_certs_dir = $work
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[ anything ]
commonName = supplied
organizationName = optional
CNF
openssl req -x509 -newkey rsa:2048 -nodes -days 36500 -subj "/CN=Rurozi Test Fixture CA/O=Rurozi Tests" \
    -keyout "$work/ca.key" -out ca.pem 2>/dev/null
sign() { # name startdate enddate
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1/O=Rurozi Tests" \
        -addext "subjectAltName=IP:127.0.0.1" -keyout "$1.key" -out "$work/$1.csr" 2>/dev/null
    openssl ca -batch -config "$work/ca.cnf" -cert ca.pem -keyfile "$work/ca.key" \
        -startdate "$2" -enddate "$3" -in "$work/$1.csr" -out "$1.pem" -notext 2>/dev/null
}
sign expired 20000101000000Z 20010101000000Z
sign notyet 21200101000000Z 21300101000000Z
