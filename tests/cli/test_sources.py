"""Sources other than an export tree, imported into a Maildir store by vellumir-import: a
Thunderbird mail directory shaped like a real profile's Local Folders (mbox files, NAME.sbd/
sub-folders, Thunderbird's own files, an empty mbox, From lines in bodies, >From lines, CRLF, a
last message without a final newline, expunged and partly downloaded messages, a non-ASCII
folder name), a mail directory in Maildir storage and mbox files; each message is checked byte for
byte in the store, a second run stores nothing, and a run stopped by Ctrl-C inside a large mbox,
then run again, ends with every message exactly once."""

import os
import signal
import unittest

import cli_support as support

ENVELOPE = b"From - Mon Jan  5 10:00:00 2004\n"
ENVELOPE_CRLF = b"From - Mon Jan  5 10:00:00 2004\r\n"

INBOX = [
    b"X-Mozilla-Status: 0001\nSubject: Gr\xfc\xdfe\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\n"
    b"From here on, we talk.\n\nFrom me, a line of prose after an empty line.\n>From escaped\n",
    b"X-Mozilla-Status: 0000\nSubject: two\nDate: Tue, 6 Jan 2004 10:00:00 +0000\n\nbody \x80\x81\xff\n",
]
SENT = [b"Subject: sent\r\nDate: Wed, 7 Jan 2004 10:00:00 +0000\r\n\r\nline\r\n",
        b"Subject: sent too\r\nDate: Thu, 8 Jan 2004 10:00:00 +0000\r\n\r\nline\r\n"]
ARCHIVED = [b"Subject: archived\nDate: Fri, 9 Jan 2004 10:00:00 +0000\n\nno final newline"]
DOTTED = [b"Subject: dotted\nDate: Sat, 10 Jan 2004 10:00:00 +0000\n\nv\n"]
EXPUNGED = b"X-Mozilla-Status: 0009\nSubject: gone\n\nx\n"
PARTIAL = b"X-Mozilla-Status: 0401\nSubject: partial\nDate: Sun, 11 Jan 2004 10:00:00 +0000\n\nfirst part\n"
NON_ASCII_NAME = "Письма"
NAMED = [b"Subject: named\nDate: Mon, 12 Jan 2004 10:00:00 +0000\n\nn\n"]


def mbox(messages, envelope=ENVELOPE, separator=b"\n"):
    return separator.join(envelope + message for message in messages)


def write_local_folders(root):
    files = {
        "Inbox": mbox(INBOX), "Inbox.msf": b"// <!-- <mdb:mork:z v=\"1.4\"/> -->\n",
        "Sent": mbox(SENT, ENVELOPE_CRLF, b"\r\n"), "Sent.msf": b"",
        "Archives": b"", "Archives.msf": b"",
        "Archives.sbd/2023": mbox(ARCHIVED), "Archives.sbd/v1.2": mbox(DOTTED),
        "Trash": mbox([EXPUNGED, PARTIAL]),
        NON_ASCII_NAME: mbox(NAMED),
        "msgFilterRules.dat": b"version=\"9\"\n", "popstate.dat": b"# POP3 State File\n",
        "folderTree.json": b"{}", "virtualFolders.dat": b"version=1\n", "session.json": b"{}",
        "panacea.dat": b"", "filterlog.html": b"<html></html>", "notes.txt": b"a note\n",
    }
    for name, data in files.items():
        support.write_file(os.path.join(root, name), data)
    return root


def folder_messages(store, folder):
    """The bytes of every message of the store's folder, sorted."""
    found = []
    for part in ("cur", "new"):
        directory = os.path.join(store, "folders", folder, ".maildir", part)
        for name in os.listdir(directory) if os.path.isdir(directory) else []:
            found.append(support.read_bytes(os.path.join(directory, name)))
    return sorted(found)


def store_folders(store):
    top = os.path.join(store, "folders")
    return sorted(os.path.relpath(directory, top) for directory, subdirectories, _ in os.walk(top)
                  if ".maildir" in subdirectories)


class MailDirectory(unittest.TestCase):
    def setUp(self):
        self.scratch = support.Scratch()
        self.addCleanup(self.scratch.close)
        self.local = write_local_folders(self.scratch.join("profile", "Mail", "Local Folders"))

    def run_import(self, store, *options):
        result = support.run(self.scratch, ["--store", store, *options, self.local])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_every_message_is_stored_byte_for_byte_once(self):
        store = self.scratch.join("store")
        result = self.run_import(store)

        expected = {"INBOX": INBOX, "Sent Items": SENT, "Archives": [], "Archives/2023": ARCHIVED,
                    "Archives/v1.2": DOTTED, "Trash": [PARTIAL], NON_ASCII_NAME: NAMED}
        self.assertEqual(store_folders(store), sorted(expected))
        for folder, messages in expected.items():
            with self.subTest(folder=folder):
                self.assertEqual(folder_messages(store, folder), sorted(messages))
        self.assertEqual(support.stored_and_already_there(result.stderr), (8, 0))
        self.assertIn(", 1 expunged passed over, ", result.stderr)
        self.assertIn("Skipping " + os.path.join(self.local, "notes.txt") + ": not a mail folder\n", result.stdout)
        self.assertIn("Importing Trash:2 as it is: only part of it was downloaded\n", result.stdout)

        before = {folder: folder_messages(store, folder) for folder in expected}
        again = self.run_import(store)
        self.assertEqual(support.stored_and_already_there(again.stderr), (0, 8))
        self.assertEqual({folder: folder_messages(store, folder) for folder in expected}, before)

    def test_source_export_walks_the_directory_as_a_tree_of_message_files(self):
        store = self.scratch.join("store")
        self.run_import(store, "--source", "export")
        # Files of the chosen directory go to the Inbox, each whole: the mbox file is one message.
        self.assertIn(mbox(INBOX), folder_messages(store, "INBOX"))
        self.assertIn("Archives.sbd", store_folders(store))


