"""The command line as users and scripts meet it: help, version, and every kind of bad argument."""

import os
import unittest

import cli_support as support

USAGE = "Usage: vellumir-import [--sent NAME] [--store DIR] [--source KIND] DIRECTORY"


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.scratch = support.Scratch()
        self.addCleanup(self.scratch.close)

    def test_help_and_version_print_on_stdout_and_succeed(self):
        cases = [
            # arguments, what stdout starts with
            (["--help"], USAGE),
            (["-h"], USAGE),
            (["--sent", "Sent", "--help"], USAGE),
            (["--help", "--bogus"], USAGE),  # read left to right: help comes first
            (["--version"], "vellumir-import 1.0.0.1\n"),
            (["--version", "somewhere"], "vellumir-import 1.0.0.1\n"),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                result = support.run(self.scratch, arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(expected), result.stdout)
                self.assertEqual(result.stderr, "")

    def test_version_is_exactly_one_line(self):
        result = support.run(self.scratch, ["--version"])
        self.assertEqual(result.stdout, "vellumir-import 1.0.0.1\n")

    def test_help_names_every_option_and_exit_status(self):
        text = support.run(self.scratch, ["--help"]).stdout
        for needle in ("--sent NAME", "--store DIR", "--source KIND", "--help", "--version", "64", "130"):
            self.assertIn(needle, text)
        # Each status a signal ends the run with, as the manual lists them.
        for status, cause in (("129", "SIGHUP"), ("130", "Ctrl-C"), ("143", "SIGTERM")):
            self.assertRegex(text, r"\n  %s +the run was stopped \w+ %s\n" % (status, cause))

    def test_bad_arguments_give_usage_on_stderr_and_64(self):
        cases = [
            # arguments, what the first line of stderr names
            ([], "no DIRECTORY"),
            (["--bogus", "tree"], "unknown option --bogus"),
            (["-x", "tree"], "unknown option -x"),
            (["tree", "--sent"], "--sent needs a value"),
            (["--sent"], "--sent needs a value"),
            (["tree", "--store"], "--store needs a directory"),
            (["--store=", "tree"], "--store needs a directory"),
            (["--source", "thunderbird", "tree"], "--source needs one of export, profile, maildir, mbox"),
            (["tree", "--source"], "--source needs one of"),
            (["one", "two"], "only one DIRECTORY"),
            ([""], "DIRECTORY is empty"),
            (["--sent", "Sent"], "no DIRECTORY"),
        ]
        for arguments, reason in cases:
            with self.subTest(arguments=arguments):
                result = support.run(self.scratch, arguments)
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertEqual(result.stdout, "")
                first, _, rest = result.stderr.partition("\n")
                self.assertIn(reason, first)
                self.assertIn(USAGE, rest)

    def test_a_server_address_for_store_is_passed_on_unchanged(self):
        support.write_file(self.scratch.join("tree", "Inbox", "1.eml"), b"Subject: i\n\nbody\n")
        for address in ("imaps://someone@127.0.0.1:1", "IMAP://someone%40example.org@127.0.0.1:1"):
            with self.subTest(address):
                result = support.run(self.scratch, ["--store", address, "tree"], cwd=self.scratch.path)
                # No password file is set: the store says so before it connects anywhere.
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("password-file=", result.stderr)
                self.assertFalse(os.path.exists(self.scratch.join(address.split(":")[0] + ":")),
                                 "not a directory named after the address")

    def test_a_bad_command_line_touches_no_store(self):
        store = self.scratch.join("store")
        result = support.run(self.scratch, ["--store", store, "--bogus", self.scratch.path])
        self.assertEqual(result.returncode, 64)
        self.assertFalse(os.path.exists(store))

    def test_option_forms_that_are_accepted(self):
        support.write_file(self.scratch.join("tree", "Sent", "1.eml"), b"Subject: s\n\nbody\n")
        support.write_file(self.scratch.join("tree", "Inbox", "2.eml"), b"Subject: i\n\nbody\n")
        support.write_file(self.scratch.join("-export", "Sent", "3.eml"), b"Subject: d\n\nbody\n")
        cases = [
            # name, arguments (run in the scratch directory), the directory the log names
            ("separate values", ["--sent", "Sent", "--store", "{store}", "tree"], "tree"),
            ("values after =", ["--sent=Sent", "--store={store}", "tree"], "tree"),
            ("options after the directory", ["tree", "--store", "{store}"], "tree"),
            ("an empty Sent name", ["--sent", "", "--store", "{store}", "tree"], "tree"),
            ("a directory named like an option, after --", ["--store", "{store}", "--", "-export"], "-export"),
            ("a store relative to the current directory", ["--store", "{relative}", "tree"], "tree"),
        ]
        for number, (name, arguments, directory) in enumerate(cases):
            with self.subTest(name):
                store = self.scratch.join(f"store{number}")
                filled = [argument.format(store=store, relative=os.path.basename(store)) for argument in arguments]
                result = support.run(self.scratch, filled, cwd=self.scratch.path)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(f"Processed {directory}/Sent (1 messages)\n", result.stdout)
                self.assertEqual(len(support.visible_messages(store)),
                                 len(support.source_files(self.scratch.join(directory))))

    def test_a_store_at_tilde_is_in_the_home_directory(self):
        support.write_file(self.scratch.join("tree", "Inbox", "1.eml"), b"Subject: i\n\nbody\n")
        cases = [
            # --store, the store's place in the home directory
            ("~", ""),
            ("~/mail", "mail"),
        ]
        for number, (given, inside) in enumerate(cases):
            with self.subTest(given):
                home = self.scratch.join(f"home{number}")
                os.makedirs(home)
                result = support.run(self.scratch, ["--store", given, "tree"], cwd=self.scratch.path,
                                     extra_environment={"HOME": home})
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(len(support.visible_messages(os.path.join(home, inside))), 1)
                self.assertFalse(os.path.exists(self.scratch.join("~")), "not a directory named ~")

    def test_a_store_in_another_users_home_is_refused(self):
        os.makedirs(self.scratch.join("tree"))
        result = support.run(self.scratch, ["--store", "~bob/mail", "tree"], cwd=self.scratch.path)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn("vellumir-import: cannot use --store ~bob/mail: only ~ and ~/... stand for the home directory",
                      result.stderr)
        self.assertEqual(sorted(os.listdir(self.scratch.path)), ["home", "tree"], "nothing made under ./~bob")

    def test_a_directory_named_like_an_option_needs_double_dash(self):
        os.makedirs(self.scratch.join("-export"))
        result = support.run(self.scratch, ["--store", self.scratch.join("store"), "-export"], cwd=self.scratch.path)
        self.assertEqual(result.returncode, 64)
        self.assertIn("unknown option -export", result.stderr)


if __name__ == "__main__":
    unittest.main()
