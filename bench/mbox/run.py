#!/usr/bin/env python3
"""Times the import of a Thunderbird profile in mbox files against copying the same messages as
an export tree, as medians of several runs with the order of the tools rotating, and gives the
peak memory of each:

  copy      cp -r of the export tree, then sync: the floor for writing the same bytes durably
  profile   vellumir-import of the profile (prefs.js, its Local Folders one mbox file per folder)
  python    python_mbox_import.py (mailbox.mbox into mailbox.Maildir) of its mbox files, then sync
  export    vellumir-import of the export tree, for reference

The export tree comes from bench/import/generate_tree.py; the profile is made from it, each
directory an mbox file that holds its files as messages. Every run's message count is checked:
the imports' against the tree, Python's against the lines that begin "From " (where mailbox.mbox
starts a message).

With --memory-gib, a single mbox file of that size (the tree's messages over and over, and one
message of --largest-mib) is written, imported once for its peak memory, and removed.

    bench/mbox/run.py --build build --messages 50000 --runs 5 --work /var/tmp/vellumir-bench-mbox
    bench/mbox/run.py --build build --messages 50000 --runs 0 --memory-gib 3
"""

import argparse
import os
import shutil
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "import"))
import run as import_bench  # noqa: E402  the tree generator's runner: timed(), count_store_messages()

ENVELOPE = b"From - Mon Jan  5 10:00:00 2004\n"
PREFS = (b'// Mozilla User Preferences\n\n'
         b'user_pref("mail.account.account1.server", "server1");\n'
         b'user_pref("mail.accountmanager.accounts", "account1");\n'
         b'user_pref("mail.accountmanager.defaultaccount", "account1");\n'
         b'user_pref("mail.accountmanager.localfoldersserver", "server1");\n'
         b'user_pref("mail.server.server1.directory-rel", "[ProfD]Mail/Local Folders");\n'
         b'user_pref("mail.server.server1.name", "Local Folders");\n'
         b'user_pref("mail.server.server1.type", "none");\n')


def mbox_entry(data):
    """A message as an mbox holds it: its envelope line, and a line end of its own where it has
    none, so that the empty line before the next envelope line is the separator's."""
    return ENVELOPE + data + (b"" if data.endswith(b"\n") else b"\n") + b"\n"


def from_lines(data):
    return data.startswith(b"From ") + data.count(b"\nFrom ")


def write_mail_directory(tree, directory):
    """Each directory of the tree becomes an mbox file, its sub-directories NAME.sbd/. Gives the
    number of messages and the number of lines that begin "From "."""
    count = 0
    starts = 0
    for current, subdirectories, files in os.walk(tree):
        subdirectories.sort()
        relative = os.path.relpath(current, tree)
        if relative == ".":
            continue
        parts = relative.split(os.sep)
        mbox = os.path.join(directory, *[part + ".sbd" for part in parts[:-1]], parts[-1])
        os.makedirs(os.path.dirname(mbox), exist_ok=True)
        with open(mbox, "wb") as stream:
            for name in sorted(files):
                with open(os.path.join(current, name), "rb") as message:
                    data = message.read()
                entry = mbox_entry(data)
                stream.write(entry)
                count += 1
                starts += from_lines(entry)
        open(mbox + ".msf", "wb").close()
    return count, starts


def write_profile(tree, profile):
    """A profile whose one account is Local Folders, made from the tree."""
    shutil.rmtree(profile, ignore_errors=True)
    os.makedirs(profile)
    with open(os.path.join(profile, "prefs.js"), "wb") as stream:
        stream.write(PREFS)
    return write_mail_directory(tree, os.path.join(profile, "Mail", "Local Folders"))