class OtherShapes(unittest.TestCase):
    def setUp(self):
        self.scratch = support.Scratch()
        self.addCleanup(self.scratch.close)

    def test_maildir_storage_and_hashed_folder_names(self):
        account = self.scratch.join("profile", "Mail", "pop.example.org")
        messages = {"Inbox/cur/1.eml": b"Subject: a\r\n\r\nA\r\n", "Inbox/cur/2.eml": b"Subject: b\n\nB\n",
                    "Inbox.sbd/a1b2c3d4/cur/3.eml": b"Subject: c\n\nC"}
        for name, data in messages.items():
            support.write_file(os.path.join(account, name), data)
        for name in ("Inbox/new", "Inbox/tmp"):
            os.makedirs(os.path.join(account, name))
        support.write_file(os.path.join(account, "popstate.dat"), b"")
        store = self.scratch.join("store")

        result = support.run(self.scratch, ["--store", store, account])

        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(folder_messages(store, "INBOX"), sorted([b"Subject: a\r\n\r\nA\r\n", b"Subject: b\n\nB\n"]))
        self.assertEqual(folder_messages(store, "INBOX/a1b2c3d4"), [b"Subject: c\n\nC"])

    def test_one_mbox_file_and_a_directory_of_them(self):
        single = self.scratch.join("Work.mbox")
        support.write_file(single, mbox(INBOX))
        directory = self.scratch.join("mboxes")
        support.write_file(os.path.join(directory, "Family.mbox"), mbox(DOTTED))
        support.write_file(os.path.join(directory, "Sent.mbox"), mbox(SENT))
        store = self.scratch.join("store")

        for path in (single, directory):
            result = support.run(self.scratch, ["--store", store, path])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr.count("cannot open directory"), 0, result.stderr)

        self.assertEqual(folder_messages(store, "Work"), sorted(INBOX))
        self.assertEqual(folder_messages(store, "Family"), DOTTED)
        self.assertEqual(folder_messages(store, "Sent Items"), sorted(SENT))

    def test_a_file_given_as_an_mbox_that_does_not_start_as_one_is_refused_with_its_path(self):
        # Further on it holds what reads as an envelope line and a header: none of it is imported.
        notes = self.scratch.join("notes.eml")
        support.write_file(notes, b"Subject: not an mbox\n\nhello\n\n" + ENVELOPE + b"Subject: x\n\nx\n")
        store = self.scratch.join("store")

        result = support.run(self.scratch, ["--store", store, "--source", "mbox", notes])

        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("Not an mbox file %s: it does not start with an envelope line" % notes, result.stdout)
        self.assertIn("0 messages stored", result.stderr)
        self.assertEqual(folder_messages(store, "notes.eml"), [])

    def test_a_run_stopped_inside_a_large_mbox_then_run_again_stores_every_message_once(self):
        count = 4000
        messages = [b"Subject: message %d\nMessage-ID: <%d@example.org>\n\n" % (n, n) + b"x" * 2000 + b"\n"
                    for n in range(count)]
        local = self.scratch.join("Local Folders")
        support.write_file(os.path.join(local, "Inbox"), mbox(messages))
        support.write_file(os.path.join(local, "Inbox.msf"), b"")
        store = self.scratch.join("store")

        run = support.WatchedRun(self.scratch, ["--store", store, local])
        try:
            # Ctrl-C once the store is writing the mbox's messages (into tmp/ before a batch ends), as a
            # user presses it part-way.
            inbox = os.path.join(store, "folders", "INBOX", ".maildir")
            run.wait_for(lambda _: any(os.listdir(os.path.join(inbox, part)) for part in ("tmp", "new", "cur")
                                       if os.path.isdir(os.path.join(inbox, part))))
            run.send(signal.SIGINT)
            status, _, stderr = run.finish()
        finally:
            run.close()
        self.assertEqual(status, 130, stderr)
        first, _ = support.stored_and_already_there(stderr)
        self.assertGreater(first, 0)
        self.assertLess(first, count, "the run ended before it could be stopped")

        again = support.run(self.scratch, ["--store", store, local])
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(support.stored_and_already_there(again.stderr), (count - first, first))
        self.assertEqual(folder_messages(store, "INBOX"), sorted(messages))


if __name__ == "__main__":
    support.require_program()
    unittest.main()
