#!/usr/bin/python3
"""The default templates in both colour schemes, as headless Chromium shows
them at a desktop's width (1280 px) and a phone's (390 px): every sample
document, a split one with its links and the index page keep readable
contrast (WCAG's 4.5:1 for text, links, quotes and code), the dark scheme is
dark and the light one light, and no page is wider than the window. With a
folder as a third argument the screenshots are left there to be looked at.
Skipped (77) without Chromium or python3-websocket.
Usage: check_schemes_in_browser.py MOVREL_CLI EXAMPLES_DIR [SCREENSHOT_DIR]"""

import base64
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

try:
    from browser_page import BrowserPage, find_browser
except ImportError as missing:
    print("SKIP: %s (scripts/install-deps.sh installs python3-websocket)" % missing)
    sys.exit(77)

WIDTHS = (1280, 390)
SCHEMES = ("light", "dark")
MINIMUM_CONTRAST = 4.5

# What the page's colours come to: the relative luminance of the body's
# background, and the contrast of each kind of text with what lies behind it.
MEASURE = r"""
(() => {
  const rgb = (text) => (text.match(/[\d.]+/g) || []).slice(0, 4).map(Number);
  const background = (element) => {
    for (let at = element; at; at = at.parentElement) {
      const c = rgb(getComputedStyle(at).backgroundColor);
      if (c.length < 4 || c[3] > 0) return c.slice(0, 3);
    }
    return rgb(getComputedStyle(document.documentElement).backgroundColor).slice(0, 3);
  };
  const luminance = (c) => {
    const [r, g, b] = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (element) => {
    const a = luminance(rgb(getComputedStyle(element).color).slice(0, 3));
    const b = luminance(background(element));
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  };
  const kinds = {};
  for (const [kind, selector] of [["text", "body"], ["heading", "h1"], ["link", "a"],
                                  ["quote", "blockquote"], ["code", "pre"]]) {
    const element = document.querySelector(selector);
    if (element) kinds[kind] = contrast(element);
  }
  return {
    background: luminance(background(document.body)),
    contrasts: kinds,
    overflow: document.documentElement.scrollWidth - window.innerWidth,
    parts: Array.from(document.querySelectorAll("a[rel]")).map((a) => a.rel + " " + a.getAttribute("href")),
  };
})()
"""


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def convert(cli, examples, work):
    sources = os.path.join(work, "site")
    os.mkdir(sources)
    for sample in glob.glob(os.path.join(examples, "*.txt")):
        shutil.copy(sample, sources)
    with open(os.path.join(sources, "guide.txt"), "w") as f:
        f.write("$title Guide\nThe first part.\n[next part]\nThe second part.\n[next part]\nThe third.\n")
    done = subprocess.run([cli, "-r", "--index=contents.htm", "-o", "../out", "."], cwd=sources,
                          capture_output=True, text=True)
    if done.returncode != 0:
        fail("the samples do not convert: %s%s" % (done.stdout, done.stderr))
    return os.path.join(work, "out")


def show(page, url, width, scheme):
    page.call("Emulation.setDeviceMetricsOverride", width=width, height=900, deviceScaleFactor=1, mobile=False)
    page.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": scheme}])
    page.call("Page.navigate", url=url)
    if not page.wait_until("document.readyState === 'complete' && location.href === %r" % url, 30.0):
        fail("%s did not load" % url)


def check(page, out, screenshots):
    documents = sorted(os.path.basename(p) for p in glob.glob(os.path.join(out, "*.htm")))
    for required in ("welcome.htm", "guide1.htm", "contents.htm"):
        if required not in documents:
            fail("no %s among %s" % (required, documents))
    for document in documents:
        url = "file://" + os.path.join(out, document)
        for scheme in SCHEMES:
            for width in WIDTHS:
                show(page, url, width, scheme)
                measured = page.evaluate(MEASURE)
                where = "%s, %s, %d px" % (document, scheme, width)
                dark = measured["background"] < 0.05
                light = measured["background"] > 0.85
                if (scheme == "dark" and not dark) or (scheme == "light" and not light):
                    fail("%s: the background (luminance %.3f) is not %s" % (where, measured["background"], scheme))
                for kind, ratio in measured["contrasts"].items():
                    if ratio < MINIMUM_CONTRAST:
                        fail("%s: %s has a contrast of %.2f:1, below %.1f:1" % (where, kind, ratio, MINIMUM_CONTRAST))
                if measured["overflow"] > 0:
                    fail("%s: the page is %d px wider than the window" % (where, measured["overflow"]))
                if document == "guide1.htm" and measured["parts"] != ["prev guide.htm", "next guide2.htm"]:
                    fail("%s: the links to the other parts are %s" % (where, measured["parts"]))
                if screenshots:
                    shot = page.call("Page.captureScreenshot", format="png")
                    name = "%s-%s-%d.png" % (document[: -len(".htm")], scheme, width)
                    with open(os.path.join(screenshots, name), "wb") as f:
                        f.write(base64.b64decode(shot["data"]))
        print("%s: readable in both schemes at %s px" % (document, " and ".join(map(str, WIDTHS))))
    return 0


def main():
    cli, examples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    screenshots = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    browser = find_browser()
    if browser is None:
        print("SKIP: chromium is not installed (scripts/install-deps.sh installs it)")
        return 77
    work = tempfile.mkdtemp(prefix="movrel-schemes-")
    try:
        out = convert(cli, examples, work)
        os.mkdir(os.path.join(work, "profile"))
        if screenshots:
            os.makedirs(screenshots, exist_ok=True)
        page = BrowserPage(browser, os.path.join(work, "profile"))
        try:
            page.call("Page.enable")
            return check(page, out, screenshots)
        finally:
            page.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
