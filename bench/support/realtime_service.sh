#!/bin/sh
# The desktop's realtime service for the output benchmark on a machine without a system bus (a container):
# starts a private bus with the system bus's own configuration and policies (only the socket and pid file
# moved into DIR), the authorization daemon (polkitd) and RealtimeKit's own daemon on it. Needs root and
# Debian's `rtkit` and `polkitd` (benchmark only).
#   bench/support/realtime_service.sh start DIR [USER]   prints the line to export for the benchmark
#   bench/support/realtime_service.sh stop DIR
# RealtimeKit asks polkit for each request, and polkit allows its actions only to a user in the active local
# session (allow_active), which a container does not track; with USER, a rule in /etc/polkit-1/rules.d lets
# that user's requests through as a desktop session's would (every other check of the daemon still applies:
# RLIMIT_RTTIME, its priority and nice caps, its per-user and burst limits, its watchdog). `stop` removes the
# rule. Root's requests are granted without a rule, so run the benchmark as an ordinary user to see the checks
# a desktop user's studio meets.
set -e
command=${1:?start or stop}
dir=${2:?a directory for the bus}
rule=/etc/polkit-1/rules.d/49-zantoro-bench-realtime.rules

case "$command" in
start)
    daemon=/usr/libexec/rtkit-daemon
    polkitd=/usr/lib/polkit-1/polkitd
    [ -x "$daemon" ] || { echo "no $daemon: apt-get install rtkit" >&2; exit 1; }
    [ -x "$polkitd" ] || { echo "no $polkitd: apt-get install polkitd" >&2; exit 1; }
    mkdir -p "$dir"
    chmod 755 "$dir"
    # The system bus's configuration as it stands, listening in DIR; no service activation, so nothing
    # starts behind the benchmark's back (the daemons are started here).
    sed -e "s#<listen>[^<]*</listen>#<listen>unix:path=$dir/system_bus_socket</listen>#" \
        -e "s#<pidfile>[^<]*</pidfile>#<pidfile>$dir/bus.pid</pidfile>#" \
        -e 's#<fork/>##' -e 's#<syslog/>##' -e 's#<standard_system_servicedirs/>##' \
        -e 's#<servicehelper>[^<]*</servicehelper>##' \
        -e 's#<includedir>system.d</includedir>#<includedir>/usr/share/dbus-1/system.d</includedir>#' \
        /usr/share/dbus-1/system.conf > "$dir/bus.conf"
    dbus-daemon --config-file="$dir/bus.conf" --fork >/dev/null
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
    if [ -n "$3" ]; then
        id "$3" >/dev/null
        cat > "$rule" <<RULE
// Written by the benchmark's realtime_service.sh: $3 stands for the desktop's active session user.
polkit.addRule(function(action, subject) {
    if ((action.id == "org.freedesktop.RealtimeKit1.acquire-real-time" ||
         action.id == "org.freedesktop.RealtimeKit1.acquire-high-priority") && subject.user == "$3")
        return polkit.Result.YES;
});
RULE
        chmod 644 "$rule"
    fi
    setsid "$polkitd" --no-debug > "$dir/polkitd.log" 2>&1 < /dev/null &
    echo $! > "$dir/polkitd.pid"
    # The daemon limits its own file size to 0: its log goes through a pipe, not straight into a file.
    setsid sh -c "exec $daemon --stderr 2>&1 < /dev/null | cat > '$dir/rtkit.log'" &
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        sleep 0.5
        if dbus-send --system --print-reply --dest=org.freedesktop.RealtimeKit1 /org/freedesktop/RealtimeKit1 \
            org.freedesktop.DBus.Properties.Get string:org.freedesktop.RealtimeKit1 \
            string:MaxRealtimePriority >/dev/null 2>&1; then
            echo "export DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS"
            exit 0
        fi
    done
    echo "the realtime service did not answer; see $dir/rtkit.log" >&2
    exit 1
    ;;
stop)
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
    # The daemon's own way out (root may call Exit), then the authorization daemon and the bus by pid.
    dbus-send --system --print-reply --dest=org.freedesktop.RealtimeKit1 /org/freedesktop/RealtimeKit1 \
        org.freedesktop.RealtimeKit1.Exit >/dev/null 2>&1 || true
    [ -f "$dir/polkitd.pid" ] && kill "$(cat "$dir/polkitd.pid")" 2>/dev/null || true
    [ -f "$dir/bus.pid" ] && kill "$(cat "$dir/bus.pid")" 2>/dev/null || true
    rm -f "$rule" "$dir/polkitd.pid" "$dir/bus.pid" "$dir/system_bus_socket"
    ;;
*)
    echo "usage: $0 start DIR [USER] | stop DIR" >&2
    exit 2
    ;;
esac
