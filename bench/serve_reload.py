#!/usr/bin/python3
"""Save-to-reload time of movrel-cli --serve: from the close of a save of a
100 KB source to the moment the page open in headless Chromium has loaded
the new document (its DOMContentLoaded), through the watch, the event
stream and the page's own reload. Prints each run and the median.
Usage: bench/serve_reload.py MOVREL_CLI [RUNS]   (examples/movreld.txt as templates)"""

import os
import shutil
import statistics
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from browser_page import BrowserPage, find_browser  # noqa: E402
from served import Served  # noqa: E402

SOURCE_BYTES = 100 * 1024


def source_text(run):
    paragraph = ("A line of plain prose for the benchmark, long enough to wrap once or twice "
                 "in the document, with [bold]some markup[/bold] in it. ")
    lines = ["$title Reload benchmark", "Run %d." % run]
    while sum(len(line) + 1 for line in lines) < SOURCE_BYTES:
        lines.append(paragraph * 3)
    return "\n".join(lines) + "\n"


def save(path, text):
    # As an editor that writes in place saves: the clock starts at the close.
    with open(path, "w") as f:
        f.write(text)
    return time.monotonic()


def main():
    cli = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    browser = find_browser()
    if browser is None:
        sys.exit("chromium is not installed")
    work = tempfile.mkdtemp(prefix="movrel-reload-")
    try:
        shutil.copy(os.path.join(here, "..", "examples", "movreld.txt"), os.path.join(work, "movreld.txt"))
        os.mkdir(os.path.join(work, "out"))
        os.mkdir(os.path.join(work, "profile"))
        source = os.path.join(work, "bench.txt")
        save(source, source_text(0))
        served = Served(cli, ["-o", "out", "bench.txt"], work)
        page = BrowserPage(browser, os.path.join(work, "profile"))
        try:
            page.call("Page.enable")
            page.call("Page.navigate", url=served.url("/bench.htm"))
            page.wait_event("Page.domContentEventFired", 30)
            times = []
            for run in range(1, runs + 1):
                time.sleep(0.5)  # apart from the last run's events
                page.events.clear()
                start = save(source, source_text(run))
                if page.wait_event("Page.domContentEventFired", 30) is None:
                    sys.exit("run %d: the page did not reload" % run)
                elapsed = (time.monotonic() - start) * 1000
                if not page.evaluate("document.body.innerText.includes('Run %d.')" % run):
                    sys.exit("run %d: the page reloaded without the new text" % run)
                times.append(elapsed)
                print("run %2d: %6.1f ms" % (run, elapsed))
        finally:
            page.close()
            served.end()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("save to reload, %d KB source, %d runs: median %.1f ms, min %.1f, max %.1f (goal: under 300)"
          % (SOURCE_BYTES // 1024, len(times), statistics.median(times), min(times), max(times)))


if __name__ == "__main__":
    main()
