#!/usr/bin/env bash
# Serial devices for trying hexframe without hardware, made of pseudo-terminals (socat):
#
#   scripts/loopback.sh /tmp/hexframe-loopback     # a loopback port: every byte comes back
#   HEXFRAME_COM1=/tmp/hexframe-loopback hexframe
#
#   scripts/loopback.sh --pair /tmp/dev /tmp/host  # two ports wired to each other
#   hexframe-cli respond /tmp/dev --rules rules.txt &
#   hexframe-cli send /tmp/host --count 10 --interval 100 --expect-reply
#
# Each runs until killed. In the pair, what one end is sent the other end reads, so
# `hexframe-cli respond` on one end is the device for the window or `hexframe-cli send` on
# the other. Either end may be closed and opened again while the pair runs.
set -euo pipefail
if [ "${1:-}" = "--pair" ]; then
  [ $# -eq 3 ] || { echo "usage: $0 --pair PATH PATH" >&2; exit 2; }
  # ignoreeof: an end that its program closes is read again once it is reopened, rather than
  # ending the pair.
  exec socat -d "PTY,link=$2,rawer,echo=0,ignoreeof" "PTY,link=$3,rawer,echo=0,ignoreeof"
fi
link=${1:-${XDG_RUNTIME_DIR:-/tmp}/hexframe-loopback}
exec socat -d "PTY,link=$link,rawer,echo=0" "PIPE"
