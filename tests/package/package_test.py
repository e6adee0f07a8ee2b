#!/usr/bin/env python3
"""The Debian package from end to end.

    tests/package/package_test.py BUILD_DIR

Builds vellumir_<version>_<arch>.deb from BUILD_DIR (`cmake --build BUILD_DIR --target package`),
checks what it holds with lintian, appstreamcli, desktop-file-validate and man, then installs it
with dpkg, imports a small tree with vellumir-import from the PATH, starts the window offscreen
for a moment, removes the package again on every way out and checks that nothing of it is left.

Installing needs root: run by another user, the test checks the package and skips the rest,
saying so. It refuses to run where a vellumir package is installed already, since it would
remove it.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PACKAGE = "vellumir"
COMPONENT = "/usr/lib/vellumir/component/libvellumir_component.so"
REGISTRY_ENTRIES = (
    "/usr/lib/vellumir/registry/clsid/{0B8ADD15-7E5D-4847-9AB4-3D89B84490F4}",
    "/usr/lib/vellumir/registry/typelib/{3C12A981-2B4E-4077-BF44-75CC4206887E}/2.5/0",
)
METAINFO = "/usr/share/metainfo/io.github.vellumir.Vellumir.metainfo.xml"
DESKTOP_ENTRY = "/usr/share/applications/vellumir.desktop"
MANUAL_PAGES = ("/usr/share/man/man1/vellumir.1.gz", "/usr/share/man/man1/vellumir-import.1.gz")
EXPECTED_FILES = (
    "/usr/bin/vellumir",
    "/usr/bin/vellumir-import",
    COMPONENT,
    *REGISTRY_ENTRIES,
    DESKTOP_ENTRY,
    METAINFO,
    *MANUAL_PAGES,
    "/usr/share/icons/hicolor/48x48/apps/vellumir.png",
    "/usr/share/icons/hicolor/32x32/apps/vellumir.png",
    "/usr/share/icons/hicolor/16x16/apps/vellumir.png",
    "/usr/share/doc/vellumir/copyright",
    "/usr/share/doc/vellumir/changelog.gz",
)
# Libraries the programs link: dpkg-shlibdeps must have turned them into dependencies.
EXPECTED_DEPENDENCIES = ("libc6", "libstdc++6", "libqt6widgets6", "libqt6core6")
# The programs run from the PATH with nothing of the build tree or the caller's settings.
SYSTEM_PATH = "/usr/bin:/bin"
WINDOW_SECONDS = 3
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
COMMAND_TIMEOUT = 600
MESSAGE = (b"From: Ann Example <ann@example.org>\n"
           b"To: Bo Example <bo@example.org>\n"
           b"Subject: package test 7f3c2e\n"
           b"Date: Thu, 17 Dec 2026 09:30:00 +0000\n"
           b"\n"
           b"Imported by the installed vellumir-import.\n")


class Failure(Exception):
    pass


def run(command, *, check=True, **options):
    """Runs command, capturing its output as text; a failure names the command and shows its output."""
    options.setdefault("timeout", COMMAND_TIMEOUT)
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(command)} ended with status {result.returncode}\n"
                      f"{result.stdout}{result.stderr}")
    return result


def step(text):
    print(f"-- {text}", flush=True)


def cache_value(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise Failure(f"{build_dir}/CMakeCache.txt has no {name}: is it a configured build directory?")


def build_package(build_dir):
    version = cache_value(build_dir, "CMAKE_PROJECT_VERSION")
    architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
    deb = os.path.join(build_dir, f"{PACKAGE}_{version}_{architecture}.deb")
    if os.path.exists(deb):
        os.remove(deb)
    step(f"building {os.path.basename(deb)}")
    run(["cmake", "--build", build_dir, "--target", "package"])
    if not os.path.isfile(deb):
        raise Failure(f"the package target did not make {deb}")
    return deb, version


def check_control(deb, version):
    fields = {}
    for name in ("Package", "Version", "Depends", "Maintainer", "Section", "Priority"):
        fields[name] = run(["dpkg-deb", "--field", deb, name]).stdout.strip()
    if fields["Package"] != PACKAGE or fields["Version"] != version:
        raise Failure(f"the package is {fields['Package']} {fields['Version']}, not {PACKAGE} {version}")
    depended = {item.split()[0] for item in fields["Depends"].replace("|", ",").split(",") if item.strip()}
    missing = [name for name in EXPECTED_DEPENDENCIES if name not in depended]
    if missing:
        raise Failure(f"Depends lacks {', '.join(missing)}: {fields['Depends']!r}")
    for name in ("Maintainer", "Section", "Priority"):
        if not fields[name]:
            raise Failure(f"the package has no {name} field")
    print(f"   Depends: {fields['Depends']}")


def check_contents(root):
    missing = [path for path in EXPECTED_FILES if not os.path.isfile(root + path)]
    if missing:
        raise Failure("the package lacks " + ", ".join(missing))
    for entry in REGISTRY_ENTRIES:
        with open(root + entry, encoding="utf-8") as registered:
            named = registered.read().strip()
        if named != COMPONENT:
            raise Failure(f"{entry} names {named!r}, not the installed component {COMPONENT}")


def check_lintian(deb):
    result = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", deb], check=False)
    print(result.stdout + result.stderr, end="")
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    if result.returncode != 0 or errors:
        raise Failure(f"lintian reports errors (status {result.returncode})")


def check_metadata(root):
    run(["appstreamcli", "validate", "--no-net", root + METAINFO])
    result = run(["desktop-file-validate", root + DESKTOP_ENTRY])
    if result.stdout.strip():
        raise Failure("desktop-file-validate: " + result.stdout)


def check_manual_pages(root):
    environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANROFFSEQ="")
    for page in MANUAL_PAGES:
        result = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", root + page], env=environment)
        if result.stderr.strip():
            raise Failure(f"man --warnings on {page}:\n{result.stderr}")


def installed_status():
    """dpkg's state of the package: "not-installed" also when dpkg has no record of it."""
    result = run(["dpkg-query", "--show", "--showformat=${db:Status-Status}", PACKAGE], check=False)
    return result.stdout.strip() if result.returncode == 0 else "not-installed"


