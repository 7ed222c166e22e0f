"""The run's throw-away certificates (tests/fixtures/certs/make-test-certs.sh), their CA trusted in
one prefix only, and Authenticode signing with the code-signing leaf."""

import os
import subprocess

from .session import repository_root


def make_certs(folder, timeout=120):
    """Fresh certificates in `folder` (ca.der, localhost-chain.pem/.key, codesign-chain.pem/.key,
    ...). Returns the folder."""
    script = os.path.join(repository_root(), "tests", "fixtures", "certs", "make-test-certs.sh")
    subprocess.run([script, folder], check=True, timeout=timeout, stdout=subprocess.DEVNULL)
    return os.path.abspath(folder)


def trust_ca(session, trust_program, certs_folder, timeout=120):
    """Adds the run's CA to the prefix's LocalMachine Root store and checks that a new process
    trusts the "localhost" leaf. Raises RuntimeError when either step fails."""
    steps = [
        ["install", os.path.join(certs_folder, "ca.der")],
        ["verify", os.path.join(certs_folder, "localhost-chain.pem"), "localhost", "trusted"],
    ]
    for step in steps:
        result = session.run([trust_program] + step, timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError("trust_test_ca %s failed (%d): %s%s" % (
                step[0], result.returncode, result.stdout, result.stderr))


def sign_program(source, target, certs_folder, description=None, timeout=60):
    """Signs `source` into `target` with the run's code-signing leaf (chain included). A different
    `description` gives different bytes under an equally valid signature."""
    command = ["osslsigncode", "sign", "-certs", os.path.join(certs_folder, "codesign-chain.pem"),
               "-key", os.path.join(certs_folder, "codesign.key"), "-h", "sha256"]
    if description:
        command += ["-n", description]
    if os.path.exists(target):
        os.remove(target)
    result = subprocess.run(command + ["-in", source, "-out", target], timeout=timeout,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, encoding="utf-8", errors="replace")
    if result.returncode != 0:
        raise RuntimeError("osslsigncode failed: " + result.stdout)
    return target
