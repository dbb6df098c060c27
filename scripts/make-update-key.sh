#!/usr/bin/env bash
# Makes an Ed25519 key pair for signing update packages:
#   DIR/update-signing.pem   the private key (PEM), for tovrika-server --update-key
#   DIR/update-signing.pub   the public key: base64 of its 32 raw bytes, the form the program
#                            is built with (cmake -DTOVRIKA_UPDATE_PUBLIC_KEY=...)
# Usage: scripts/make-update-key.sh DIR
set -euo pipefail

dir=${1:?usage: make-update-key.sh DIR}
mkdir -p "$dir"
umask 077
openssl genpkey -algorithm ed25519 -out "$dir/update-signing.pem"
# The DER form of an Ed25519 public key ends with its 32 raw bytes.
openssl pkey -in "$dir/update-signing.pem" -pubout -outform DER | tail -c 32 | base64 > "$dir/update-signing.pub"
chmod 644 "$dir/update-signing.pub"
echo "$dir/update-signing.pem"
echo "$dir/update-signing.pub"
