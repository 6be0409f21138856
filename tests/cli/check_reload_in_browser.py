#!/usr/bin/python3
"""A document served by movrel-cli --serve, open in headless Chromium, follows
its source: after an edit the page's DOM shows the new text, though nobody
reloaded the page but its own script; a part that an edit took away sends
its page to the list. Skipped (77) without Chromium or python3-websocket.
Usage: check_reload_in_browser.py MOVREL_CLI TEMPLATE_FILE"""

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

TIMEOUT = 30.0  # generous: a slow machine must not fail, only a page that never follows


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def main():
    cli, templates = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    browser = find_browser()
    if browser is None:
        print("SKIP: chromium is not installed (scripts/install-deps.sh installs it)")
        return 77
    work = tempfile.mkdtemp(prefix="movrel-browser-")
    try:
        shutil.copy(templates, os.path.join(work, "movreld.txt"))
        os.mkdir(os.path.join(work, "out"))
        os.mkdir(os.path.join(work, "profile"))
        source = os.path.join(work, "note.txt")
        write(source, "$title A note\nThe first words.\n[next part]\nA second part.\n")
        served = Served(cli, ["-o", "out", "note.txt"], work)
        page = BrowserPage(browser, os.path.join(work, "profile"))
        try:
            return check(served, page, source)
        finally:
            page.close()
            status = served.end()
            if status != 130:
                fail("movrel-cli --serve ended with %d, not 130, after Ctrl-C" % status)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check(served, page, source):
    page.call("Page.navigate", url=served.url("/note.htm"))
    if not page.wait_until("document.body && document.body.innerText.includes('The first words.')", TIMEOUT):
        fail("the served document does not show its text: %r" % page.evaluate("document.documentElement.outerHTML"))
    # Gone with a reload, so the new text must come with a page the browser loaded again.
    page.evaluate("window.notReloaded = true")

    write(source, "$title A note\nThe words after an edit.\n[next part]\nA second part.\n")
    if not page.wait_until("document.body && document.body.innerText.includes('The words after an edit.')", TIMEOUT):
        fail("the page did not follow the edit: %r" % page.evaluate("document.body.innerText"))
    if page.evaluate("window.notReloaded === true"):
        fail("the new text came without a reload")

    page.call("Page.navigate", url=served.url("/note1.htm"))
    if not page.wait_until("document.body && document.body.innerText.includes('A second part.')", TIMEOUT):
        fail("the second part is not served")
    write(source, "$title A note\nNo second part any more.\n")
    if not page.wait_until("location.pathname === '/' && document.body.innerText.includes('A note')", TIMEOUT):
        fail("the page of a part taken away did not go to the list: %r" % page.evaluate("location.href"))
    print("PASS: the page followed its source")
    return 0


if __name__ == "__main__":
    sys.exit(main())
