#!/usr/bin/env python3
"""Clients that misbehave, for the printer application's intake tests.

  clients.py stall PORT PRINTER FILE FORMAT JOB-NAME
      Print-Job on ipp://localhost:PORT/ipp/print/PRINTER that sends its
      request and half of FILE, then nothing more; prints the IPP status of
      the answer ("closed" when the server closes without one) and how many
      seconds it waited for it.
  clients.py flood PORT PRINTER MIB JOB-NAME
      Print-Job of MIB MiB of a raw stream, sent as fast as the server takes
      it; prints the IPP status of the answer ("closed" when none came).
  clients.py idle PORT COUNT SECONDS
      COUNT connections that send nothing, held for SECONDS; prints how many
      of them the server closed, and how many of those it had closed within a
      second of the last one opening.
"""
import resource
import select
import socket
import struct
import sys
import time


def ipp_attr(tag, name, value):
    name = name.encode()
    value = value.encode() if isinstance(value, str) else value
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value


def print_job(port, printer, fmt, job_name):
    uri = "ipp://localhost:%d/ipp/print/%s" % (port, printer)
    body = struct.pack(">BBHI", 2, 0, 0x0002, 1)
    body += b"\x01"
    body += ipp_attr(0x47, "attributes-charset", "utf-8")
    body += ipp_attr(0x48, "attributes-natural-language", "en")
    body += ipp_attr(0x45, "printer-uri", uri)
    body += ipp_attr(0x42, "requesting-user-name", "test")
    body += ipp_attr(0x42, "job-name", job_name)
    body += ipp_attr(0x49, "document-format", fmt)
    body += b"\x03"
    return body


def stall(port, printer, path, fmt, job_name):
    with open(path, "rb") as f:
        document = f.read()
    request = print_job(port, printer, fmt, job_name)
    head = ("POST /ipp/print/%s HTTP/1.1\r\nHost: localhost:%d\r\n"
            "Content-Type: application/ipp\r\nContent-Length: %d\r\n\r\n"
            % (printer, port, len(request) + len(document))).encode()
    s = socket.create_connection(("localhost", port), timeout=5)
    s.sendall(head + request + document[: len(document) // 2])
    start = time.monotonic()
    s.settimeout(90)
    answer = b""
    try:
        while b"\r\n\r\n" not in answer or len(answer) < answer.find(b"\r\n\r\n") + 12:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    except socket.timeout:
        pass
    waited = time.monotonic() - start
    end = answer.find(b"\r\n\r\n")
    if end < 0 or len(answer) < end + 8:
        print("closed %.1f" % waited)
        return 0
    status = struct.unpack(">H", answer[end + 6 : end + 8])[0]
    print("0x%04x %.1f" % (status, waited))
    return 0


def ipp_status(answer):
    end = answer.find(b"\r\n\r\n")
    if end < 0 or len(answer) < end + 8:
        return "closed"
    return "0x%04x" % struct.unpack(">H", answer[end + 6 : end + 8])[0]


def flood(port, printer, mib, job_name):
    request = print_job(port, printer, "application/vnd.fc-inkjet", job_name)
    head = ("POST /ipp/print/%s HTTP/1.1\r\nHost: localhost:%d\r\n"
            "Content-Type: application/ipp\r\nContent-Length: %d\r\n\r\n"
            % (printer, port, len(request) + mib * 1048576)).encode()
    s = socket.create_connection(("localhost", port), timeout=30)
    block = b"\0" * 1048576
    answer = b""
    try:
        s.sendall(head + request)
        for _ in range(mib):
            s.sendall(block)
    except OSError:
        pass  # refused midway: the answer may still be there
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
            if ipp_status(answer) != "closed":
                break
    except OSError:
        pass
    print(ipp_status(answer))
    return 0


def idle(port, count, seconds):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 64)), hard))
    socks = []
    for _ in range(count):
        s = socket.create_connection(("localhost", port), timeout=5)
        s.setblocking(False)
        socks.append(s)
    all_open = time.monotonic()
    closed = {}
    deadline = time.monotonic() + seconds
    poller = select.poll()
    for s in socks:
        poller.register(s, select.POLLIN)
    while time.monotonic() < deadline and len(closed) < count:
        for fd, _ in poller.poll(100):
            poller.unregister(fd)
            closed[fd] = time.monotonic()
    quick = sum(1 for t in closed.values() if t - all_open < 1.0)
    print("%d %d" % (len(closed), quick))
    for s in socks:
        s.close()
    return 0


def main(argv):
    if len(argv) == 7 and argv[1] == "stall":
        return stall(int(argv[2]), argv[3], argv[4], argv[5], argv[6])
    if len(argv) == 6 and argv[1] == "flood":
        return flood(int(argv[2]), argv[3], int(argv[4]), argv[5])
    if len(argv) == 5 and argv[1] == "idle":
        return idle(int(argv[2]), int(argv[3]), float(argv[4]))
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
