#!/bin/sh
# Starts a private bus and the realtime service's stand-in on it; prints the line to export for the
# benchmark (DBUS_SYSTEM_BUS_ADDRESS=...). Stop them with the two process ids it prints.
set -e
dir=${1:-/tmp/zantoro-bench-bus}
mkdir -p "$dir"
cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
bus_pid=$(dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/socket"
/usr/bin/python3 "$(dirname "$0")/realtime_service_stand_in.py" > "$dir/service.log" 2>&1 &
echo "bus $bus_pid service $!"
echo "export DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS"
