#!/usr/bin/python3
"""Save-to-reload time of movrel-cli --serve: from the close of a save of a
source to the moment the page open in headless Chromium has loaded the new
document (its DOMContentLoaded), through the watch, the event stream and the
page's own reload; for a source of 100 KB and one of 1.2 MB. Prints each run
and the median of each size.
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

SIZES = [100 * 1024, 1200 * 1024]
GOAL_MS = 300


def source_text(run, size):
    paragraph = ("A line of plain prose for the benchmark, long enough to wrap once or twice "
                 "in the document, with [bold]some markup[/bold] in it. ")
    lines = ["$title Reload benchmark", "Run %d." % run]
    line = paragraph * 3
    lines += [line] * max(0, (size - 40) // (len(line) + 1))
    return "\n".join(lines) + "\n"


def save(path, text):
    # As an editor that writes in place saves: the clock starts at the close.
    with open(path, "w") as f:
        f.write(text)
    return time.time()


# When the page itself says its DOMContentLoaded began, on the same wall
# clock as the save's (ms since the epoch): the debugging protocol tells of
# the event some tens of ms later, which is the benchmark's own delay.
PAGE_LOADED_AT = ("performance.timeOrigin + "
                  "performance.getEntriesByType('navigation')[0].domContentLoadedEventStart")


def measure(cli, browser, size, runs):
    """The save-to-reload times of `runs` saves of a source of `size` bytes."""
    work = tempfile.mkdtemp(prefix="movrel-reload-")
    times = []
    try:
        shutil.copy(os.path.join(here, "..", "examples", "movreld.txt"), os.path.join(work, "movreld.txt"))
        os.mkdir(os.path.join(work, "out"))
        os.mkdir(os.path.join(work, "profile"))
        source = os.path.join(work, "bench.txt")
        save(source, source_text(0, size))
        served = Served(cli, ["-o", "out", "bench.txt"], work)
        page = BrowserPage(browser, os.path.join(work, "profile"))
        try:
            page.call("Page.enable")
            page.call("Page.navigate", url=served.url("/bench.htm"))
            page.wait_event("Page.domContentEventFired", 30)
            for run in range(1, runs + 1):
                time.sleep(0.5)  # apart from the last run's events
                page.events.clear()
                start = save(source, source_text(run, size))
                if page.wait_event("Page.domContentEventFired", 30) is None:
                    sys.exit("run %d: the page did not reload" % run)
                told = (time.time() - start) * 1000
                if not page.wait_until("document.body && document.body.innerText.includes('Run %d.')" % run, 5):
                    sys.exit("run %d: the page reloaded without the new text" % run)
                elapsed = page.evaluate(PAGE_LOADED_AT) - start * 1000
                times.append(elapsed)
                print("%4d KB run %2d: %6.1f ms (%.1f ms as the protocol told it)" % (size // 1024, run, elapsed, told))
        finally:
            page.close()
            served.end()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return times


def main():
    cli = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    browser = find_browser()
    if browser is None:
        sys.exit("chromium is not installed")
    results = [(size, measure(cli, browser, size, runs)) for size in SIZES]
    for size, times in results:
        print("save to reload, %d KB source, %d runs: median %.1f ms, min %.1f, max %.1f (goal: under %d)"
              % (size // 1024, len(times), statistics.median(times), min(times), max(times), GOAL_MS))


if __name__ == "__main__":
    main()
