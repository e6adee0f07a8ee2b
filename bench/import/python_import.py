#!/usr/bin/env python3
"""The import as people script it with the standard library: one mailbox.Maildir folder per
directory of the tree, every file added as one message. The benchmark's second reference.

    python_import.py SOURCE_TREE TARGET_MAILDIR
"""

import mailbox
import os
import sys


def import_tree(source, target):
    root = mailbox.Maildir(target, factory=None, create=True)
    imported = 0
    for directory, subdirectories, files in os.walk(source):
        subdirectories.sort()
        relative = os.path.relpath(directory, source)
        folder = root if relative == "." else root.add_folder(relative.replace(os.sep, "."))
        for name in sorted(files):
            with open(os.path.join(directory, name), "rb") as stream:
                folder.add(stream.read())
            imported += 1
    return imported


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: python_import.py SOURCE_TREE TARGET_MAILDIR")
    count = import_tree(argv[0], argv[1])
    print(f"{count} messages")


if __name__ == "__main__":
    main(sys.argv[1:])
