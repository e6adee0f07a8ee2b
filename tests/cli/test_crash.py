"""vellumir-import ended from outside at points spread over a whole run. Killed outright
(SIGKILL: no handler runs, nothing is flushed), whatever a mail reader can see in the store
afterwards must be byte for byte one of the source files. Asked to end (SIGTERM, SIGHUP), it
stops between two entries and commits: the store then holds every message the run reported and
nothing half made. A second signal ends it at once. A store left any of these ways must take a
full import again."""

import os
import re
import signal
import subprocess
import time
import unittest

import cli_support as support

MESSAGES = 10500   # more than the store gathers before it makes a batch visible, so one commit falls mid-run
EVEN_POINTS = 20   # spread over the whole run
FINAL_POINTS = 6   # crowded into its last sixth, where the store makes the last batch durable and visible
REQUIRED_KILLS = 20

# Fractions of a full run at which a run is asked to end: the analysis pass, both sides of the
# batch made visible mid-run, and the last batch.
SIGNAL_POINTS = (0.1, 0.45, 0.7, 0.95)
SECOND_SIGNAL_LINE = "vellumir-import: stopped again: the last batch of messages was not stored\n"
STOP_LINE = re.compile(r"^vellumir-import: stopped by (\S+) between two entries$", re.MULTILINE)


def kill_delays(span):
    even = [span * (point + 0.5) / EVEN_POINTS for point in range(EVEN_POINTS)]
    final = [span * (5 + (point + 0.5) / FINAL_POINTS) / 6 for point in range(FINAL_POINTS)]
    return even + final


def half_made_messages(store):
    """Files left in any folder's tmp/: messages written but never made visible."""
    found = []
    for directory, _, names in os.walk(store):
        if os.path.basename(directory) == "tmp":
            found.extend(os.path.join(directory, name) for name in names)
    return found


class EndedRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch()
        cls.tree = support.generate_tree(cls.scratch.join("tree"), MESSAGES, seed=11, max_size=4096)
        cls.sources = support.source_files(cls.tree)
        cls.span = None

    @classmethod
    def tearDownClass(cls):
        cls.scratch.close()

    def store_path(self, *parts):
        return self.scratch.join(self._testMethodName, "-".join(str(part) for part in parts))

    def full_run_seconds(self):
        if EndedRuns.span is None:
            store = self.scratch.join("store-complete")
            started = time.monotonic()
            result = support.run(self.scratch, ["--store", store, self.tree])
            seconds = time.monotonic() - started
            self.assertEqual(result.returncode, 0, result.stderr)
            strangers, delivered = support.unmatched_messages(store, self.sources)
            self.assertEqual((strangers, len(delivered)), ([], len(self.sources)))
            EndedRuns.span = seconds
        return EndedRuns.span

    def start_run(self, store, stderr=subprocess.DEVNULL):
        return support.start(self.scratch, ["--store", store, self.tree], stdout=subprocess.DEVNULL, stderr=stderr)

    def kill_after(self, store, delay):
        """Starts a run, kills it after delay seconds; True when it was still running then."""
        process = self.start_run(store)
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=support.RUN_TIMEOUT)
        return process.returncode == -signal.SIGKILL

    def signal_after(self, store, signals, delay):
        """Starts a run and sends it signals, back to back, after delay seconds. Gives its exit
        status and standard error, or None when it had ended before."""
        process = self.start_run(store, stderr=subprocess.PIPE)
        try:
            time.sleep(delay)
            if process.poll() is not None:
                process.communicate(timeout=support.RUN_TIMEOUT)
                return None
            for signum in signals:
                process.send_signal(signum)
            _, stderr = process.communicate(timeout=support.RUN_TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return process.returncode, stderr.decode(errors="surrogateescape")

    def signal_within_run(self, signum, point, span):
        """Sends signum at point of a run, earlier on a run that was quicker this time. A run that
        has decided its status already (every message stored, status 0) ends as if the signal came
        after it. Gives the store, the exit status and standard error, or None when every try
        came too late."""
        delay = span * point
        for attempt in range(4):
            store = self.store_path(signum.name, point, attempt)
            ended = self.signal_after(store, [signum], delay)
            delay *= 0.9
            if ended is None:
                continue
            returncode, stderr = ended
            finished = support.summary_of(stderr)[1] == len(self.sources) and not STOP_LINE.search(stderr)
            if returncode == 0 and finished:
                continue
            return store, returncode, stderr
        return None

    def assert_only_whole_messages(self, store, point):
        strangers, delivered = support.unmatched_messages(store, self.sources)
        self.assertEqual(strangers, [], f"point {point}: messages that are no source file")
        twice = [digest for digest, count in delivered.items() if count > 1]
        self.assertEqual(twice, [], f"point {point}: messages delivered twice")
        return sum(delivered.values())

    def assert_import_completes(self, store):
        result = support.run(self.scratch, ["--store", store, self.tree])
        self.assertEqual(result.returncode, 0, result.stderr)
        strangers, delivered = support.unmatched_messages(store, self.sources)
        self.assertEqual(strangers, [])
        self.assertEqual(set(delivered), set(self.sources))
        self.assertEqual([count for count in delivered.values() if count != 1], [], "messages stored twice")

    def test_sigkill_anywhere_leaves_only_whole_messages(self):
        span = self.full_run_seconds()
        kills = []
        store = None
        for point, delay in enumerate(kill_delays(span)):
            for attempt in range(5):  # a run that was quicker this time is killed earlier instead
                store = self.store_path(point, attempt)
                if self.kill_after(store, delay):
                    kills.append((delay, self.assert_only_whole_messages(store, point)))
                    break
                self.assert_only_whole_messages(store, point)
                delay *= 0.7
        print(f"full run {span:.2f} s; kills (s, messages visible): " +
              ", ".join(f"{delay:.2f}:{count}" for delay, count in kills))
        self.assertGreaterEqual(len(kills), REQUIRED_KILLS)

        # The last killed store, imported into again from the start, ends complete.
        self.assert_import_completes(store)

    def test_sigterm_and_sighup_stop_commit_and_exit_128_plus_the_signal(self):
        span = self.full_run_seconds()
        for signum, status in ((signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            stops = []
            for point in SIGNAL_POINTS:
                with self.subTest(signal=signum.name, point=point):
                    ended = self.signal_within_run(signum, point, span)
                    if ended is None:
                        continue  # these runs were quicker; the other points still fall inside theirs
                    store, returncode, stderr = ended
                    self.assertEqual(returncode, status, stderr)
                    stored = self.assert_only_whole_messages(store, point)
                    # Every message the run reported is visible, and none waits in tmp/.
                    self.assertEqual(support.summary_of(stderr)[1], stored, stderr)
                    self.assertEqual(half_made_messages(store), [])
                    if stored < len(self.sources):
                        self.assertEqual(STOP_LINE.findall(stderr), [signum.name], stderr)
                    stops.append((point, stored))
                    if point == SIGNAL_POINTS[1]:
                        self.assert_import_completes(store)
            print(f"{signum.name}: (fraction of a run, messages stored) {stops}")
            self.assertTrue(any(stored < len(self.sources) for _, stored in stops), f"no {signum.name} stopped a run")

    def test_a_second_signal_ends_at_once_with_status_2(self):
        span = self.full_run_seconds()
        for first, second in ((signal.SIGTERM, signal.SIGHUP), (signal.SIGINT, signal.SIGTERM)):
            with self.subTest(first=first.name, second=second.name):
                store = self.store_path(first.name, second.name)
                ended = self.signal_after(store, [first, second], span * 0.5)
                self.assertIsNotNone(ended, "the run ended before the signals")
                returncode, stderr = ended
                self.assertEqual(returncode, 2, stderr)
                self.assertIn(SECOND_SIGNAL_LINE, stderr)
                self.assert_only_whole_messages(store, 0.5)
                if first == signal.SIGTERM:
                    self.assert_import_completes(store)


if __name__ == "__main__":
    unittest.main()
