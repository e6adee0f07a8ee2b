#!/usr/bin/env python3
"""Peak memory of an import into a mail server that gives no UIDs for appended messages.

Starts a private plaintext Dovecot, puts a proxy before it that hides UIDPLUS and APPENDUID, and
imports 2,000 messages of 38 KB (77 MB) into one mailbox with component_import_run under
/usr/bin/time, which gives the peak resident size. A store that held every message until the end
of the run would need more than the tree's size.

usage: memory_without_uidplus.py <component_import_run> [skip|keep]
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "component")
sys.path[:0] = [os.path.join(TESTS, "imap"), TESTS]

import imap_client_test as server  # noqa: E402
import imap_store_end_to_end as store_test  # noqa: E402


def pump(source, target, hide):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            if hide:
                # Same length, so literals the server announces keep their sizes.
                data = data.replace(b"APPENDUID", b"APPENDUIX").replace(b"UIDPLUS", b"UIDPLUX")
            target.sendall(data)
    except OSError:
        pass
    for end in (source, target):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def hiding_proxy(port):
    listener = socket.create_server(("127.0.0.1", 0))

    def accept():
        while True:
            client, _ = listener.accept()
            upstream = socket.create_connection(("127.0.0.1", port))
            threading.Thread(target=pump, args=(client, upstream, False), daemon=True).start()
            threading.Thread(target=pump, args=(upstream, client, True), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    driver = os.path.abspath(sys.argv[1])
    duplicates = sys.argv[2] if len(sys.argv) == 3 else "skip"
    work = tempfile.mkdtemp(prefix="vellumir-memory-")
    os.chmod(work, 0o755)
    dovecot = None
    try:
        dovecot = server.Dovecot(work, "dovecot", None)
        home = os.path.join(work, "home")
        conf = os.path.join(home, ".config", "vellumir", "store.conf")
        os.makedirs(os.path.dirname(conf))
        with open(conf, "w") as f:
            f.write("tls=none\n")
        password = store_test.password_file(work, "password", server.PASSWORD, 0o600)
        body = b"x" * 76 + b"\n"
        files = [("Big/m%04d.eml" % i, b"Subject: big %d\n\n" % i + body * 500) for i in range(2000)]
        export = os.path.join(work, "export")
        store_test.write_tree(export, files)
        env = store_test.program_environment(home, {
            "VELLUMIR_DUPLICATES": duplicates,
            "VELLUMIR_STORE": "imap://%s@127.0.0.1:%d" % (server.USER, hiding_proxy(dovecot.imap_port)),
            "VELLUMIR_PASSWORD_FILE": password})
        run = subprocess.run(["/usr/bin/time", "-f", "%M", driver, export, "Sent"], env=env, capture_output=True,
                             timeout=600)
        peak = run.stderr.decode("utf-8", "replace").strip().splitlines()[-1]
        print("status %d, peak resident %s KB, tree %d bytes" % (run.returncode, peak, sum(len(b) for _, b in files)))
        return run.returncode
    finally:
        if dovecot is not None:
            dovecot.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
