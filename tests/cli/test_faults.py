"""Runs that meet trouble on the way: a store whose file system fills up, a store that cannot be
written, a chosen directory that does not exist, a tree with unreadable files and directories.
Each ends with its exit status and says why; every readable file still arrives, and nothing
half written is ever visible."""

import os
import re
import subprocess
import unittest

import cli_support as support

FAILURE = re.compile(r"^vellumir-import: the import failed: (.+)$", re.MULTILINE)
SUMMARY_MESSAGES = re.compile(r"^\d+ directories, (\d+) messages stored, ", re.MULTILINE)


class Faults(unittest.TestCase):
    def setUp(self):
        self.scratch = support.Scratch()
        self.addCleanup(self.scratch.close)

    def mount_or_skip(self, target, options):
        reason = support.try_mount(target, options)
        if reason is not None:
            self.skipTest(f"cannot mount a tmpfs here: {reason}")
        self.addCleanup(support.unmount, target)

    def assert_only_whole_messages(self, store, sources):
        strangers, delivered = support.unmatched_messages(store, sources)
        self.assertEqual(strangers, [])
        self.assertEqual([count for count in delivered.values() if count > 1], [])
        return delivered

    def test_a_file_system_that_fills_up_fails_the_run_with_its_cause(self):
        tree = support.generate_tree(self.scratch.join("tree"), 300, seed=5)  # about 6 MB
        store = self.scratch.join("full")
        self.mount_or_skip(store, "size=2m")

        result = support.run(self.scratch, ["--store", store, tree])
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        failure = FAILURE.search(result.stderr)
        self.assertIsNotNone(failure, result.stderr)
        self.assertIn("No space left on device", failure.group(1))
        delivered = self.assert_only_whole_messages(store, support.source_files(tree))
        self.assertLess(len(delivered), 300)
        # The summary counts the messages that reached the store, not those handed to it.
        summary = SUMMARY_MESSAGES.search(result.stderr)
        self.assertIsNotNone(summary, result.stderr)
        self.assertEqual(int(summary.group(1)), len(support.visible_messages(store)))

    def test_a_store_that_cannot_be_written_fails_the_run_with_its_cause(self):
        tree = self.scratch.join("tree")
        support.write_file(os.path.join(tree, "Inbox", "1.eml"), b"Subject: one\n\n1\n")
        support.write_file(os.path.join(tree, "Inbox", "2.eml"), b"Subject: two\n\n2\n")
        cases = [
            # name, how the store is made unwritable, the cause the message must name
            ("no write permission", "unprivileged", "Permission denied"),
            ("read-only mount", "read-only", "Read-only file system"),
        ]
        for name, kind, cause in cases:
            with self.subTest(name):
                store = self.scratch.join(f"store-{kind}")
                user = None
                if kind == "unprivileged":
                    if not support.can_switch_user():
                        self.skipTest("cannot run as an unprivileged user here")
                    os.makedirs(store)  # root's, mode 755: nobody may not write into it
                    user = support.NOBODY
                else:
                    self.mount_or_skip(store, "ro,size=1m")
                result = support.run(self.scratch, ["--store", store, tree], user=user)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                failure = FAILURE.search(result.stderr)
                self.assertIsNotNone(failure, result.stderr)
                self.assertIn(cause, failure.group(1))
                self.assertEqual(support.visible_messages(store), [])

    def test_a_chosen_directory_that_does_not_exist_exits_1_and_says_so(self):
        missing = self.scratch.join("no-such-export")
        store = self.scratch.join("store")
        result = support.run(self.scratch, ["--store", store, missing])
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"Cannot open directory {missing}", result.stdout)
        self.assertIn(f"vellumir-import: cannot open directory {missing}: No such file or directory",
                      result.stderr)
        self.assertFalse(os.path.exists(store), "a run that writes nothing makes no store")

    def test_unreadable_files_and_directories_are_reported_and_the_rest_imported(self):
        if not support.can_switch_user():
            self.skipTest("cannot run as an unprivileged user here")
        tree = support.generate_tree(self.scratch.join("tree"), 120, seed=9)
        inbox = os.path.join(tree, "Inbox")
        locked_files = sorted(os.listdir(inbox))[:3]
        locked_directories = [os.path.join(tree, "Lists", "dev.announce"),   # no access at all
                              os.path.join(tree, "Archives", "2023")]        # passable, not listable
        sources = support.source_files(tree)
        unreadable = {os.path.join(inbox, name) for name in locked_files}
        unreadable |= {os.path.join(directory, name) for directory in locked_directories
                       for name in os.listdir(directory)}
        for name in locked_files:
            os.chmod(os.path.join(inbox, name), 0)
        os.chmod(locked_directories[0], 0)
        os.chmod(locked_directories[1], 0o311)
        store = self.scratch.join("store")
        os.makedirs(store)
        os.chown(store, support.NOBODY, support.NOBODY)

        result = support.run(self.scratch, ["--store", store, tree], user=support.NOBODY)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for name in locked_files:
            self.assertIn(f"Error opening file {name}", result.stdout)
        for directory in locked_directories:
            self.assertIn(f"Cannot open directory {directory}", result.stdout)
        self.assertRegex(result.stderr, r" 3 directories with errors, ")

        delivered = self.assert_only_whole_messages(store, sources)
        readable = {digest for digest, path in sources.items() if path not in unreadable}
        self.assertEqual(set(delivered), readable)


if __name__ == "__main__":
    unittest.main()
