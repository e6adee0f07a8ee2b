"""The live progress line, seen through a real terminal (a pseudo-terminal): drawn only on a
terminal, at most a few times a second, with the analysis pass's total, and never left mixed
into the log lines or the summary when both share the screen."""

import os
import pty
import re
import select
import subprocess
import time
import unittest

import cli_support as support

DRAWN = re.compile(rb"\r(\d+) / (\d+) entries +\d+%")
REDRAWS_PER_SECOND = 4


def render(raw):
    """What a terminal shows: each line after carriage returns have overwritten it."""
    lines = []
    for line in raw.replace(b"\r\n", b"\n").split(b"\n"):
        screen = bytearray()
        column = 0
        for byte in line:
            if byte == 0x0D:
                column = 0
                continue
            if column < len(screen):
                screen[column] = byte
            else:
                screen.append(byte)
            column += 1
        lines.append(bytes(screen).rstrip(b" "))
    return lines


def expected_entries(tree):
    """What the analysis pass counts: every entry of every directory, "." and ".." included."""
    return sum(len(files) + len(directories) + 2 for _, directories, files in os.walk(tree))


MESSAGES = 4000


class ProgressLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch()
        cls.tree = support.generate_tree(cls.scratch.join("tree"), MESSAGES, seed=2, max_size=4096)
        os.symlink("missing", os.path.join(cls.tree, "Inbox", "broken.eml"))  # a failure line, no line break

    @classmethod
    def tearDownClass(cls):
        cls.scratch.close()

    def run_on_terminal(self, store, log_on_terminal):
        """Runs with standard error on a terminal; gives (terminal bytes, stdout bytes, seconds)."""
        master, slave = pty.openpty()
        log_path = self.scratch.join(f"log-{os.path.basename(store)}")
        with open(log_path, "wb") as log:
            started = time.monotonic()
            process = support.start(self.scratch, ["--store", store, self.tree],
                                    stdout=slave if log_on_terminal else log, stderr=slave)
            os.close(slave)
            screen = read_until_closed(master, process)
            seconds = time.monotonic() - started
        self.assertEqual(process.returncode, 1)  # the broken link
        return screen, support.read_bytes(log_path), seconds

    def plain_run(self, store):
        result = subprocess.run(support.command(["--store", store, self.tree]), env=support.environment(self.scratch),
                                capture_output=True, timeout=support.RUN_TIMEOUT)
        return result

    def test_the_line_counts_entries_against_the_total_at_a_limited_rate(self):
        screen, _, seconds = self.run_on_terminal(self.scratch.join("store-a"), log_on_terminal=False)
        drawn = [(int(done), int(total)) for done, total in DRAWN.findall(screen)]
        self.assertGreater(len(drawn), 0, screen[-500:])
        self.assertEqual({total for _, total in drawn}, {expected_entries(self.tree)})
        self.assertEqual([done for done, _ in drawn], sorted(done for done, _ in drawn))
        draws = len(drawn) + screen.count(b"\rAnalyzing...")
        self.assertLessEqual(draws, REDRAWS_PER_SECOND * seconds + 2)
        # The line is gone before the summary, which stands alone on the screen.
        shown = [line for line in render(screen) if line]
        self.assertEqual(len(shown), 1, shown)
        self.assertRegex(shown[0], rb"^\d+ directories, %d messages stored, 0 already there, 1 directories with errors, " % MESSAGES)

    def test_log_lines_on_the_same_terminal_are_never_mixed_with_the_line(self):
        screen, _, _ = self.run_on_terminal(self.scratch.join("store-b"), log_on_terminal=True)
        plain = self.plain_run(self.scratch.join("store-c"))
        self.assertGreater(len(DRAWN.findall(screen)), 0, "no progress line was drawn")
        shown = [line for line in render(screen) if line]
        expected = [line for line in plain.stdout.split(b"\n") if line] + [plain.stderr.split(b"\n")[0]]
        self.assertEqual(shown[:-1], expected[:-1])
        self.assertRegex(shown[-1], rb"^\d+ directories, %d messages stored, 0 already there, 1 directories with errors, " % MESSAGES)

    def test_no_line_when_standard_error_is_no_terminal(self):
        result = self.plain_run(self.scratch.join("store-d"))
        self.assertNotIn(b"\r", result.stderr)
        self.assertRegex(result.stderr,
                         rb"^\d+ directories, %d messages stored, 0 already there, 1 directories with errors, [0-9.]+ s elapsed\n$" % MESSAGES)


def read_until_closed(master, process):
    """Reads the terminal while the program writes (a full terminal would block it)."""
    chunks = []
    deadline = time.monotonic() + support.RUN_TIMEOUT
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the last writer closed its side
                break
            if not chunk:
                break
            chunks.append(chunk)
    finally:
        os.close(master)
        if process.poll() is None:
            process.kill()
        process.wait(timeout=support.RUN_TIMEOUT)
    return b"".join(chunks)


if __name__ == "__main__":
    unittest.main()
