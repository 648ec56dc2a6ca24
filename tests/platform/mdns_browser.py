#!/usr/bin/python3
"""Watches one DNS-SD service type from the machine it runs on, like a phone looking for
Tessaril, and prints what it sees as one JSON object per line:

  {"event": "ready"}
  {"event": "Added"|"Updated", "name": ..., "port": ..., "server": ..., "txt": [...],
   "addresses": [...]}
  {"event": "Removed", "name": ...}
  {"event": "claimed", "host": ...}

"txt" holds the raw TXT entries, decoded from UTF-8 with U+FFFD for broken bytes, so a cut
inside a character shows. With --occupy NAME it first announces an instance of that name
itself, so that the name is taken on the network.

A line "claim-host HOST" on standard input makes it announce a service of its own on HOST
(such as vm.local.), so that the host name is taken by this machine too.

Ends when its standard input closes, and after --lifetime seconds at the latest.
"""

import argparse
import json
import socket
import sys
import threading

from zeroconf import ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf

output_lock = threading.Lock()


def emit(event):
    with output_lock:
        print(json.dumps(event), flush=True)


def txt_entries(raw):
    entries = []
    i = 0
    while i < len(raw):
        length = raw[i]
        entries.append(raw[i + 1:i + 1 + length].decode("utf-8", "replace"))
        i += 1 + length
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("type", help="such as _tessaril._tcp.local.")
    parser.add_argument("--occupy", metavar="NAME")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()

    zeroconf = Zeroconf()
    if args.occupy:
        zeroconf.register_service(ServiceInfo(
            args.type, args.occupy + "." + args.type, port=9,
            properties={"occupied": "yes"},
            addresses=[socket.inet_aton(args.address)], server="occupier.local."))

    def on_change(zeroconf, service_type, name, state_change):
        event = {"event": state_change.name, "name": name}
        if state_change is not ServiceStateChange.Removed:
            info = zeroconf.get_service_info(service_type, name, timeout=3000)
            if info is not None:
                event["port"] = info.port
                event["server"] = info.server
                event["txt"] = txt_entries(info.text or b"")
                event["addresses"] = info.parsed_addresses()
        emit(event)

    browser = ServiceBrowser(zeroconf, args.type, handlers=[on_change])
    emit({"event": "ready"})

    stdin_closed = threading.Event()

    def follow_stdin():
        for line in sys.stdin:
            command = line.split()
            if len(command) == 2 and command[0] == "claim-host":
                zeroconf.register_service(ServiceInfo(
                    "_claim._tcp.local.", "claim._claim._tcp.local.", port=9,
                    addresses=[socket.inet_aton(args.address)], server=command[1]),
                    cooperating_responders=True)
                emit({"event": "claimed", "host": command[1]})
        stdin_closed.set()

    threading.Thread(target=follow_stdin, daemon=True).start()
    stdin_closed.wait(args.lifetime)
    browser.cancel()
    zeroconf.close()


if __name__ == "__main__":
    main()
