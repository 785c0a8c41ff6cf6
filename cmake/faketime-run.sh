#!/bin/sh
# usage: faketime-run.sh FAKETIME_PROGRAM ARGUMENTS...
# Runs libfaketime's `faketime` program with the arguments, in this process.
# `faketime` keeps the clock its processes share in a semaphore and a shared
# memory object named after its own process id and removes them when it
# ends; one that was killed (a test's time-out, Ctrl-C) leaves them behind,
# and a later `faketime` given the same id refuses to start. exec keeps this
# script's id, so whatever carries that id now belongs to no live run.
rm -f "/dev/shm/sem.faketime_sem_$$" "/dev/shm/faketime_shm_$$"
program="$1"
shift
exec "$program" "$@"
