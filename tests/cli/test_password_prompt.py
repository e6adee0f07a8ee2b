"""The password of a store on a mail server, asked for on the terminal when no password file is set:
typed without echo, handed to the store (which then connects), never shown; a stopped prompt leaves
the terminal echoing; without a terminal the run fails as before, naming password-file=. No server
is needed: the store here names a port of this machine on which nothing listens, so a run that got
its password fails at connecting, after the password was handed over."""

import os
import signal
import socket
import subprocess
import time
import unittest

import cli_support as support

SECRET = b"s3cret-Typed-at-the-Prompt"


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class PasswordPrompt(unittest.TestCase):
    def setUp(self):
        support.require_program()
        self.scratch = support.Scratch()
        self.addCleanup(self.scratch.close)
        self.tree = self.scratch.join("tree")
        support.write_file(os.path.join(self.tree, "Inbox", "1.eml"), b"Subject: one\n\n1\n")
        self.port = closed_port()
        self.account = "vellumir@127.0.0.1:%d" % self.port
        self.server = "imaps://" + self.account
        self.prompt = ("Password for %s: " % self.account).encode()

    def start(self, extra_environment=None, store=None):
        run = support.TerminalRun(support.command(["--store", store or self.server, self.tree]),
                                  support.environment(self.scratch, extra_environment))
        self.addCleanup(run.close)
        return run

    def assert_secret_nowhere(self, run, out, err):
        run.close()
        for where, text in (("terminal", run.shown()), ("stdout", out.encode()), ("stderr", err.encode())):
            self.assertNotIn(SECRET, text, where)

    def test_a_typed_password_is_handed_to_the_store_without_echo(self):
        cases = [
            ("a password", SECRET + b"\n", "The connection to the mail server 127.0.0.1:%d failed"),
            ("an empty line, refused before anything is sent", b"\n", "The password is empty"),
            ("end of input at once, as an empty line", b"\x04", "The password is empty"),
        ]
        for why, typed, reason in cases:
            with self.subTest(why):
                run = self.start()
                self.assertTrue(run.wait_for(self.prompt), run.shown())
                self.assertFalse(run.echoes(), "the prompt reads with echo on")
                run.type(typed)
                status, out, err = run.finish()
                self.assertEqual(status, 2, err)
                self.assertIn("vellumir-import: the import failed: " + reason.replace("%d", str(self.port)), err)
                self.assertTrue(run.echoes(), "the terminal was left without echo")
                self.assertEqual(support.summary_of(err)[1], 0)
                self.assert_secret_nowhere(run, out, err)
                # The Enter was not echoed, so the program ended the prompt's line itself.
                self.assertTrue(run.shown().endswith(self.prompt + b"\r\n"), run.shown())

    def test_a_stopped_prompt_leaves_the_terminal_echoing_and_ends_as_a_stopped_run(self):
        cases = [
            ("Ctrl-C typed", lambda run: run.type(b"\x03"), signal.SIGINT, "Ctrl-C"),
            ("SIGTERM", lambda run: run.process.send_signal(signal.SIGTERM), signal.SIGTERM, "SIGTERM"),
        ]
        for why, stop, signum, cause in cases:
            with self.subTest(why):
                run = self.start()
                self.assertTrue(run.wait_for(self.prompt), run.shown())
                run.type(SECRET[:5])  # half typed
                time.sleep(0.2)
                self.assertFalse(run.echoes())
                stop(run)
                status, out, err = run.finish()
                self.assertEqual(status, 128 + signum, err)
                self.assertIn("vellumir-import: stopped by %s at the password prompt\n" % cause, err)
                self.assertEqual(support.summary_of(err)[1], 0)
                self.assertTrue(run.echoes(), "the terminal was left without echo")
                self.assertNotIn(SECRET[:5], run.shown() + out.encode() + err.encode())
                run.close()

    def test_without_a_terminal_the_run_fails_naming_password_file(self):
        # A session of its own and no terminal on any standard stream: there is no /dev/tty to ask on.
        started = time.monotonic()
        result = subprocess.run(support.command(["--store", self.server, self.tree]),
                                env=support.environment(self.scratch), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, start_new_session=True,
                                timeout=support.RUN_TIMEOUT)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("The store on the mail server needs the password of vellumir: name a file that holds it "
                      "with password-file= in %s (or VELLUMIR_PASSWORD_FILE)" %
                      os.path.join(self.scratch.home, "config", "vellumir", "store.conf"), result.stderr)
        self.assertLess(time.monotonic() - started, 30, "the run waited for input it cannot get")

    def test_no_prompt_where_the_store_needs_no_password_typed(self):
        password_file = self.scratch.join("password")
        cases = [
            ("a password file", {"VELLUMIR_PASSWORD_FILE": password_file}, None, 2,
             "Cannot read the password file " + password_file),
            ("a store in a directory", None, self.scratch.join("store"), 0, None),
        ]
        for why, extra, store, expected_status, reason in cases:
            with self.subTest(why):
                run = self.start(extra, store)
                status, out, err = run.finish()
                self.assertEqual(status, expected_status, err)
                if reason is not None:
                    self.assertIn(reason, err)
                run.close()
                self.assertNotIn(b"Password", run.shown())


    def test_a_password_commands_standard_error_passes_through_unchanged(self):
        command = "echo %s; echo 'first complaint' >&2; printf 'second complaint' >&2; exit 3" % SECRET.decode()
        result = support.run(self.scratch, ["--store", self.server, self.tree],
                             extra_environment={"VELLUMIR_PASSWORD_COMMAND": command})
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("first complaint\nsecond complaint", result.stderr)
        self.assertIn("VELLUMIR_PASSWORD_COMMAND) exited with status 3", result.stderr)
        for where, text in (("stdout", result.stdout), ("stderr", result.stderr)):
            self.assertNotIn(SECRET.decode(), text, where)

if __name__ == "__main__":
    unittest.main()
