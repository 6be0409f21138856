"""movrel-cli --serve as a child process, on a free port."""

import re
import signal
import subprocess
import time


class Served:
    def __init__(self, cli, args, cwd, timeout=30.0):
        self.process = subprocess.Popen(
            [cli, "--serve", "--port", "0"] + args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE
        )
        self.errors = []
        deadline = time.monotonic() + timeout
        self.port = None
        while self.port is None and time.monotonic() < deadline:
            line = self.process.stderr.readline().decode(errors="replace")
            if not line:
                raise RuntimeError("movrel-cli --serve ended: " + "".join(self.errors))
            self.errors.append(line)
            found = re.search(r"serving .* at http://127\.0\.0\.1:(\d+)/ \(Ctrl-C stops\)", line)
            if found:
                self.port = int(found.group(1))
        if self.port is None:
            raise RuntimeError("movrel-cli --serve said no port: " + "".join(self.errors))

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def end(self):
        """Ends it as Ctrl-C would; its exit status."""
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()
