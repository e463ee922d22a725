#!/bin/sh
# Plays the post-update program: records how the hand-over file reached it, then exits with
# QUARLO_HANDOVER_EXIT. Its one argument is "HANDOVER_FILE,LOGGING". Started as
# "--recover FOLDER" it appends the folder to QUARLO_HANDOVER_RECORD.recover and exits with
# QUARLO_RECOVER_EXIT (0: the folder's copy journal is gone, as after a recovery).
if [ "$1" = "--recover" ]; then
  echo "$2" >> "$QUARLO_HANDOVER_RECORD.recover"
  [ "${QUARLO_RECOVER_EXIT:-0}" = 0 ] && rm -f "$2/.postupdate-journal"
  exit "${QUARLO_RECOVER_EXIT:-0}"
fi
handover=${1%,*}
{
  stat -c '%a' "$(dirname "$handover")" "$handover"
  echo "$1"
  cat "$handover"
} > "$QUARLO_HANDOVER_RECORD"
exit "${QUARLO_HANDOVER_EXIT:-0}"
