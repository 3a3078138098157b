#!/usr/bin/env bash
# Makes throw-away TLS identities for the tests' https servers, in the folder given (which must
# exist): for each of two certificate authorities, "test" (the one tests trust) and "other"
# (one nobody trusts), <name>-ca.pem and a server certificate <name>-server.pem with its key
# <name>-server.key. The server certificates name 127.0.0.1 and the private test addresses
# 192.168.77.1-9. Run at test time by tests/support/TestCertificates.cpp; no key is ever kept.
#
#   tests/support/make-test-ca.sh <folder>
set -euo pipefail

folder=$1
cd "$folder"
umask 077

names="IP:127.0.0.1"
for i in 1 2 3 4 5 6 7 8 9; do
  names="$names,IP:192.168.77.$i"
done

for name in test other; do
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$name-ca.key" -out "$name-ca.pem" -days 2 -subj "/CN=Veltrane $name CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$name-server.key" -out "$name-server.csr" -subj "/CN=Veltrane $name server" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=$names" >"$name-server.ext"
  openssl x509 -req -in "$name-server.csr" -CA "$name-ca.pem" -CAkey "$name-ca.key" -CAcreateserial \
    -out "$name-server.pem" -days 2 -extfile "$name-server.ext" 2>/dev/null
  rm -f "$name-ca.key" "$name-server.csr" "$name-server.ext" "$name-ca.srl"
done
