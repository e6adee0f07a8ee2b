#!/usr/bin/env python3
"""Times uploads of one generated tree into a private Dovecot over a slow link, as medians of
several runs:

  cli       vellumir-import --store imaps://vellumir@127.0.0.1:PORT (many messages in flight)
  imaplib   imaplib_upload.py: Python's imaplib, one APPEND at a time, each waiting for its OK
  baseline  with --baseline BUILD: the vellumir-import of another build, as cli

Dovecot listens on 127.0.0.1 with imaps (a CA and a certificate made with openssl, the same
settings for every run); both tools reach it through delay_proxy.py, which holds every chunk for
half the round trip in each direction. Before every run the account is emptied and Dovecot
started afresh, so that each run meets a new account: INBOX and Sent, both empty. After every run
the message count of each mailbox is checked against the tree.

    bench/imap/run.py --build build --messages 1000 --large 3,6,10 --round-trips 20,0 --runs 5

--without MULTIAPPEND starts Dovecot offering its own capabilities less those named, after login.
"""

import argparse
import base64
import importlib.util
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
from datetime import datetime, timedelta, timezone

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "component", "imap"), os.path.join(ROOT, "tests", "component")]

import dovecot_end_to_end as store_check  # noqa: E402
import imap_client_test as server  # noqa: E402
import imap_store_end_to_end as store_test  # noqa: E402
import imaplib_upload  # noqa: E402

# The in-flight bound of the importer's IMAP client (AppendLimits: 100 messages or 8 MiB).
IN_FLIGHT_MIB = 8
SENT = "Sent"


