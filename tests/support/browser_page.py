"""Headless Chromium driven through its remote debugging protocol: a page,
and other tabs of the same browser, whose DOM a test reads with
Runtime.evaluate and whose events it can wait for. Speaks the protocol's
WebSocket with Debian's python3-websocket."""

import json
import os
import shutil
import subprocess
import time
import urllib.parse
import urllib.request

import websocket  # python3-websocket

FLAGS = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
]


def find_browser():
    return shutil.which("chromium") or shutil.which("chromium-browser")


class _Target:
    """One page of the browser, spoken to over its own debugging socket."""

    def __init__(self, socket_url, timeout):
        self.next_id = 0
        self.events = []
        # Chromium refuses a debugging client that names an Origin it was not told of.
        self.socket = websocket.create_connection(socket_url, timeout=timeout, suppress_origin=True)

    def _receive(self, timeout):
        self.socket.settimeout(timeout)
        return json.loads(self.socket.recv())

    def call(self, method, timeout=30.0, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        deadline = time.monotonic() + timeout
        while True:
            message = self._receive(max(0.01, deadline - time.monotonic()))
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    def wait_event(self, name, timeout):
        """The first event `name` that came since the last call, waiting for it up to `timeout` s."""
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event["method"] == name:
                    del self.events[: i + 1]
                    return event
            self.events.clear()
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                message = self._receive(left)
            except websocket.WebSocketTimeoutException:
                return None
            if "method" in message:
                self.events.append(message)

    def wait_until(self, expression, timeout):
        """Evaluates `expression` until it is true, up to `timeout` s; its last value."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.evaluate(expression)
            except RuntimeError as error:
                # The page reloading under the evaluation: asked again in the new one.
                if "navigated" not in str(error) and "context" not in str(error):
                    raise
                value = None
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.05)


class BrowserTab(_Target):
    """Another tab of a BrowserPage's browser; BrowserPage.open_tab makes one."""

    def close(self):
        self.socket.close()


class BrowserPage(_Target):
    def __init__(self, browser, profile, timeout=30.0):
        flags = FLAGS + ["--user-data-dir=" + profile, "--remote-debugging-port=0"]
        # The browser's sandbox refuses to run as root; users are not root.
        if os.getuid() == 0:
            flags.append("--no-sandbox")
        self.log = open(os.path.join(profile, "..", "browser.log"), "wb")
        self.process = subprocess.Popen([browser] + flags + ["about:blank"], stdout=self.log, stderr=self.log)
        self.port = self._debugging_port(profile, timeout)
        self.timeout = timeout
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % self.port, timeout=timeout) as answer:
            targets = json.load(answer)
        page = next(t for t in targets if t["type"] == "page")
        super().__init__(page["webSocketDebuggerUrl"], timeout)

    def open_tab(self, url):
        """A new tab of this browser, opening `url`."""
        address = "http://127.0.0.1:%d/json/new?%s" % (self.port, urllib.parse.quote(url, safe=":/"))
        with urllib.request.urlopen(urllib.request.Request(address, method="PUT"), timeout=self.timeout) as answer:
            target = json.load(answer)
        return BrowserTab(target["webSocketDebuggerUrl"], self.timeout)

    def _debugging_port(self, profile, timeout):
        # The browser writes the port it took there once it listens.
        deadline = time.monotonic() + timeout
        path = os.path.join(profile, "DevToolsActivePort")
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("chromium ended at its start")
            try:
                with open(path) as f:
                    first = f.readline().strip()
                if first:
                    return int(first)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        raise RuntimeError("chromium opened no debugging port")

    def close(self):
        try:
            self.socket.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.log.close()
