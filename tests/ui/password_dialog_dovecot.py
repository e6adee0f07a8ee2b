#!/usr/bin/env python3
"""The window's password dialog against a private Dovecot that requires TLS.

Starts the server with a certificate made by openssl and runs the window tests DovecotTest.* of
vellumir_ui_tests (server_store_test.cpp) with the server's imaps:// address, its CA file and the
account's password in the environment, and no password file or command: a wrong password typed in
the dialog fails the run with the server's refusal and leaves the account as it was, the right one
imports the tree, whose message is then read back over IMAP. The password appears nowhere in the
tests' output. The tests run offscreen and, where xvfb-run is installed, once more on a real X
server (Xvfb), whose import finds the message already there: INBOX still holds it once.

usage: password_dialog_dovecot.py <vellumir_ui_tests>
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
COMPONENT = os.path.join(HERE, "..", "component")
sys.path[:0] = [os.path.join(COMPONENT, "imap"), COMPONENT]

import dovecot_end_to_end as store_check  # noqa: E402
import imap_client_test as server  # noqa: E402
import imap_store_end_to_end as store_run  # noqa: E402


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def window_test_commands(program):
    """The tests offscreen, then on Xvfb where xvfb-run is installed."""
    commands = [[program]]
    if shutil.which("xvfb-run"):
        commands.append(["sh", os.path.join(HERE, "run_under_xvfb.sh"), program])
    return commands


def run_window_tests(command, env, dovecot):
    run = subprocess.run(command + ["--gtest_filter=DovecotTest.*"], env=env, capture_output=True, timeout=300)
    out = run.stdout.decode("utf-8", "replace") + run.stderr.decode("utf-8", "replace")
    if run.returncode != 0 or "[  PASSED  ] 2 tests." not in out or "SKIPPED" in out:
        fail("the window tests against the server (%s): status %d\n%s\n%s" % (
            " ".join(command), run.returncode, out, dovecot.log()[-3000:]))
    if server.PASSWORD in out:
        fail("the password shows in the tests' output:\n" + out)


def check_all(program, work):
    dovecot = None
    try:
        ca, certificate = store_run.make_certificate(work)
        dovecot = server.Dovecot(work, "dovecot", certificate)
        env = {key: value for key, value in os.environ.items() if not key.startswith("VELLUMIR_")}
        env.update({
            "QT_QPA_PLATFORM": "offscreen",
            "VELLUMIR_TEST_DOVECOT_STORE": "imaps://%s@%s:%d" % (server.USER, store_run.HOST, dovecot.imaps_port),
            "VELLUMIR_TEST_DOVECOT_CA": ca,
            "VELLUMIR_TEST_DOVECOT_PASSWORD": server.PASSWORD,
        })
        for command in window_test_commands(program):
            run_window_tests(command, env, dovecot)
        imap = store_run.login(dovecot, ca)
        served = [body for body, _, _ in store_check.fetch_messages(imap, "INBOX")]
        imap.logout()
        if served != [store_check.served_bytes(b"Subject: m\r\n\r\nbody\r\n")]:
            fail("after the import INBOX holds %r" % served)
        print("checked a wrong and the right password typed in the window's password dialog")
        return 0
    finally:
        if dovecot is not None:
            dovecot.stop()


if __name__ == "__main__":
    sys.exit(server.script_main(__doc__, "vellumir-password-dialog-", check_all))
