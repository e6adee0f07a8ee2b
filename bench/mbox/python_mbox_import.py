#!/usr/bin/env python3
"""The conversion as people script it with the standard library: every mbox file of a Thunderbird
mail directory read with mailbox.mbox, its messages added to a mailbox.Maildir folder of the same
name and nesting (NAME.sbd/CHILD becomes NAME.CHILD). The benchmark's scripted reference.

    python_mbox_import.py MAIL_DIRECTORY TARGET_MAILDIR

Prints the number of messages added. mailbox.mbox starts a message at every line that begins
"From ", so a body line that does is taken for a new message: its count is that of such lines.
"""

import mailbox
import os
import sys


def mbox_files(directory):
    """(folder name with "." between levels, path) of every mbox file, skipping Thunderbird's own."""
    for current, subdirectories, files in os.walk(directory):
        subdirectories.sort()
        relative = os.path.relpath(current, directory)
        parents = [] if relative == "." else [part[:-len(".sbd")] for part in relative.split(os.sep)]
        for name in sorted(files):
            if not name.endswith(".msf"):
                yield ".".join(parents + [name]), os.path.join(current, name)


def import_mail_directory(directory, target):
    root = mailbox.Maildir(target, factory=None, create=True)
    added = 0
    for folder_name, path in mbox_files(directory):
        folder = root.add_folder(folder_name)
        source = mailbox.mbox(path, factory=None, create=False)
        for key in source.iterkeys():
            folder.add(source.get_bytes(key))
            added += 1
        source.close()
    return added


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: python_mbox_import.py MAIL_DIRECTORY TARGET_MAILDIR")
    print(f"{import_mail_directory(argv[0], argv[1])} messages")


if __name__ == "__main__":
    main(sys.argv[1:])
