"""vellumir-import killed outright (SIGKILL: no handler runs, nothing is flushed) at points spread
over a whole run: whatever a mail reader can see in the store afterwards must be byte for byte
one of the source files, and a store left that way must take a full import again."""

import os
import signal
import subprocess
import time
import unittest

import cli_support as support

MESSAGES = 10500   # more than the store gathers before it makes a batch visible, so one commit falls mid-run
EVEN_POINTS = 20   # spread over the whole run
FINAL_POINTS = 6   # crowded into its last sixth, where the store makes the last batch durable and visible
REQUIRED_KILLS = 20


def kill_delays(span):
    even = [span * (point + 0.5) / EVEN_POINTS for point in range(EVEN_POINTS)]
    final = [span * (5 + (point + 0.5) / FINAL_POINTS) / 6 for point in range(FINAL_POINTS)]
    return even + final


class KilledRuns(unittest.TestCase):
    def setUp(self):
        self.scratch = support.Scratch()
        self.addCleanup(self.scratch.close)
        self.tree = support.generate_tree(self.scratch.join("tree"), MESSAGES, seed=11, max_size=4096)
        self.sources = support.source_files(self.tree)

    def full_run_seconds(self):
        store = self.scratch.join("store-complete")
        started = time.monotonic()
        result = support.run(self.scratch, ["--store", store, self.tree])
        seconds = time.monotonic() - started
        self.assertEqual(result.returncode, 0, result.stderr)
        strangers, delivered = support.unmatched_messages(store, self.sources)
        self.assertEqual((strangers, len(delivered)), ([], len(self.sources)))
        return seconds

    def kill_after(self, store, delay):
        """Starts a run, kills it after delay seconds; True when it was still running then."""
        process = support.start(self.scratch, ["--store", store, self.tree], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=support.RUN_TIMEOUT)
        return process.returncode == -signal.SIGKILL

    def assert_only_whole_messages(self, store, point):
        strangers, delivered = support.unmatched_messages(store, self.sources)
        self.assertEqual(strangers, [], f"kill point {point}: messages that are no source file")
        twice = [digest for digest, count in delivered.items() if count > 1]
        self.assertEqual(twice, [], f"kill point {point}: messages delivered twice")
        return sum(delivered.values())

    def test_sigkill_anywhere_leaves_only_whole_messages(self):
        span = self.full_run_seconds()
        kills = []
        store = None
        for point, delay in enumerate(kill_delays(span)):
            for attempt in range(5):  # a run that was quicker this time is killed earlier instead
                store = self.scratch.join(f"store-{point}-{attempt}")
                if self.kill_after(store, delay):
                    kills.append((delay, self.assert_only_whole_messages(store, point)))
                    break
                self.assert_only_whole_messages(store, point)
                delay *= 0.7
        print(f"full run {span:.2f} s; kills (s, messages visible): " +
              ", ".join(f"{delay:.2f}:{count}" for delay, count in kills))
        self.assertGreaterEqual(len(kills), REQUIRED_KILLS)

        # The last killed store, imported into again from the start, ends complete.
        result = support.run(self.scratch, ["--store", store, self.tree])
        self.assertEqual(result.returncode, 0, result.stderr)
        strangers, delivered = support.unmatched_messages(store, self.sources)
        self.assertEqual(strangers, [])
        self.assertEqual(set(delivered), set(self.sources))


if __name__ == "__main__":
    unittest.main()
