#!/usr/bin/env bash
# Installs what the benchmarks need. Dovecot's POP3 and IMAP servers, their
# reference peers, are the tests' peers too now: scripts/bootstrap.sh
# installs them, with their system service kept from starting.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