def program_environment(home):
    return {"PATH": SYSTEM_PATH, "HOME": home, "LANG": "C.UTF-8", "QT_QPA_PLATFORM": "offscreen"}


def make_tree(scratch):
    tree = os.path.join(scratch, "export")
    for folder, name in (("Inbox", "1.eml"), ("Projects", "2.eml")):
        os.makedirs(os.path.join(tree, folder))
        with open(os.path.join(tree, folder, name), "wb") as message:
            message.write(MESSAGE)
    return tree


def delivered_messages(store, folder):
    directory = os.path.join(store, "folders", folder, ".maildir", "new")
    if not os.path.isdir(directory):
        return []
    messages = []
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as message:
            messages.append(message.read())
    return messages


def check_import(scratch):
    program = shutil.which("vellumir-import", path=SYSTEM_PATH)
    if program != "/usr/bin/vellumir-import":
        raise Failure(f"vellumir-import on {SYSTEM_PATH} is {program}, not the package's /usr/bin/vellumir-import")
    tree = make_tree(scratch)
    store = os.path.join(scratch, "store")
    step(f"vellumir-import --store {store} {tree}")
    result = run(["vellumir-import", "--store", store, tree], check=False,
                 env=program_environment(os.path.join(scratch, "home")))
    if result.returncode != 0:
        raise Failure(f"vellumir-import ended with status {result.returncode}\n{result.stdout}{result.stderr}")
    expected_line = f"Processed {tree}/Inbox (1 messages)"
    if expected_line not in result.stdout.splitlines():
        raise Failure(f"vellumir-import did not write {expected_line!r}:\n{result.stdout}")
    for folder in ("INBOX", "Projects"):
        if delivered_messages(store, folder) != [MESSAGE]:
            raise Failure(f"the store's {folder} does not hold exactly the imported message")


