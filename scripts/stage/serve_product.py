#!/usr/bin/env python3
"""The tests' update server (tests/fixtures/update_server/update_server.py) over a product folder
that may change while it runs: product.json is read again whenever it has been replaced, so a
new version is published without a new port. Same arguments as update_server.py."""

import os
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "tests", "fixtures")
sys.path.insert(0, os.path.join(FIXTURES, "update_server"))
sys.path.insert(0, os.path.join(FIXTURES, "https_peer"))
import https_peer  # noqa: E402
import update_server  # noqa: E402


class LiveProduct:
    """update_server.Product, built again when product.json changes."""

    def __init__(self, folder):
        self.folder = folder
        self._lock = threading.Lock()
        self._stamp = None
        self._product = None

    def _current(self):
        stat = os.stat(os.path.join(self.folder, "product.json"))
        stamp = (stat.st_ino, stat.st_mtime_ns, stat.st_size)
        with self._lock:
            if stamp != self._stamp:
                self._product = update_server.Product(self.folder)
                self._stamp = stamp
            return self._product

    def body(self, product, package_type, name):
        return self._current().body(product, package_type, name)


def main():
    parser = https_peer.argument_parser()
    update_server.configure(parser)
    options = parser.parse_args()
    product = LiveProduct(options.product)
    product.body("", "", "")  # a broken product.json fails at start, not at the first request
    routes = dict(https_peer.ROUTES, tolka=update_server.make_route(product, update_server.Faults(options.faults)))
    https_peer.serve(routes, options)


if __name__ == "__main__":
    main()