def load_import_bench():
    """bench/import/run.py, for its timing of a command (wall, CPU and peak memory of its children)."""
    found = importlib.util.spec_from_file_location("import_bench", os.path.join(ROOT, "bench", "import", "run.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


import_bench = load_import_bench()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory holding bin/vellumir-import")
    parser.add_argument("--messages", type=int, default=1000, help="messages of 2 to 40 KB in the tree")
    parser.add_argument("--large", default="3,6,10", help="sizes in MiB of the large messages added to the Inbox")
    parser.add_argument("--round-trips", default="20,0", help="comma-separated round trips in ms (half each way)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per tool and round trip")
    parser.add_argument("--tools", default="cli,imaplib", help="which of cli,imaplib")
    parser.add_argument("--work", default="/var/tmp/vellumir-bench-imap", help="scratch directory for the tree")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--markdown", help="also write the tables to this file")
    parser.add_argument("--baseline", help="another build directory, timed as the tool 'baseline' beside 'cli'")
    parser.add_argument("--without", default="", help="comma-separated capabilities the server does not offer "
                        "after login, e.g. MULTIAPPEND")
    return parser.parse_args(argv)


def large_message(size, number, seed):
    """A message of exactly size bytes: a short text and a base64 attachment of random bytes, read
    and dated like the rest of the tree."""
    rng = random.Random(seed * 1000003 + number)
    date = datetime(2023, 5, 1, tzinfo=timezone(timedelta(hours=2))) + timedelta(days=number)
    head = (f"X-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\nX-Mozilla-Keys: {'':<80}\n"
            f"Date: {date.strftime('%a, %d %b %Y %H:%M:%S %z')}\nFrom: Grace Okafor <grace@okafor.example>\n"
            f"To: Ada Marchetti <ada@marchetti.example>\nSubject: Photos from the weekend, part {number}\n"
            f"Message-ID: <large.{number}.{seed}@okafor.example>\nMIME-Version: 1.0\n"
            f"Content-Type: multipart/mixed; boundary=\"b{number}\"\n\n"
            f"--b{number}\nContent-Type: text/plain; charset=UTF-8\n\nThe photos, as promised.\n").encode()
    part = (f"\n--b{number}\nContent-Type: image/jpeg; name=\"photos-{number}.jpg\"\n"
            f"Content-Transfer-Encoding: base64\nContent-Disposition: attachment\n\n").encode()
    tail = f"--b{number}--\n".encode()
    room = size - len(head) - len(part) - len(tail)
    # A base64 line of 76 characters and its line end carry 57 bytes.
    attachment = base64.encodebytes(rng.randbytes((room - 2) // 77 * 57))
    filler = room - len(attachment)
    text = (b"-" * (filler - 1) + b"\n") if filler > 0 else b""
    return head + text + part + attachment + tail


def ensure_tree(work, messages, large, seed):
    tree = os.path.join(work, f"tree-{messages}-seed{seed}-large{'_'.join(map(str, large))}")
    stamp = tree + ".done"
    if os.path.exists(stamp):
        return tree
    shutil.rmtree(tree, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "import", "generate_tree.py"), "--messages",
                    str(messages), "--seed", str(seed), "--state", tree], check=True, stdout=subprocess.DEVNULL)
    for number, mib in enumerate(large, 1):
        with open(os.path.join(tree, "Inbox", f"large-{mib:02d}MiB.eml"), "wb") as stream:
            stream.write(large_message(mib << 20, number, seed))
    open(stamp, "w").close()
    return tree


def expected_counts(tree):
    counts = {}
    for mailbox, paths in imaplib_upload.tree_folders(tree, SENT):
        counts[mailbox] = counts.get(mailbox, 0) + len(paths)
    return counts


class Server:
    """The private Dovecot with its CA, the account's password file and a scratch home for the importer."""

    def __init__(self, work, fsync="optimized", without=()):
        os.chmod(work, 0o755)
        self.ca, certificate = store_test.make_certificate(work)
        settings = {"mail_fsync": fsync}
        self.dovecot = server.Dovecot(work, "dovecot", certificate, settings)
        if without:
            # Dovecot's own list after login, less the capabilities left out.
            settings["imap_capability"] = " ".join(self.capabilities(without))
            self.dovecot.stop()
            self.dovecot = server.Dovecot(work, "dovecot-without", certificate, settings)
            left = set(without) & set(self.capabilities(()))
            if left:
                raise RuntimeError(f"the server still offers {sorted(left)}")
        self.password = store_test.password_file(work, "password", server.PASSWORD, 0o600)
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)

    def capabilities(self, without):
        imap = store_test.login(self.dovecot, self.ca)
        try:
            status, data = imap.capability()
        finally:
            imap.logout()
        return [name for name in data[0].decode().split() if name not in without]

    def fresh_account(self):
        """Dovecot started again over an empty account: nothing left of the run before."""
        self.dovecot.stop()
        shutil.rmtree(os.path.join(self.dovecot.dir, "home", "Maildir"), ignore_errors=True)
        os.sync()
        self.dovecot.start()

    def check(self, expected, label):
        """Raises unless every mailbox holds as many messages as its folder in the tree has files."""
        imap = store_test.login(self.dovecot, self.ca)
        try:
            listed = store_check.listed_folders(imap)
            missing = sorted(set(expected) - set(listed))
            if missing:
                raise RuntimeError(f"{label}: the mailboxes {missing} are missing")
            counts = store_check.message_counts(imap, expected)
        finally:
            imap.logout()
        wrong = {name: (counts[name], count) for name, count in expected.items() if counts[name] != count}
        if wrong:
            raise RuntimeError(f"{label}: mailboxes holding (messages, expected): {wrong}")

    def stop(self):
        self.dovecot.stop()


class DelayProxy:
    def __init__(self, target_port, round_trip_ms):
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "delay_proxy.py"), "--target",
                                         f"127.0.0.1:{target_port}", "--delay-ms", str(round_trip_ms / 2)],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=15)


def tool_commands(arguments, place, port):
    store = f"imaps://{server.USER}@127.0.0.1:{port}"
    environment = store_test.program_environment(place.home, {"VELLUMIR_TLS_CA_FILE": place.ca,
                                                              "VELLUMIR_PASSWORD_FILE": place.password})
    cli = os.path.join(arguments.build, "bin", "vellumir-import")
    upload = os.path.join(HERE, "imaplib_upload.py")
    commands = {
        "cli": lambda tree: ([cli, "--store", store, "--sent", SENT, tree], environment),
        "imaplib": lambda tree: ([sys.executable, upload, "--port", str(port), "--ca", place.ca, "--user",
                                  server.USER, "--password-file", place.password, "--sent", SENT, tree], None),
    }
    if arguments.baseline:
        baseline = os.path.join(arguments.baseline, "bin", "vellumir-import")
        commands["baseline"] = lambda tree: ([baseline, "--store", store, "--sent", SENT, tree], environment)
    names = arguments.tools.split(",") + (["baseline"] if arguments.baseline else [])
    return {name: commands[name] for name in names}