def check_window(scratch):
    """The window has nothing to report by itself: it must start and still run after a moment."""
    step(f"vellumir, offscreen, for {WINDOW_SECONDS} s")
    window = subprocess.Popen(["vellumir"], env=program_environment(os.path.join(scratch, "home")),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    ended_by_itself = True
    try:
        window.wait(timeout=WINDOW_SECONDS)
    except subprocess.TimeoutExpired:
        ended_by_itself = False
    finally:
        output = end_window(window).decode(errors="replace")
    if ended_by_itself:
        raise Failure(f"vellumir ended by itself within {WINDOW_SECONDS} s, status {window.returncode}\n{output}")
    # The window takes SIGTERM as Stop and Close and ends with 128 + the signal's number.
    if window.returncode != 128 + signal.SIGTERM:
        raise Failure(f"vellumir did not end on SIGTERM with status {128 + signal.SIGTERM} "
                      f"but with status {window.returncode}\n{output}")


def end_window(window):
    """Sends the window SIGTERM (SIGKILL if it does not end) and gives its output."""
    window.terminate()
    try:
        output, _ = window.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        window.kill()
        output, _ = window.communicate()
    return output


def recorded_files():
    """The paths dpkg records for the package; none when it has no record of it."""
    result = run(["dpkg-query", "--listfiles", PACKAGE], check=False)
    return result.stdout.splitlines() if result.returncode == 0 else []


def remove_package():
    # A further signal must not kill dpkg half-way through the removal.
    for number in STOP_SIGNALS:
        signal.signal(number, signal.SIG_IGN)
    step(f"dpkg -r {PACKAGE}")
    run(["dpkg", "--remove", PACKAGE])


def check_nothing_left(files):
    """Every file of the package is gone, and every directory of its own."""
    left = [path for path in files
            if os.path.lexists(path) and (not os.path.isdir(path) or "vellumir" in path.split("/"))]
    if left:
        raise Failure("left after dpkg -r: " + ", ".join(left))
    status = installed_status()
    if status != "not-installed":
        raise Failure(f"dpkg still records {PACKAGE} as {status}")


def exit_on_signal(number, _frame):
    # Raising here runs the finally blocks, so the package is removed on this way out too.
    raise SystemExit(f"stopped by signal {number}")


def install_and_use(deb):
    if installed_status() != "not-installed":
        raise Failure(f"{PACKAGE} is installed already ({installed_status()}); "
                      "the test installs and removes it, so remove it first: dpkg --purge vellumir")
    with tempfile.TemporaryDirectory(prefix="vellumir-package-") as scratch:
        os.makedirs(os.path.join(scratch, "home"))
        try:
            step(f"dpkg -i {os.path.basename(deb)}")
            run(["dpkg", "--install", deb])
            check_import(scratch)
            check_window(scratch)
        finally:
            files = recorded_files()
            remove_package()
    check_nothing_left(files)


def check_package(deb, version):
    check_control(deb, version)
    with tempfile.TemporaryDirectory(prefix="vellumir-deb-") as root:
        run(["dpkg-deb", "--extract", deb, root])
        step("contents, AppStream metadata, desktop entry, manual pages")
        check_contents(root)
        check_metadata(root)
        check_manual_pages(root)
    step("lintian")
    check_lintian(deb)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: package_test.py BUILD_DIR")
    for number in STOP_SIGNALS:
        signal.signal(number, exit_on_signal)
    started = time.monotonic()
    try:
        deb, version = build_package(os.path.abspath(sys.argv[1]))
        check_package(deb, version)
        if os.geteuid() != 0:
            print("package test: SKIPPED installing: dpkg -i and dpkg -r need root "
                  "(the package's contents and metadata were checked)")
            return 0
        install_and_use(deb)
    except Failure as failure:
        print(f"package test: FAILED: {failure}", file=sys.stderr)
        return 1
    print(f"package test: passed in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
