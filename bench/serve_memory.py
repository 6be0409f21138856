#!/usr/bin/python3
"""Peak memory of movrel-cli --serve under what one client may send: each
case on a server of its own, its peak resident size (VmHWM) read when the
case is over. The cases: 300 MB without a line end, a 300 MB body after a
request answered 405, a 300 MB body on a GET, 300 MB of header lines, a
no-cors POST of 300 MB from a page of another origin in headless Chromium,
16 slow readers of a 60 MB page, 200 overlapping byte ranges of a 10 MB page
and of a 10 MB file, and 300 connections that send a byte every 2 s (while
a GET must still be answered).
Usage: bench/serve_memory.py MOVREL_CLI   (examples/movreld.txt as templates)"""

import os
import shutil
import socket
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from served import Served  # noqa: E402

MB = 1024 * 1024
LOAD = 300 * MB
GOAL_MB = 64


def peak_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=10)


def pour(port, head, filler, total=LOAD):
    """Sends `head`, then `filler` over and over up to `total` bytes, until the server stops taking it."""
    sock = connect(port)
    sock.settimeout(3)
    block = filler * (256 * 1024 // len(filler))
    sent = 0
    try:
        sock.sendall(head)
        while sent < total:
            sock.sendall(block)
            sent += len(block)
    except OSError:
        pass
    finally:
        sock.close()
    return sent


def host(port):
    return b"Host: 127.0.0.1:%d\r\n" % port


def case_no_line_end(port):
    pour(port, b"GET /", b"a")


def case_body_after_405(port):
    pour(port, b"POST / HTTP/1.1\r\n" + host(port) + b"Content-Length: %d\r\n\r\n" % LOAD, b"x")


def case_body_on_get(port):
    pour(port, b"GET / HTTP/1.1\r\n" + host(port) + b"Content-Length: %d\r\n\r\n" % LOAD, b"x")


def case_header_lines(port):
    pour(port, b"GET / HTTP/1.1\r\n" + host(port), b"X-Header: a value\r\n")


def case_no_cors_post(port):
    from browser_page import BrowserPage, find_browser

    browser = find_browser()
    if browser is None:
        return "skipped: chromium is not installed"
    profile = tempfile.mkdtemp(prefix="movrel-memory-profile-")
    os.mkdir(os.path.join(profile, "profile"))
    page = BrowserPage(browser, os.path.join(profile, "profile"))
    try:
        page.call("Page.navigate", url="data:text/html,<p>a page of another site</p>")
        page.wait_until("document.readyState === 'complete'", 30)
        page.evaluate(
            "window.done = false; fetch('http://127.0.0.1:%d/', {method: 'POST', mode: 'no-cors', "
            "body: new Uint8Array(%d)}).then(() => window.done = 'answered', e => window.done = 'refused')"
            % (port, LOAD))
        outcome = page.wait_until("window.done", 60)
    finally:
        page.close()
        shutil.rmtree(profile, ignore_errors=True)
    return "the fetch was %s" % (outcome or "never ended")


def slow_reader(port, target, seconds):
    sock = connect(port)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * 1024)
    sock.sendall(b"GET " + target + b" HTTP/1.1\r\n" + host(port) + b"Connection: close\r\n\r\n")
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            if not sock.recv(16 * 1024):
                break
            time.sleep(0.05)
    except OSError:
        pass
    sock.close()


def case_slow_readers(port):
    readers = [threading.Thread(target=slow_reader, args=(port, b"/big.htm", 8)) for _ in range(16)]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()


def ranges(port, target):
    request = (b"GET " + target + b" HTTP/1.1\r\n" + host(port) + b"Range: bytes=" +
               b",".join(b"%d-" % (i * 1000) for i in range(200)) + b"\r\nConnection: close\r\n\r\n")
    sock = connect(port)
    sock.sendall(request)
    got = 0
    try:
        while True:
            block = sock.recv(1 << 20)
            if not block:
                break
            got += len(block)
    except OSError:
        pass
    sock.close()
    return got


def case_ranges_of_a_page(port):
    return "%.1f MB sent" % (ranges(port, b"/ten.htm") / MB)


def case_ranges_of_a_file(port):
    return "%.1f MB sent" % (ranges(port, b"/ten.bin") / MB)


def case_trickling(port):
    socks = []
    for _ in range(300):
        sock = connect(port)
        sock.sendall(b"GET / HTTP/1.1\r\nX-Slow: ")
        socks.append(sock)
    answered = None
    end = time.monotonic() + 12
    while time.monotonic() < end:
        for sock in socks:
            try:
                sock.send(b"x")
            except OSError:
                pass
        if answered is None:
            begun = time.monotonic()
            probe = connect(port)
            try:
                probe.sendall(b"GET / HTTP/1.1\r\n" + host(port) + b"Connection: close\r\n\r\n")
                first = probe.recv(64)
            except OSError:
                first = b""
            probe.close()
            answered = (time.monotonic() - begun) * 1000 if first.startswith(b"HTTP/1.1 200") else -1
        time.sleep(2)
    for sock in socks:
        sock.close()
    return "a GET beside them answered in %.0f ms" % answered if answered >= 0 else "a GET beside them refused"


CASES = [
    ("300 MB without a line end", case_no_line_end),
    ("300 MB body after 405", case_body_after_405),
    ("300 MB body on a GET", case_body_on_get),
    ("300 MB of header lines", case_header_lines),
    ("no-cors POST of 300 MB from a page", case_no_cors_post),
    ("16 slow readers of a 60 MB page", case_slow_readers),
    ("200 ranges of a 10 MB page", case_ranges_of_a_page),
    ("200 ranges of a 10 MB file", case_ranges_of_a_file),
    ("300 connections, a byte every 2 s", case_trickling),
]


def main():
    cli = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="movrel-memory-")
    worst = 0.0
    try:
        shutil.copy(os.path.join(here, "..", "examples", "movreld.txt"), os.path.join(work, "movreld.txt"))
        os.mkdir(os.path.join(work, "out"))
        with open(os.path.join(work, "note.txt"), "w") as f:
            f.write("$title A note\nA few words.\n")
        line = b"<p>A paragraph of a large page, which the server never holds whole.</p>\n"
        for name, size in (("big.htm", 60 * MB), ("ten.htm", 10 * MB), ("ten.bin", 10 * MB)):
            with open(os.path.join(work, "out", name), "wb") as f:
                f.write(b"<html><body>\n" + line * (size // len(line)) + b"</body></html>\n")
        for name, run in CASES:
            served = Served(cli, ["-q", "-o", "out", "note.txt"], work)
            try:
                time.sleep(0.3)  # the first batch done
                before = peak_mb(served.process.pid)
                note = run(served.port)
                time.sleep(0.3)
                after = peak_mb(served.process.pid)
            finally:
                served.end()
            worst = max(worst, after)
            print("%-36s peak %5.1f MB (%.1f MB at the start)%s" % (name, after, before, "; " + note if note else ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("peak memory of the server, worst case: %.1f MB (goal: under %d MB)" % (worst, GOAL_MB))


if __name__ == "__main__":
    main()
