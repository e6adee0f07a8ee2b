#!/usr/bin/env python3
"""vellumir-import asks for the mail server's password on its terminal when no password file is set.

Starts a private Dovecot that requires TLS, with a certificate made by openssl, and runs the real
vellumir-import with --store imaps://USER@127.0.0.1:PORT in a session whose controlling terminal is
a pseudo-terminal, with no password file. The prompt is answered as a table: a wrong password ends
with status 2 and the server's refusal, and the account is left as it was; the right one imports
the tree, whose messages are then read back over IMAP. Either way the typed password is not echoed
and appears nowhere in the terminal, standard output or standard error.

usage: password_prompt_end_to_end.py <vellumir-import>
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE), os.path.join(HERE, "..", "..", "cli")]

import cli_support  # noqa: E402
import dovecot_end_to_end as store_check  # noqa: E402
import imap_client_test as server  # noqa: E402
import imap_store_end_to_end as store_run  # noqa: E402


EXPORT = [
    ("Inbox/a.eml", b"Subject: typed password\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\na\n"),
    ("Work/b.eml", b"Subject: work\r\nDate: Tue, 6 Jan 2004 11:00:00 +0000\r\n\r\nb\r\n"),
]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def answer_prompt(program, export, store, ca, home, typed):
    """(status, stdout, stderr, what the terminal showed) of a run whose prompt is answered with typed."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8",
           "XDG_CONFIG_HOME": os.path.join(home, ".config"), "VELLUMIR_TLS_CA_FILE": ca}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    run = cli_support.TerminalRun([program, "--store", store, export], env)
    try:
        prompt = ("Password for %s: " % store[len("imaps://"):]).encode()
        if not run.wait_for(prompt, timeout=60):
            fail("no prompt %r on the terminal: %r" % (prompt, run.shown()))
        if run.echoes():
            fail("the prompt reads with echo on")
        run.type(typed + b"\n")
        status, out, err = run.finish(timeout=120)
        if not run.echoes():
            fail("the terminal was left without echo")
    finally:
        run.close()
    return status, out, err, run.shown()


def check_secret_nowhere(why, typed, out, err, shown):
    for where, text in (("terminal", shown), ("stdout", out.encode()), ("stderr", err.encode())):
        if typed in text:
            fail("%s: the typed password shows on the %s:\n%r" % (why, where, text))


def check_all(program, work):
    dovecot = None
    try:
        ca, certificate = store_run.make_certificate(work)
        dovecot = server.Dovecot(work, "dovecot", certificate)
        export = os.path.join(work, "export")
        store_run.write_tree(export, EXPORT)
        home = os.path.join(work, "home")
        os.makedirs(home)
        store = "imaps://%s@%s:%d" % (server.USER, store_run.HOST, dovecot.imaps_port)

        wrong = b"wrong-" + server.PASSWORD.encode()
        status, out, err, shown = answer_prompt(program, export, store, ca, home, wrong)
        reason = "The mail server %s:%d refused the login of %s: Authentication failed" % (
            store_run.HOST, dovecot.imaps_port, server.USER)
        if status != 2 or reason not in err:
            fail("a wrong password: status %d, expected 2 with %r\n%s%s" % (status, reason, out, err))
        check_secret_nowhere("a wrong password", wrong, out, err, shown)
        store_run.check_untouched(dovecot, ca, "a wrong password")
        print("checked a wrong password typed at the prompt")

        right = server.PASSWORD.encode()
        status, out, err, shown = answer_prompt(program, export, store, ca, home, right)
        if status != 0:
            fail("the right password: status %d\n%s%s\n%s" % (status, out, err, dovecot.log()[-3000:]))
        check_secret_nowhere("the right password", right, out, err, shown)
        imap = store_run.login(dovecot, ca)
        for mailbox, path in (("INBOX", "Inbox/a.eml"), ("Work", "Work/b.eml")):
            served = [body for body, _, _ in store_check.fetch_messages(imap, mailbox)]
            if served != [store_check.served_bytes(dict(EXPORT)[path])]:
                fail("after the import %s holds %r" % (mailbox, served))
        imap.logout()
        print("checked an import with the right password typed at the prompt")
        return 0
    finally:
        if dovecot is not None:
            dovecot.stop()


if __name__ == "__main__":
    sys.exit(server.script_main(__doc__, "vellumir-password-prompt-", check_all))
