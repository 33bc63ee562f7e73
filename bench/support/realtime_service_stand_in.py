#!/usr/bin/python3
# A stand-in for the desktop's realtime service (RealtimeKit) on a private bus, for the output benchmark on a
# machine without one: it answers the same properties and methods and does what the service does with them
# (SCHED_RR with SCHED_RESET_ON_FORK at the priority asked for, within its cap; a nice value for the high
# priority call), refusing realtime to a process whose RLIMIT_RTTIME is unset or above its limit. It needs
# the privilege to change another thread's scheduling (run as root). It trusts its caller's thread id.
# Usage: bench/support/realtime_service_stand_in.sh (starts the bus and this service, prints the address).
import os
import resource

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.RealtimeKit1"
MAX_PRIORITY = 20
MIN_NICE = -15
RTTIME_MAX = 200000


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/RealtimeKit1")
        self.bus = bus

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        values = {"MaxRealtimePriority": dbus.Int32(MAX_PRIORITY), "MinNiceLevel": dbus.Int32(MIN_NICE),
                  "RTTimeUSecMax": dbus.Int64(RTTIME_MAX)}
        if name not in values:
            raise dbus.exceptions.DBusException("unknown property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return values[name]

    def caller_pid(self, sender):
        return int(self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "GetConnectionUnixProcessID", "s", (sender,)))

    @dbus.service.method(NAME, in_signature="tu", out_signature="", sender_keyword="sender")
    def MakeThreadRealtime(self, thread, priority, sender=None):
        pid = self.caller_pid(sender)
        if not os.path.exists("/proc/%d/task/%d" % (pid, thread)):
            raise dbus.exceptions.DBusException("not the caller's thread", name="org.freedesktop.DBus.Error.AccessDenied")
        soft, hard = resource.prlimit(pid, resource.RLIMIT_RTTIME)
        if soft == resource.RLIM_INFINITY or hard == resource.RLIM_INFINITY or soft > RTTIME_MAX or hard > RTTIME_MAX:
            raise dbus.exceptions.DBusException("RLIMIT_RTTIME not set", name="org.freedesktop.DBus.Error.AccessDenied")
        if priority < 1 or priority > MAX_PRIORITY:
            raise dbus.exceptions.DBusException("priority", name="org.freedesktop.DBus.Error.InvalidArgs")
        os.sched_setscheduler(thread, os.SCHED_RR | os.SCHED_RESET_ON_FORK, os.sched_param(priority))
        print("realtime %d for thread %d of %d" % (priority, thread, pid), flush=True)

    @dbus.service.method(NAME, in_signature="ti", out_signature="", sender_keyword="sender")
    def MakeThreadHighPriority(self, thread, nice, sender=None):
        pid = self.caller_pid(sender)
        if not os.path.exists("/proc/%d/task/%d" % (pid, thread)) or nice < MIN_NICE:
            raise dbus.exceptions.DBusException("refused", name="org.freedesktop.DBus.Error.AccessDenied")
        os.setpriority(os.PRIO_PROCESS, thread, nice)
        print("nice %d for thread %d of %d" % (nice, thread, pid), flush=True)


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
name = dbus.service.BusName(NAME, bus)
service = Service(bus)
print("serving", flush=True)
GLib.MainLoop().run()
