"""A product folder for the tests' update server (tests/fixtures/update_server/update_server.py):
components with their files and registry lists, written as product.json. Publishing a new
version of a file adds its bytes under a new name and rewrites product.json whole; the stage's
server (serve_product.py) serves the new manifests from the next request on."""

import hashlib
import json
import os


def _blocks(content):
    """The bytes of `content` (bytes, or the path of a file) in pieces."""
    if isinstance(content, (bytes, bytearray)):
        yield bytes(content)
        return
    with open(content, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            yield block


class Published:
    """One file as the server offers it."""

    def __init__(self, component, path, version, source, digest, size):
        self.component = component  # the component's name in the sample ("Launcher", ...)
        self.path = path            # the manifest's target path
        self.version = version      # the sample's version label of these bytes
        self.source = source        # file in the product folder
        self.digest = digest        # SHA-512, lower-case hexadecimal
        self.size = size


class SampleProduct:
    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        os.makedirs(self.folder, exist_ok=True)
        self.components = []  # dicts in update_server.py's form plus "name"
        self.published = {}   # digest -> Published, every version ever published
        self._stored = {}     # product-folder file -> its Published record

    # --- building ---------------------------------------------------------------------------

    def add_component(self, name, product, package_type, program, version, channel="real", platform="win"):
        self.components.append({
            "name": name, "product": product, "package_type": package_type, "channel": channel,
            "basic": {"program": program, "platform": platform, "version": version, "date": "2026-12-14"},
            "files": [], "registry_list": [], "pre_setup_command": [], "post_setup_command": [],
        })

    def component(self, name):
        for component in self.components:
            if component["name"] == name:
                return component
        raise KeyError("no component " + name)

    def add_file(self, name, path, content, version, **extra):
        """Adds a file to a component under the manifest path `path`: `content` is its bytes, or
        the path of a file to copy (for large products); further manifest elements as keyword
        arguments (type="Service", codesign="1", ...)."""
        record = {"path": path}
        record.update({k: str(v) for k, v in extra.items()})
        record["source"] = self._store(name, path, content, version)
        self.component(name)["files"].append(record)
        return self.published_for(name, path)

    def publish_file(self, name, path, content, version):
        """New content (bytes or a file's path) for a file the component already lists; the
        component's manifest version becomes `version`."""
        for record in self.component(name)["files"]:
            if record["path"] == path:
                record["source"] = self._store(name, path, content, version)
                self.component(name)["basic"]["version"] = version
                return self.published_for(name, path)
        raise KeyError("%s lists no %s" % (name, path))

    def add_registry(self, name, key, value_type, value):
        self.component(name)["registry_list"].append({"key": key, "value_type": value_type, "value": str(value)})

    def write(self):
        """Writes product.json whole (aside, then renamed): a server never reads half of it."""
        description = {"components": [{k: v for k, v in c.items() if k != "name"} for c in self.components]}
        target = os.path.join(self.folder, "product.json")
        with open(target + ".tmp", "w", encoding="utf-8") as out:
            json.dump(description, out, indent=1)
        os.replace(target + ".tmp", target)
        return target

    # --- reading back -----------------------------------------------------------------------

    def published_for(self, name, path):
        """The Published record of the bytes the component lists now for `path`."""
        for record in self.component(name)["files"]:
            if record["path"] == path:
                return self._stored[record["source"]]
        raise KeyError("%s lists no %s" % (name, path))

    def current_files(self):
        """[(component name, Published)] in manifest order."""
        return [(c["name"], self.published_for(c["name"], f["path"])) for c in self.components for f in c["files"]]

    def version_of(self, digest):
        """The sample version label of the bytes with this digest, or None."""
        published = self.published.get(digest)
        return published.version if published else None

    # --- inside ------------------------------------------------------------------------------

    def _store(self, name, path, content, version):
        base = path.replace("/", "\\").rsplit("\\", 1)[-1]
        source = "files/%s/%s/%s" % (name, version, base)
        target = os.path.join(self.folder, source)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        hasher = hashlib.sha512()
        with open(target, "wb") as out:
            for block in _blocks(content):
                hasher.update(block)
                out.write(block)
        digest = hasher.hexdigest()
        # Two files may hold the same bytes: each keeps its own record, the digest names either.
        self._stored[source] = Published(name, path, version, source, digest, os.path.getsize(target))
        self.published[digest] = self._stored[source]
        return source
