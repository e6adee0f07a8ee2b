"""What vellumir-import writes, as the bytes a script or a terminal gets: a failure's text in UTF-8
whatever its script, a log that could not be written turning the exit status to 2, and a log
that holds every line the run has written when the run is killed outright."""

import os
import re
import signal
import subprocess
import unittest

import cli_support as support

LOG_FAILURE = b"vellumir-import: cannot write the log to standard output"
SUMMARY = re.compile(rb"^\d+ directories, \d+ messages stored, \d+ already there, \d+ directories with errors, [0-9.]+ s elapsed$", re.MULTILINE)


def run_with_stdout(scratch, arguments, stdout):
    return subprocess.run(support.command(arguments), env=support.environment(scratch), stdin=subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=support.RUN_TIMEOUT)


class Output(unittest.TestCase):
    def setUp(self):
        self.scratch = support.Scratch()
        self.addCleanup(self.scratch.close)

    def test_a_failure_text_reaches_standard_error_in_utf8(self):
        tree = self.scratch.join("tree")
        support.write_file(os.path.join(tree, "Inbox", "1.eml"), b"Subject: one\n\n1\n")
        not_a_store = self.scratch.join("St\u00f6re-\u041f\u0440\u0438\u043c\u0435\u0440")
        support.write_file(not_a_store, b"a file, not a store\n")

        result = run_with_stdout(self.scratch, ["--store", not_a_store, tree], subprocess.DEVNULL)
        self.assertEqual(result.returncode, 2, result.stderr)
        failure = re.search(rb"^vellumir-import: the import failed: (.+)$", result.stderr, re.MULTILINE)
        self.assertIsNotNone(failure, result.stderr)
        self.assertIn(os.fsencode(not_a_store), failure.group(1))
        self.assertNotIn(b"\r", failure.group(1))

    def test_no_run_log_file_is_kept(self):
        # The window keeps its runs' logs in the state directory; here the log is standard output.
        tree = self.scratch.join("tree")
        support.write_file(os.path.join(tree, "Inbox", "1.eml"), b"Subject: one\n\n1\n")
        os.symlink("nowhere.eml", os.path.join(tree, "Inbox", "broken.eml"))
        for state in (None, self.scratch.join("state")):
            with self.subTest(state=state):
                extra = {"XDG_STATE_HOME": state} if state else {}
                result = support.run(self.scratch, ["--store", self.scratch.join("store"), tree],
                                     extra_environment=extra)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("Error opening file broken.eml", result.stdout)
                self.assertFalse(os.path.exists(os.path.join(self.scratch.home, ".local")))
                self.assertFalse(os.path.exists(self.scratch.join("state")))

    def test_a_log_that_cannot_be_written_makes_the_status_2(self):
        tree = self.scratch.join("tree")
        support.write_file(os.path.join(tree, "Inbox", "1.eml"), b"Subject: one\n\n1\n")
        cases = [
            # name, a file that makes a directory end "Error", status when the log can be written
            ("every directory done", None, 0),
            ("a directory with an error", "broken.eml", 1),
        ]
        for name, broken, status in cases:
            with self.subTest(name):
                if broken is not None:
                    os.symlink("nowhere.eml", os.path.join(tree, "Inbox", broken))
                store = self.scratch.join(f"store-{status}")
                with open(os.devnull, "wb") as sink:
                    self.assertEqual(run_with_stdout(self.scratch, ["--store", store, tree], sink).returncode,
                                     status)
                with open("/dev/full", "wb") as full:
                    result = run_with_stdout(self.scratch, ["--store", self.scratch.join(f"full-{status}"), tree],
                                             full)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(LOG_FAILURE, result.stderr)
                self.assertIsNotNone(SUMMARY.search(result.stderr), result.stderr)

    def test_a_killed_run_leaves_every_line_it_wrote_in_its_log(self):
        # The walk writes "Processing" for Work and Work/Big before it makes the store folder of
        # Big/Inbox, whose 6000 messages then take a while: a kill as soon as that folder is
        # there finds those lines in the log.
        tree = self.scratch.join("tree")
        for number in range(3):
            support.write_file(os.path.join(tree, "Work", f"{number}.eml"), b"Subject: small\n\nx\n")
        big = support.generate_tree(os.path.join(tree, "Work", "Big"), 6000, seed=4, folders=1, max_size=2048)
        store = self.scratch.join("store")
        log_path = self.scratch.join("run.log")
        with open(log_path, "wb") as log:
            process = support.start(self.scratch, ["--store", store, tree], stdout=log, stderr=subprocess.DEVNULL)
        try:
            reached = support.wait_until(
                lambda: os.path.isdir(os.path.join(store, "folders", "Work", "Big", "Inbox")) or
                process.poll() is not None, support.RUN_TIMEOUT, interval=0.001)
            process.send_signal(signal.SIGKILL)
            process.wait(timeout=support.RUN_TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertTrue(reached)
        self.assertEqual(process.returncode, -signal.SIGKILL, "the run ended before it could be killed")

        written = support.read_bytes(log_path)
        for directory in (tree, os.path.join(tree, "Work"), big):
            self.assertIn(b"Processing " + os.fsencode(directory) + b"\n", written)
        self.assertTrue(written.endswith(b"\n"), written[-200:])

    def test_keywords_a_folder_cannot_keep_are_reported_per_folder_after_the_walk(self):
        tree = self.scratch.join("tree")
        many_tags = " ".join(f"tag{number}" for number in range(28)).encode()
        # A folder on disk has 26 letters for keywords; a tag such as \Seen, (x) or [draft] is no keyword.
        support.write_file(os.path.join(tree, "Inbox", "1.eml"), b"X-Mozilla-Keys: " + many_tags + b"\n\none\n")
        support.write_file(os.path.join(tree, "Archives", "2023", "1.eml"),
                           b"X-Mozilla-Keys: \\Seen ok (x)\n\ntwo\n")
        support.write_file(os.path.join(tree, "Sent", "1.eml"), b"X-Mozilla-Keys: [draft]\n\nthree\n")
        support.write_file(os.path.join(tree, "Work", "1.eml"), b"X-Mozilla-Keys: fine\n\nfour\n")
        store = self.scratch.join("store")

        result = support.run(self.scratch, ["--store", store, tree])
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines(keepends=True)
        last_folder = max(index for index, line in enumerate(lines) if line.startswith("Processed "))
        self.assertEqual(sorted(lines[last_folder + 1:]),
                         ["Keywords left out in Archives/2023: 2\n", "Keywords left out in Inbox: 2\n",
                          "Keywords left out in Sent Items: 1\n"], result.stdout)
        self.assertEqual(len(support.visible_messages(store)), 4, "a message that lost keywords was not stored")

        again = support.run(self.scratch, ["--store", store, tree])
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertNotIn("Keywords left out", again.stdout, "messages already there lost nothing again")


if __name__ == "__main__":
    unittest.main()
