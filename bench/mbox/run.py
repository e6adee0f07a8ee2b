#!/usr/bin/env python3
"""Times the import of a Thunderbird mail directory in mbox files against copying the same
messages as an export tree, as medians of several runs, and gives the peak memory of each:

  copy      cp -r of the export tree, then sync: the floor for writing the same bytes durably
  mbox      vellumir-import of the mail directory (one mbox file per folder, NAME.sbd/ nesting)
  export    vellumir-import of the export tree, for reference

The export tree comes from bench/import/generate_tree.py; the mail directory is made from it,
each directory an mbox file that holds its files as messages. Every import's message count is
checked against the tree.

    bench/mbox/run.py --build build --messages 50000 --runs 5 --work /var/tmp/vellumir-bench-mbox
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


def write_mail_directory(tree, directory):
    """Each directory of the tree becomes an mbox file, its sub-directories NAME.sbd/."""
    count = 0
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
                # A message ends with a line end, so that the empty line before the next envelope
                # line is the separator's.
                stream.write(ENVELOPE + data + (b"" if data.endswith(b"\n") else b"\n") + b"\n")
                count += 1
        open(mbox + ".msf", "wb").close()
    return count


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--messages", type=int, default=50000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default="/var/tmp/vellumir-bench-mbox")
    parser.add_argument("--seed", type=int, default=1)
    arguments = parser.parse_args(argv)
    arguments.shape, arguments.min_size, arguments.max_size, arguments.state = "export", None, None, False
    os.makedirs(arguments.work, exist_ok=True)
    tree = import_bench.ensure_tree(arguments, arguments.messages)
    mail_directory = os.path.join(arguments.work, f"local-folders-{arguments.messages}-seed{arguments.seed}")
    shutil.rmtree(mail_directory, ignore_errors=True)
    in_mbox = write_mail_directory(tree, mail_directory)
    files = sum(len(names) for _, _, names in os.walk(tree))
    cli = os.path.join(arguments.build, "bin", "vellumir-import")
    tools = {
        "copy": (["sh", "-c", 'cp -r "$0" "$1" && sync', tree], files),
        "mbox": ([cli, "--store"], in_mbox, mail_directory),
        "export": ([cli, "--store"], files, tree),
    }
    seconds = {name: [] for name in tools}
    memory = {name: 0 for name in tools}
    names = list(tools)
    for run in range(arguments.runs):
        for name in names[run % len(names):] + names[:run % len(names)]:
            target = os.path.join(arguments.work, f"target-{name}")
            shutil.rmtree(target, ignore_errors=True)
            os.sync()
            command = tools[name][0] + [target] + (list(tools[name][2:]) if name != "copy" else [])
            elapsed, _, peak = import_bench.timed(command)
            if name != "copy" and import_bench.count_store_messages(target) != tools[name][1]:
                raise RuntimeError(f"{name} left {import_bench.count_store_messages(target)} messages, "
                                   f"expected {tools[name][1]}")
            seconds[name].append(elapsed)
            memory[name] = max(memory[name], peak)
            shutil.rmtree(target, ignore_errors=True)
        print(f"run {run + 1}/{arguments.runs}: " + ", ".join(f"{n} {seconds[n][-1]:.2f} s" for n in names), flush=True)
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(mail_directory) for f in fs)
    medians = {name: statistics.median(values) for name, values in seconds.items()}
    print(f"\n{in_mbox} messages, mail directory {size / 1e6:.0f} MB, largest message "
          f"{import_bench.largest_file(tree) / 1e3:.0f} KB")
    print("| tool | median s | against copy | peak memory |\n|---|---|---|---|")
    for name in names:
        print(f"| {name} | {medians[name]:.2f} | {medians[name] / medians['copy']:.2f} x | "
              f"{memory[name] / 1024:.1f} MiB |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
