"""Messages of several MiB among many small ones: the run ends, within a bound,
with every message in the store byte for byte. Before the fix, small messages waited in the
write queue without waking its idle writer, and a message larger than the room left then made
the import and the writer wait for each other for ever."""

import os
import subprocess
import unittest

import cli_support as support

FOLDERS = 30
SMALL_PER_FOLDER = 4
SMALL_SIZE = 2048
LARGE_SIZE = 3 << 20
# Folders (by number) that get a large message too, besides their small ones.
LARGE_IN = (0, 1, 7, 15, 29)
# Generous for the sanitizer build on a loaded machine: the run itself takes seconds.
RUN_BOUND = 300


def message(folder, number, size):
    """A message of exactly size bytes, unique to its folder and number; plain ASCII text."""
    head = (f"From: sender{folder}@example.org\nTo: reader@example.org\n"
            f"Subject: folder {folder} message {number}\n"
            f"Message-ID: <{folder}.{number}@large.example>\n\n").encode()
    line = f"folder {folder} message {number}: the quick brown fox jumps over the lazy dog\n".encode()
    body = (line * (size // len(line) + 1))[:size - len(head) - 1] + b"\n"
    return head + body


def write_tree(tree):
    for folder in range(FOLDERS):
        directory = os.path.join(tree, f"Folder {folder:02d}")
        for number in range(SMALL_PER_FOLDER):
            support.write_file(os.path.join(directory, f"{number}.eml"), message(folder, number, SMALL_SIZE))
        if folder in LARGE_IN:
            support.write_file(os.path.join(directory, "large.eml"), message(folder, "large", LARGE_SIZE))


class LargeMessages(unittest.TestCase):
    def setUp(self):
        support.require_program()
        self.scratch = support.Scratch()
        self.addCleanup(self.scratch.close)

    def test_messages_of_several_mib_among_small_ones_all_arrive(self):
        tree = self.scratch.join("tree")
        write_tree(tree)
        store = self.scratch.join("store")

        try:
            result = support.run(self.scratch, ["--store", store, tree], timeout=RUN_BOUND)
        except subprocess.TimeoutExpired as expired:  # the program is killed by then
            output = "".join(part.decode(errors="replace") if isinstance(part, bytes) else part
                             for part in (expired.stdout or "", expired.stderr or ""))
            self.fail(f"the import did not end within {RUN_BOUND} s; its output:\n{output[-2000:]}")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        sources = support.source_files(tree)
        self.assertEqual(len(sources), FOLDERS * SMALL_PER_FOLDER + len(LARGE_IN))
        strangers, delivered = support.unmatched_messages(store, sources)
        self.assertEqual(strangers, [])
        self.assertEqual(set(delivered), set(sources), "every message arrives")
        self.assertEqual(set(delivered.values()), {1}, "and only once")


if __name__ == "__main__":
    unittest.main()
