"""Linux-side orchestration of the launcher under Wine, for scripts that show or measure a whole run.

    from stage import WineSession, make_certs, trust_ca, SampleProduct, UpdateServer
    from stage import install_launcher, run_launcher, take_snapshot, diff_snapshots

A Wine prefix of its own under the build folder (WineSession), the run's certificates with
their CA trusted in that prefix (certs), a product published to the tests' update server
(product, server), the launcher installed with a config.ini and run as a user would start it
(launcher), and the state a run changes read straight from the prefix (snapshot, screens).
Python 3 standard library only; every wait is bounded.
"""

from .session import WineSession, repository_root, build_folder
from .certs import make_certs, trust_ca, sign_program
from .product import SampleProduct, Published
from .server import UpdateServer
from .launcher import install_launcher, write_config, run_launcher, RunResult, wine_processes
from .snapshot import take_snapshot, diff_snapshots, Snapshot, file_sha512
from .screens import list_windows, capture_window

__all__ = [
    "WineSession", "repository_root", "build_folder",
    "make_certs", "trust_ca", "sign_program",
    "SampleProduct", "Published",
    "UpdateServer",
    "install_launcher", "write_config", "run_launcher", "RunResult", "wine_processes",
    "take_snapshot", "diff_snapshots", "Snapshot", "file_sha512",
    "list_windows", "capture_window",
]