def measure_round_trip(arguments, place, tree, round_trip):
    expected = expected_counts(tree)
    proxy = DelayProxy(place.dovecot.imaps_port, round_trip)
    tools = tool_commands(arguments, place, proxy.port)
    names = list(tools)
    seconds = {name: [] for name in names}
    cpu = {name: [] for name in names}
    memory = {name: [] for name in names}
    load_before = os.getloadavg()
    try:
        for run in range(arguments.runs):
            order = names[run % len(names):] + names[:run % len(names)]  # no tool always goes first
            for name in order:
                place.fresh_account()
                command, environment = tools[name](tree)
                elapsed, cpu_seconds, peak = import_bench.timed(command, environment)
                place.check(expected, f"{name} at {round_trip} ms, run {run + 1}")
                seconds[name].append(elapsed)
                cpu[name].append(cpu_seconds)
                memory[name].append(peak)
            print(f"  {round_trip} ms round trip, run {run + 1}/{arguments.runs}: " +
                  ", ".join(f"{name} {seconds[name][-1]:.2f} s" for name in names), flush=True)
    finally:
        proxy.stop()
    return {"round_trip": round_trip, "all": seconds, "cpu": cpu, "memory": memory,
            "load": (load_before, os.getloadavg())}


def tables(all_results, messages, largest):
    lines = ["| round trip | tool | median s | fastest–slowest s | runs (s) | messages/s | CPU s (median) "
             "| peak RSS MiB (max) |", "|---:|---|---:|---:|---|---:|---:|---:|"]
    for results in all_results:
        for name, values in results["all"].items():
            median = statistics.median(values)
            runs = " ".join(f"{value:.2f}" for value in values)
            lines.append(f"| {results['round_trip']} ms | {name} | {median:.2f} | {min(values):.2f}–{max(values):.2f} "
                         f"| {runs} | {messages / median:.0f} | {statistics.median(results['cpu'][name]):.2f} "
                         f"| {max(results['memory'][name]) / 1024:.1f} |")
    limit = 40 + 3 * largest / (1 << 20) + IN_FLIGHT_MIB
    lines += ["", f"| round trip | imaplib / cli (target ≥ 10) | baseline / cli | cli peak RSS MiB (limit 40 + 3 × "
                  f"{largest / (1 << 20):.1f} + {IN_FLIGHT_MIB} = {limit:.1f}) | load average before → after |",
              "|---:|---:|---:|---:|---|"]
    for results in all_results:
        medians = {name: statistics.median(values) for name, values in results["all"].items()}
        speedup = f"{medians['imaplib'] / medians['cli']:.1f}" if {"cli", "imaplib"} <= set(medians) else "-"
        gain = f"{medians['baseline'] / medians['cli']:.2f}" if {"cli", "baseline"} <= set(medians) else "-"
        peak = f"{max(results['memory']['cli']) / 1024:.1f}" if "cli" in medians else "-"
        before, after = results["load"]
        lines.append(f"| {results['round_trip']} ms | {speedup} | {gain} | {peak} | "
                     f"{' '.join(f'{v:.2f}' for v in before)} → {' '.join(f'{v:.2f}' for v in after)} |")
    return "\n".join(lines) + "\n"


def main(argv):
    arguments = parse_arguments(argv)
    if server.missing_tools():
        sys.exit(server.missing_tools())
    os.makedirs(arguments.work, exist_ok=True)
    large = [int(text) for text in arguments.large.split(",") if text]
    tree = ensure_tree(arguments.work, arguments.messages, large, arguments.seed)
    messages = sum(expected_counts(tree).values())
    largest = import_bench.largest_file(tree)
    print(f"{messages} messages, the largest {largest} bytes, in {tree}", flush=True)
    scratch = tempfile.mkdtemp(prefix="vellumir-bench-imap-")
    place = None
    try:
        place = Server(scratch, without=[name for name in arguments.without.split(",") if name])
        all_results = [measure_round_trip(arguments, place, tree, int(text))
                       for text in arguments.round_trips.split(",")]
    finally:
        if place is not None:
            place.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    output = tables(all_results, messages, largest)
    print(output)
    if arguments.markdown:
        with open(arguments.markdown, "w") as stream:
            stream.write(output)


if __name__ == "__main__":
    main(sys.argv[1:])