def write_large_mbox(tree, path, size, largest):
    """The tree's messages over and over up to size bytes, each copy made different, with one
    message of largest bytes in the middle. Gives the number of messages."""
    paths = [os.path.join(d, f) for d, _, files in os.walk(tree) for f in sorted(files)]
    big = mbox_entry(b"Subject: the largest\n\n" + (b"x" * 1023 + b"\n") * (largest // 1024))
    written = count = 0
    with open(path, "wb") as stream:
        while written < size:
            with open(paths[count % len(paths)], "rb") as message:
                # A header of its own, so that no copy is a duplicate the import would pass over.
                entry = mbox_entry(b"X-Copy: %d\n" % count + message.read())
            if big is not None and written >= size // 2:
                entry, big = big, None
            stream.write(entry)
            written += len(entry)
            count += 1
    return count


def measure_memory(arguments, tree, cli):
    path = os.path.join(arguments.work, "large.mbox")
    target = os.path.join(arguments.work, "target-large")
    shutil.rmtree(target, ignore_errors=True)
    try:
        count = write_large_mbox(tree, path, int(arguments.memory_gib * 2**30), arguments.largest_mib << 20)
        size = os.path.getsize(path)
        elapsed, _, peak = import_bench.timed([cli, "--store", target, path])
        stored = import_bench.count_store_messages(target)
        if stored != count:
            raise RuntimeError(f"the large mbox left {stored} messages, expected {count}")
        print(f"\nan mbox of {size / 2**30:.2f} GiB, {count} messages, the largest {arguments.largest_mib} MiB: "
              f"{elapsed:.1f} s, peak resident set {peak / 1024:.1f} MiB")
    finally:
        shutil.rmtree(target, ignore_errors=True)
        if os.path.exists(path):
            os.remove(path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--messages", type=int, default=50000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default="/var/tmp/vellumir-bench-mbox")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--tools", default="copy,profile,python,export", help="which of copy,profile,python,export")
    parser.add_argument("--memory-gib", type=float, help="also measure the peak memory for a single mbox this large")
    parser.add_argument("--largest-mib", type=int, default=8, help="the large mbox's largest message")
    arguments = parser.parse_args(argv)
    arguments.shape, arguments.min_size, arguments.max_size, arguments.state = "export", None, None, False
    os.makedirs(arguments.work, exist_ok=True)
    tree = import_bench.ensure_tree(arguments, arguments.messages)
    profile = os.path.join(arguments.work, f"profile-{arguments.messages}-seed{arguments.seed}")
    in_mbox, from_starts = write_profile(tree, profile)
    mail_directory = os.path.join(profile, "Mail", "Local Folders")
    files = sum(len(names) for _, _, names in os.walk(tree))
    cli = os.path.join(arguments.build, "bin", "vellumir-import")
    python_import = os.path.join(HERE, "python_mbox_import.py")
    # Each tool: a command that takes the target last, and the messages it must leave (None: not
    # counted).
    every_tool = {
        "copy": (["sh", "-c", 'cp -r "$0" "$1" && sync', tree], None),
        "profile": ([cli, "--store", "{target}", profile], in_mbox),
        "python": (["sh", "-c", 'python3 "$0" "$1" "$2" && sync', python_import, mail_directory, "{target}"],
                   from_starts),
        "export": ([cli, "--store", "{target}", tree], files),
    }
    names = arguments.tools.split(",")
    tools = {name: every_tool[name] for name in names}
    seconds = {name: [] for name in tools}
    memory = {name: 0 for name in tools}
    for run in range(arguments.runs):
        for name in names[run % len(names):] + names[:run % len(names)]:
            target = os.path.join(arguments.work, f"target-{name}")
            shutil.rmtree(target, ignore_errors=True)
            os.sync()
            command = [target if part == "{target}" else part for part in tools[name][0]]
            if "{target}" not in tools[name][0]:
                command.append(target)
            elapsed, _, peak = import_bench.timed(command)
            expected = tools[name][1]
            if expected is not None and import_bench.count_store_messages(target) != expected:
                raise RuntimeError(f"{name} left {import_bench.count_store_messages(target)} messages, "
                                   f"expected {expected}")
            seconds[name].append(elapsed)
            memory[name] = max(memory[name], peak)
            shutil.rmtree(target, ignore_errors=True)
        print(f"run {run + 1}/{arguments.runs}: " + ", ".join(f"{n} {seconds[n][-1]:.2f} s" for n in names), flush=True)
    if arguments.runs > 0:
        print_table(tree, mail_directory, in_mbox, from_starts, seconds, memory)
    if arguments.memory_gib:
        measure_memory(arguments, tree, cli)
    return 0


def print_table(tree, mail_directory, in_mbox, from_starts, seconds, memory):
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(mail_directory) for f in fs)
    medians = {name: statistics.median(values) for name, values in seconds.items()}
    print(f"\n{in_mbox} messages ({from_starts} lines that begin \"From \"), mbox files {size / 1e6:.0f} MB, "
          f"largest message {import_bench.largest_file(tree) / 1e3:.0f} KB")
    print("| tool | median s | against copy | peak memory |\n|---|---|---|---|")
    for name in seconds:
        against = f"{medians[name] / medians['copy']:.2f} x" if "copy" in medians else "-"
        print(f"| {name} | {medians[name]:.2f} | {against} | {memory[name] / 1024:.1f} MiB |")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
