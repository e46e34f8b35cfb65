#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A serial-over-LAN gateway for the interoperability test, built from
pyserial's own RFC 2217 server side (serial.rfc2217.PortManager).

Its serial side is the pyserial URL given as the first argument, here
socket://host:port: the meter simulator's raw line. It listens on a free
loopback port, prints that port on the first line, serves one master until
it closes the connection, and prints every change of the line settings the
master makes as "line <baud> <bytesize><parity><stopbits>", so that the
test sees what reached the gateway.
"""
import socket
import sys
import threading

import serial
import serial.rfc2217


def main():
    line = serial.serial_for_url(sys.argv[1], timeout=0.02)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    lock = threading.Lock()

    class Network:
        def write(self, data):
            with lock:
                connection.sendall(data)

    manager = serial.rfc2217.PortManager(line, Network())

    def settings():
        return "line {} {}{}{}".format(line.baudrate, line.bytesize, line.parity, line.stopbits)

    def to_master():
        while True:
            data = line.read(max(1, line.in_waiting))
            if data:
                Network().write(b"".join(manager.escape(data)))

    threading.Thread(target=to_master, daemon=True).start()
    shown = settings()
    while True:
        received = connection.recv(4096)
        if not received:
            break
        data = b"".join(manager.filter(received))
        if data:
            line.write(data)
        if settings() != shown:
            shown = settings()
            print(shown, flush=True)


if __name__ == "__main__":
    main()
