"""The update server on a product folder, as a child process of this script on "localhost"."""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class UpdateServer:
    """Serves `product_folder` with the run's "localhost" certificate; `log_path` gets the peer's
    connection and request log. Use as a context manager, or start() and stop()."""

    def __init__(self, product_folder, certs_folder, work_folder, lifetime=1800, faults_path=None):
        self.product_folder = product_folder
        self.certs_folder = certs_folder
        self.work_folder = os.path.abspath(work_folder)
        self.lifetime = lifetime
        self.faults_path = faults_path
        self.port = None
        self.process = None
        self.log_path = os.path.join(self.work_folder, "update-server.log")

    def start(self, timeout=20):
        """Starts the server and waits (bounded) until it listens. Raises RuntimeError otherwise."""
        os.makedirs(self.work_folder, exist_ok=True)
        port_file = os.path.join(self.work_folder, "server.port")
        self._stop_file = os.path.join(self.work_folder, "server.stop")
        for stale in (port_file, self._stop_file):
            if os.path.exists(stale):
                os.remove(stale)
        command = [sys.executable, os.path.join(HERE, "serve_product.py"),
                   "--product", self.product_folder,
                   "--cert", os.path.join(self.certs_folder, "localhost-chain.pem"),
                   "--key", os.path.join(self.certs_folder, "localhost.key"),
                   "--port-file", port_file, "--stop-file", self._stop_file,
                   "--lifetime", str(self.lifetime), "--log-file", self.log_path]
        if self.faults_path:
            command += ["--faults", self.faults_path]
        with open(os.path.join(self.work_folder, "update-server.out"), "ab") as output:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(port_file):
                with open(port_file, encoding="ascii") as source:
                    self.port = int(source.readline())
                return self
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("the update server did not start; see " + os.path.join(self.work_folder, "update-server.out"))

    def url(self, path):
        return "https://localhost:%d%s" % (self.port, path)

    def requests(self):
        """The request lines of the server's log so far ("GET /tolka/... 200 ...")."""
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as source:
                return [line.rstrip("\n") for line in source if " request " in line or " response " in line]
        except OSError:
            return []

    def stop(self, timeout=5):
        if self.process is None:
            return
        with open(self._stop_file, "w"):
            pass
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout)
        self.process = None

    def __enter__(self):
        return self.start() if self.process is None else self

    def __exit__(self, *_):
        self.stop()
