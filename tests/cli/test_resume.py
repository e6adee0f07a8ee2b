"""Running the same import again: the store keeps one copy of each message. A second run stores
nothing and says how many messages were already there; a run stopped part-way and run again ends
with every message exactly once; copies of one message in one folder of the tree are stored once.
Only a setting of the store keeps every copy."""

import os
import re
import signal
import subprocess
import unittest

import cli_support as support

MESSAGES = 1500
PROCESSED = re.compile(rb"^Processed .* \((\d+) messages\)$")


def store_snapshot(store):
    """Every visible message file: path -> bytes."""
    return {path: support.read_bytes(path) for path in support.visible_messages(store)}


class Reruns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch()
        cls.tree = support.generate_tree(cls.scratch.join("tree"), MESSAGES, seed=5, max_size=8192)
        cls.sources = support.source_files(cls.tree)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.close()

    def import_into(self, store, extra_environment=None):
        result = support.run(self.scratch, ["--store", store, self.tree], extra_environment=extra_environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        return support.stored_and_already_there(result.stderr)

    def assert_every_message_once(self, store):
        strangers, delivered = support.unmatched_messages(store, self.sources)
        self.assertEqual(strangers, [])
        self.assertEqual(set(delivered), set(self.sources))
        self.assertEqual([count for count in delivered.values() if count != 1], [])

    def test_a_second_run_stores_nothing_and_says_so(self):
        store = self.scratch.join("store-rerun")
        self.assertEqual(self.import_into(store), (len(self.sources), 0))
        before = store_snapshot(store)
        self.assertEqual(self.import_into(store), (0, len(self.sources)))
        self.assertEqual(store_snapshot(store), before)

    def test_a_stopped_run_run_again_ends_with_every_message_once(self):
        store = self.scratch.join("store-stopped")
        process = support.start(self.scratch, ["--store", store, self.tree],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Stopped once a folder with messages is done, as a user presses Ctrl-C part-way.
            for line in process.stdout:
                found = PROCESSED.match(line.rstrip(b"\n"))
                if found and int(found.group(1)) > 0:
                    process.send_signal(signal.SIGINT)
                    break
            _, stderr = process.communicate(timeout=support.RUN_TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        stderr = stderr.decode(errors="surrogateescape")
        self.assertEqual(process.returncode, 130, stderr)
        first, _ = support.stored_and_already_there(stderr)
        self.assertGreater(first, 0)
        self.assertLess(first, len(self.sources), "the run ended before it could be stopped")

        self.assertEqual(self.import_into(store), (len(self.sources) - first, first))
        self.assert_every_message_once(store)

    def test_keeping_duplicates_stores_every_copy_again(self):
        store = self.scratch.join("store-keep")
        self.import_into(store)
        keep = {"VELLUMIR_DUPLICATES": "keep"}
        self.assertEqual(self.import_into(store, keep), (len(self.sources), 0))
        _, delivered = support.unmatched_messages(store, self.sources)
        self.assertEqual(set(delivered.values()), {2})


class CopiesInOneTree(unittest.TestCase):
    def setUp(self):
        self.scratch = support.Scratch()
        self.addCleanup(self.scratch.close)

    def test_copies_in_one_folder_are_stored_once_and_other_folders_keep_theirs(self):
        message = b"Subject: twice\nMessage-ID: <1@example.org>\n\nbody\n"
        read = b"X-Mozilla-Status: 0001\nX-Mozilla-Keys: todo                \n" + message
        other = b"Subject: twice\nMessage-ID: <1@example.org>\n\nanother body\n"
        tree = self.scratch.join("tree")
        files = {"Inbox/a.eml": message, "Inbox/b.eml": message, "Inbox/c.eml": read, "Inbox/d.eml": other,
                 "Work/a.eml": message}
        for name, data in files.items():
            support.write_file(os.path.join(tree, name), data)
        store = self.scratch.join("store")
        result = support.run(self.scratch, ["--store", store, tree])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(support.stored_and_already_there(result.stderr), (3, 2))
        inbox = sorted(support.read_bytes(path) for path in support.visible_messages(os.path.join(store, "folders", "INBOX")))
        self.assertEqual(len(inbox), 2)
        self.assertIn(other, inbox)
        self.assertEqual(len(support.visible_messages(os.path.join(store, "folders", "Work"))), 1)


if __name__ == "__main__":
    support.require_program()
    unittest.main()
