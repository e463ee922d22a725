#!/bin/sh
# Stands between the updater and the real post-update program beside it: marks that the copy
# has begun (the file QUARLO_COPY_STARTED), holds it until the file QUARLO_COPY_RELEASE exists
# (30 s at most), then runs the program with the same arguments.
touch "$QUARLO_COPY_STARTED"
i=0
while [ ! -e "$QUARLO_COPY_RELEASE" ] && [ "$i" -lt 600 ]; do
  sleep 0.05
  i=$((i + 1))
done
exec "$(dirname "$0")/quarlo_postupdate" "$@"
