#!/bin/sh
# Runs the program WebKitWebDriver was told to start as a child of this script and writes how it
# ended, which the driver, its parent, never says: the exit status, or 128 + the number of the
# signal that ended it. The program keeps its own path as its first argument.
program=$VORNHUB_WRAPPED_PROGRAM
status_file=$VORNHUB_EXIT_FILE
unset VORNHUB_WRAPPED_PROGRAM VORNHUB_EXIT_FILE
"$program" "$@"
echo $? >"$status_file.part" && mv "$status_file.part" "$status_file"
