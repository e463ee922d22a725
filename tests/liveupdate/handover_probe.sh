#!/bin/sh
# Plays the post-update program: records how the hand-over file reached it, then exits with
# QUARLO_HANDOVER_EXIT. Its one argument is "HANDOVER_FILE,LOGGING".
handover=${1%,*}
{
  stat -c '%a' "$(dirname "$handover")" "$handover"
  echo "$1"
  cat "$handover"
} > "$QUARLO_HANDOVER_RECORD"
exit "${QUARLO_HANDOVER_EXIT:-0}"
