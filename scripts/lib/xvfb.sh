# SPDX-License-Identifier: MIT
# A private X server for the scripts that show a window: sourced, never run.
#
#   source "$here/scripts/lib/xvfb.sh"
#   trap 'xvfb_stop' EXIT       # or call xvfb_stop from the script's own exit trap
#   xvfb_start "$work"          # DISPLAY now names the new server
#
# xvfb_start DIR [WIDTHxHEIGHT] starts Xvfb on a display number of its own choosing
# (-displayfd, so that it never collides with another server), with a screen of 1280x1024
# unless a size is given, waits until the server gives that number, and exports DISPLAY. The
# server's log goes to DIR/xvfb.log. Its pid is left in xvfb_pid, for xvfb_stop, which the
# caller's exit trap runs. On failure it says why on standard error and returns 1.

xvfb_pid=
xvfb_deadline_s=30

xvfb_start() {
    local dir=$1 screen=${2:-1280x1024} number=
    : >"$dir/xvfb.display"
    Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset \
        3>"$dir/xvfb.display" >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local deadline=$((SECONDS + xvfb_deadline_s))
    # The number counts once its line is complete.
    until IFS= read -r number <"$dir/xvfb.display" && [[ -n $number ]]; do
        if ! kill -0 "$xvfb_pid" 2>/dev/null; then
            echo "Xvfb exited before it gave a display number:" >&2
            tail -n 20 "$dir/xvfb.log" >&2
            xvfb_pid=
            return 1
        fi
        if ((SECONDS >= deadline)); then
            echo "Xvfb gave no display number within $xvfb_deadline_s s" >&2
            return 1
        fi
        sleep 0.05
    done
    export DISPLAY=:$number
}

xvfb_stop() {
    [[ -n $xvfb_pid ]] || return 0
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
}
