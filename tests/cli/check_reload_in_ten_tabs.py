#!/usr/bin/python3
"""Ten documents served by movrel-cli --serve, each open in its own tab of
one headless Chromium: every tab loads, and every tab reloads after its
source is saved, though a browser keeps at most six connections to one
server. Skipped (77) without Chromium or python3-websocket.
Usage: check_reload_in_ten_tabs.py MOVREL_CLI TEMPLATE_FILE"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

try:
    from browser_page import BrowserPage, find_browser
except ImportError as missing:
    print("SKIP: %s (scripts/install-deps.sh installs python3-websocket)" % missing)
    sys.exit(77)
from served import Served

TABS = 10
TIMEOUT = 30.0  # generous: a slow machine must not fail, only a tab that never follows


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def shows(text):
    return "document.body && document.body.innerText.includes(%r)" % text


def main():
    cli, templates = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    browser = find_browser()
    if browser is None:
        print("SKIP: chromium is not installed (scripts/install-deps.sh installs it)")
        return 77
    work = tempfile.mkdtemp(prefix="movrel-tabs-")
    try:
        shutil.copy(templates, os.path.join(work, "movreld.txt"))
        os.mkdir(os.path.join(work, "out"))
        os.mkdir(os.path.join(work, "profile"))
        names = ["note%d.txt" % i for i in range(TABS)]
        for i, name in enumerate(names):
            write(os.path.join(work, name), "$title Note %d\nFirst words of note %d.\n" % (i, i))
        served = Served(cli, ["-o", "out"] + names, work)
        page = BrowserPage(browser, os.path.join(work, "profile"))
        tabs = []
        try:
            tabs = [page.open_tab(served.url("/note%d.htm" % i)) for i in range(TABS)]
            return check(work, tabs)
        finally:
            for tab in tabs:
                tab.close()
            page.close()
            served.end()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check(work, tabs):
    for i, tab in enumerate(tabs):
        if not tab.wait_until(shows("First words of note %d." % i), TIMEOUT):
            fail("tab %d of %d never loaded its document" % (i + 1, len(tabs)))
        tab.evaluate("window.notReloaded = true")
    for i in range(len(tabs)):
        write(os.path.join(work, "note%d.txt" % i), "$title Note %d\nNote %d after a save.\n" % (i, i))
    for i, tab in enumerate(tabs):
        if not tab.wait_until(shows("Note %d after a save." % i), TIMEOUT):
            fail("tab %d of %d did not reload after its source was saved" % (i + 1, len(tabs)))
        if tab.evaluate("window.notReloaded === true"):
            fail("tab %d shows the new text without a reload" % (i + 1))
    print("PASS: all %d tabs loaded and followed their sources" % len(tabs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
