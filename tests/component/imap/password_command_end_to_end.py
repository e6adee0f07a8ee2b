#!/usr/bin/env python3
"""vellumir-import takes the mail server's password from a command (VELLUMIR_PASSWORD_COMMAND).

Starts a private Dovecot that requires TLS and runs the real vellumir-import, without a terminal,
with --store imaps://USER@127.0.0.1:PORT and a password command. A command that prints something
and fails ends the run with status 2 naming the variable and the status, never what it printed, and
the account is left as it was; `cat` of a private password file imports the tree, whose messages are
then read back over IMAP. Run again from a terminal, a command that asks on the terminal gets the
password typed there. The password is in no output of any run. A run without a terminal that is sent
SIGTERM while its command sleeps ends with status 143, and the command's sleeping child with it.

usage: password_command_end_to_end.py <vellumir-import>
"""

import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE), os.path.join(HERE, "..", "..", "cli")]

import cli_support  # noqa: E402
import dovecot_end_to_end as store_check  # noqa: E402
import imap_client_test as server  # noqa: E402
import imap_store_end_to_end as store_run  # noqa: E402


EXPORT = [
    ("Inbox/a.eml", b"Subject: command password\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\na\n"),
    ("Work/b.eml", b"Subject: work\r\nDate: Tue, 6 Jan 2004 11:00:00 +0000\r\n\r\nb\r\n"),
]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run_import(program, export, store, ca, home, command):
    """(status, stdout, stderr) of a run in a session of its own, without a terminal."""
    env = store_run.program_environment(home, {"VELLUMIR_TLS_CA_FILE": ca, "VELLUMIR_PASSWORD_COMMAND": command})
    result = subprocess.run([program, "--store", store, export], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=180, start_new_session=True)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def check_nowhere(why, secret, out, err):
    for where, text in (("stdout", out), ("stderr", err)):
        if secret in text:
            fail("%s: %r shows on %s:\n%s" % (why, secret, where, text))


def run_on_terminal(program, export, store, ca, home, typed):
    """(status, stdout, stderr) of a run from a terminal whose command asks on it and prints what is typed;
    typed is what the user types there after the question (b"\x03" is Ctrl-C)."""
    prompt = b"Token for the test: "
    command = "printf '%s' >/dev/tty; IFS= read -r p; printf '%%s\\n' \"$p\"" % prompt.decode()
    env = store_run.program_environment(home, {"VELLUMIR_TLS_CA_FILE": ca, "VELLUMIR_PASSWORD_COMMAND": command})
    run = cli_support.TerminalRun([program, "--store", store, export], env)
    try:
        if not run.wait_for(prompt, timeout=60):
            fail("the command's question is not on the terminal: %r" % run.shown())
        run.type(typed)
        return run.finish(timeout=60)
    finally:
        run.close()

def wait_until(condition, what, bound=60):
    """Polls condition until it holds; a bound far beyond any delivery only keeps a broken run from hanging."""
    end = time.monotonic() + bound
    while not condition():
        if time.monotonic() > end:
            fail("waited in vain for " + what)
        time.sleep(0.05)


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def check_stop_during_command(program, work, export, store, ca, home):
    """SIGTERM to a run in a session of its own, without a terminal, while its command sleeps."""
    pid_file = os.path.join(work, "sleeper-pid")
    command = "sleep 300 & echo $! > '%s'; wait" % pid_file
    env = store_run.program_environment(home, {"VELLUMIR_TLS_CA_FILE": ca, "VELLUMIR_PASSWORD_COMMAND": command})
    with open(os.path.join(work, "stopped-out"), "w+b") as out, open(os.path.join(work, "stopped-err"), "w+b") as err:
        run = subprocess.Popen([program, "--store", store, export], env=env, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=err, start_new_session=True)
        try:
            wait_until(lambda: os.path.exists(pid_file) and open(pid_file).read().endswith("\n"),
                       "the password command to start its sleeper")
            sleeper = int(open(pid_file).read())
            run.send_signal(signal.SIGTERM)
            try:
                status = run.wait(timeout=60)
            except subprocess.TimeoutExpired:
                fail("SIGTERM while the command sleeps: the run goes on waiting for the command")
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
        err.seek(0)
        text = err.read().decode("utf-8", "replace")
    stopped = "vellumir-import: stopped by SIGTERM: The password command (VELLUMIR_PASSWORD_COMMAND) was ended"
    if status != 143 or stopped not in text:
        fail("SIGTERM while the command sleeps: status %d, expected 143 with %r\n%s" % (status, stopped, text))
    wait_until(lambda: gone(sleeper), "the command's sleeper %d to end" % sleeper)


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

        printed = "printed-before-failing"
        status, out, err = run_import(program, export, store, ca, home, "printf '%s\\n'; exit 3" % printed)
        reason = "The password command (VELLUMIR_PASSWORD_COMMAND) exited with status 3"
        if status != 2 or reason not in err:
            fail("a failing command: status %d, expected 2 with %r\n%s%s" % (status, reason, out, err))
        check_nowhere("a failing command", printed, out, err)
        store_run.check_untouched(dovecot, ca, "a failing command")
        print("checked a failing password command")

        secret = store_run.password_file(work, "password", server.PASSWORD, 0o600)
        status, out, err = run_import(program, export, store, ca, home, "cat '%s'" % secret)
        if status != 0:
            fail("cat of the password file: status %d\n%s%s\n%s" % (status, out, err, dovecot.log()[-3000:]))
        check_nowhere("cat of the password file", server.PASSWORD, out, err)
        imap = store_run.login(dovecot, ca)
        for mailbox, path in (("INBOX", "Inbox/a.eml"), ("Work", "Work/b.eml")):
            served = [body for body, _, _ in store_check.fetch_messages(imap, mailbox)]
            if served != [store_check.served_bytes(dict(EXPORT)[path])]:
                fail("after the import %s holds %r" % (mailbox, served))
        imap.logout()
        print("checked an import with the password printed by a command")

        status, out, err = run_on_terminal(program, export, store, ca, home, server.PASSWORD.encode() + b"\n")
        if status != 0:
            fail("a command that asks on the terminal: status %d\n%s%s" % (status, out, err))
        check_nowhere("a command that asks on the terminal", server.PASSWORD, out, err)
        print("checked a password command that asks on the terminal")

        # Ctrl-C reaches the command alone, as it holds the terminal's foreground: the run still ends as stopped.
        status, out, err = run_on_terminal(program, export, store, ca, home, b"\x03")
        stopped = "vellumir-import: stopped by Ctrl-C: The password command (VELLUMIR_PASSWORD_COMMAND) was ended"
        if status != 130 or stopped not in err:
            fail("Ctrl-C while the command asks: status %d, expected 130 with %r\n%s%s" % (status, stopped, out, err))
        print("checked Ctrl-C while the password command asks on the terminal")

        check_stop_during_command(program, work, export, store, ca, home)
        print("checked SIGTERM while the password command runs, without a terminal")
        return 0
    finally:
        if dovecot is not None:
            dovecot.stop()


if __name__ == "__main__":
    sys.exit(server.script_main(__doc__, "vellumir-password-command-", check_all))
