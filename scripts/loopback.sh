#!/usr/bin/env bash
# A loopback serial device for trying hexframe without hardware: a pseudo-terminal whose
# other end echoes every byte straight back.
#
#   scripts/loopback.sh /tmp/hexframe-loopback      # runs until killed
#   HEXFRAME_COM1=/tmp/hexframe-loopback hexframe
#
# socat makes the pty and links it at the given path; its other end is a raw echo.
set -euo pipefail
link=${1:-${XDG_RUNTIME_DIR:-/tmp}/hexframe-loopback}
exec socat -d "PTY,link=$link,rawer,echo=0" "PIPE"
