#!/bin/sh
# Runs a command (the window tests) on a private Xvfb display through Qt's xcb platform, as on a
# desktop; without xvfb-run it exits 77, which the test's SKIP_RETURN_CODE reports as skipped.
# Under the sanitizers, LeakSanitizer passes over what libdbus leaves (see dbus_leaks.supp).
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run is not installed (package xvfb): not run on a real X server"
    exit 77
fi
here=$(dirname "$0")
LSAN_OPTIONS="suppressions=$here/dbus_leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
QT_QPA_PLATFORM=xcb exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "$@"
