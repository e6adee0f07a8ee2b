#!/usr/bin/env python3
"""The store logs in to Dovecot as auth= asks (VELLUMIR_AUTH), with a token from a password command.

Starts private Dovecots over plaintext imap:// (tls=none in a home of the test's own) and runs the
import driver with a token command that prints token-1, token-2, ... one more each time it runs
(a counter file). Dovecot's oauth2 password database asks a token-introspection service of the
test's own on loopback (http.server) whether a token is active:

- a valid token imports, as OAUTHBEARER where the server offers it and as XOAUTH2 on a server that
  offers only that (Dovecot's login line names the mechanism);
- a token the service does not know fails the run, with the status of the server's error
  challenge in the text and never the token;
- a token that expires during a run: the connection is cut at the CREATE of the second folder and
  the service forgets token-1 at that moment; the run connects again, runs the command again (twice in
  all) and logs in with token-2, and every message is stored once;
- auth=plain and auth=login on a server that offers neither AUTHENTICATE PLAIN nor LOGIN (its
  only mechanism is AUTHENTICATE LOGIN) are each refused before any login, naming the mechanism,
  the server and what it offers.

usage: oauth2_end_to_end.py <component_import_run>
"""

import http.server
import imaplib
import json
import os
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE)]

import dovecot_end_to_end as store_check  # noqa: E402
import imap_client_test as server  # noqa: E402
import imap_store_end_to_end as store_run  # noqa: E402

HOST = store_run.HOST


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class Introspection:
    """A token-introspection endpoint (RFC 7662) on loopback: the tokens in active are active and
    belong to the test's user; every token asked about is noted in asked."""

    def __init__(self):
        self.active = set()
        self.asked = []
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                form = urllib.parse.parse_qs(self.rfile.read(length).decode())
                self.answer(form.get("token", [""])[0])

            def do_GET(self):
                self.answer(self.headers.get("Authorization", "").removeprefix("Bearer "))

            def answer(self, token):
                with outer.lock:
                    outer.asked.append(token)
                    known = token in outer.active
                body = json.dumps({"active": True, "username": server.USER} if known else {"active": False})
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body.encode())

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer((HOST, 0), Handler)
        self.port = self.http.server_address[1]
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def expire(self, token):
        with self.lock:
            self.active.discard(token)

    def close(self):
        self.http.shutdown()
        self.http.server_close()


def oauth2_dovecot(work, name, service, mechanisms):
    """A plaintext Dovecot whose only password database is oauth2, asking service."""
    conf = os.path.join(work, name + "-oauth2.conf")
    with open(conf, "w") as f:
        f.write("introspection_mode = post\nintrospection_url = http://%s:%d/introspect\n"
                "force_introspection = yes\nusername_attribute = username\n"
                "active_attribute = active\nactive_value = true\n" % (HOST, service.port))
    os.chmod(conf, 0o644)
    passdb = "passdb {\n  driver = oauth2\n  mechanisms = %s\n  args = %s\n}\n" % (mechanisms, conf)
    return server.Dovecot(work, name, None, extra={"auth_mechanisms": mechanisms, "auth_verbose": "yes"},
                          passdb=passdb)


class Account:
    """The user's side: a home whose store.conf says tls=none, and a token command that prints
    token-<n> on its nth run."""

    def __init__(self, work, name):
        self.home = os.path.join(work, name + "-home")
        conf = os.path.join(self.home, ".config", "vellumir", "store.conf")
        os.makedirs(os.path.dirname(conf))
        with open(conf, "w") as f:
            f.write("tls=none\n")
        self.counter = os.path.join(work, name + "-runs")
        self.command = ("n=$(( $(cat %s 2>/dev/null || echo 0) + 1 )); echo $n > %s; echo token-$n"
                        % (self.counter, self.counter))

    def runs(self):
        try:
            with open(self.counter) as f:
                return int(f.read())
        except FileNotFoundError:
            return 0

    def run(self, driver, export, port, auth, command=None):
        return store_run.run_import(driver, export, {
            "VELLUMIR_STORE": "imap://%s@%s:%d" % (server.USER, HOST, port),
            "VELLUMIR_PASSWORD_COMMAND": command or self.command,
            "VELLUMIR_AUTH": auth}, self.home)


def messages(folder, count):
    return [("%s/m%04d.eml" % (folder, i), b"Subject: %s %d\n\nbody %d\n" % (folder.encode(), i, i))
            for i in range(count)]


def check_stored_once(dovecot, files, why):
    """Reads the account back over XOAUTH2 with the token "checker", which the service takes."""
    imap = imaplib.IMAP4(HOST, dovecot.imap_port, timeout=30)
    imap.authenticate("XOAUTH2", lambda _: ("user=%s\x01auth=Bearer checker\x01\x01" % server.USER).encode())
    by_folder = {}
    for path, data in files:
        by_folder.setdefault(path.split("/")[0], []).append(store_check.served_bytes(data))
    for folder, expected in by_folder.items():
        mailbox = "INBOX" if folder == "Inbox" else folder
        served = [body for body, _, _ in store_check.fetch_messages(imap, mailbox)]
        if sorted(served) != sorted(expected):
            fail("%s: %s holds %d messages, expected each of %d once" % (why, mailbox, len(served), len(expected)))
    imap.logout()


def check_valid_tokens(driver, work, service):
    for name, mechanisms, method in (("both", "oauthbearer xoauth2", "OAUTHBEARER"), ("xoauth2", "xoauth2", "XOAUTH2")):
        dovecot = oauth2_dovecot(work, name, service, mechanisms)
        try:
            account = Account(work, name)
            files = messages("Inbox", 3) + messages("Work", 2)
            export = os.path.join(work, name + "-export")
            store_run.write_tree(export, files)
            service.active.update({"token-1", "checker"})
            status, out, err = account.run(driver, export, dovecot.imap_port, "oauth2")
            if status != 0:
                fail("%s: a valid token: status %d\n%s%s\n%s" % (name, status, out, err, dovecot.log()[-3000:]))
            if "method=" + method not in dovecot.log():
                fail("%s: no login with %s in the server's log:\n%s" % (name, method, dovecot.log()[-3000:]))
            if "token-1" not in service.asked or "token-1" in out + err:
                fail("%s: the service was not asked about token-1, or it shows in the output" % name)
            check_stored_once(dovecot, files, name)
            print("checked an import with a valid token as %s" % method)
        finally:
            service.expire("token-1")
            dovecot.stop()


def check_invalid_token(driver, work, service):
    dovecot = oauth2_dovecot(work, "invalid", service, "oauthbearer xoauth2")
    try:
        account = Account(work, "invalid")
        export = os.path.join(work, "invalid-export")
        store_run.write_tree(export, messages("Inbox", 1))
        status, out, err = account.run(driver, export, dovecot.imap_port, "oauth2", "echo unknown-token")
        if status == 0 or "the token was refused: status " not in err or "unknown-token" in out + err:
            fail("an unknown token: status %d, expected a failure with the server's status\n%s%s" % (status, out, err))
        print("checked a refused token: %s" % err.strip().splitlines()[-1])
    finally:
        dovecot.stop()


class TokenExpiringCutter(store_run.CommandCutter):
    """Cuts the connection as CommandCutter does, and at that moment the service forgets token."""

    def __init__(self, port, pattern, nth, service, token):
        self.service, self.token = service, token
        super().__init__(port, pattern, nth)

    def _forwarded(self, link, data):
        cuts = self.cuts
        super()._forwarded(link, data)
        if self.cuts != cuts:
            self.service.expire(self.token)


def check_token_expired_during_run(driver, work, service):
    dovecot = oauth2_dovecot(work, "expiring", service, "oauthbearer xoauth2")
    try:
        account = Account(work, "expiring")
        files = messages("Inbox", 100) + messages("Work", 100)
        export = os.path.join(work, "expiring-export")
        store_run.write_tree(export, files)
        service.active.update({"token-1", "token-2", "checker"})
        # Cut at the CREATE of Work, once the Inbox's messages went: what is checked here is the token;
        # a cut among APPENDs in flight is the store's reconnect tests' concern.
        cutter = TokenExpiringCutter(dovecot.imap_port, b" CREATE ", 1, service, "token-1")
        try:
            status, out, err = account.run(driver, export, cutter.port, "oauth2")
        finally:
            cutter.close()
        if cutter.cuts != 1:
            fail("a token expired during the run: the connection was not cut")
        if status != 0:
            fail("a token expired during the run: status %d\n%s%s\n%s" % (status, out, err, dovecot.log()[-3000:]))
        if account.runs() != 2:
            fail("a token expired during the run: the command ran %d times, expected 2" % account.runs())
        if "token-2" not in service.asked:
            fail("a token expired during the run: the server was never given token-2")
        check_stored_once(dovecot, files, "a token expired during the run")
        print("checked a token that expired during the run: fetched again at the reconnect")
    finally:
        dovecot.stop()


def check_mechanisms_not_offered(driver, work):
    """A Dovecot whose only mechanism is LOGIN (SASL): it offers no AUTHENTICATE PLAIN, and without
    PLAIN no LOGIN command either (LOGINDISABLED)."""
    export = os.path.join(work, "refused-export")
    store_run.write_tree(export, messages("Inbox", 1))
    account = Account(work, "refused")
    dovecot = server.Dovecot(work, "login-only", None, extra={"auth_mechanisms": "login"})
    try:
        where = "the server %s:%d " % (HOST, dovecot.imap_port)
        for auth, expected in (("plain", "does not offer AUTHENTICATE PLAIN; it offers AUTHENTICATE LOGIN"),
                               ("login", "does not offer LOGIN (it announces LOGINDISABLED); it offers "
                                         "AUTHENTICATE LOGIN")):
            status, out, err = account.run(driver, export, dovecot.imap_port, auth, "echo %s" % server.PASSWORD)
            text = where + expected + " (the way to log in is chosen with VELLUMIR_AUTH)"
            if status == 0 or text not in err or server.PASSWORD in out + err:
                fail("auth=%s where it is not offered: status %d, expected %r\n%s%s" % (auth, status, text, out, err))
            print("checked auth=%s refused: %s" % (auth, err.strip().splitlines()[-1]))
        if "Login: user=" in dovecot.log():
            fail("a refused mechanism logged in:\n" + dovecot.log()[-2000:])
    finally:
        dovecot.stop()


def check_all(driver, work):
    service = Introspection()
    try:
        check_mechanisms_not_offered(driver, work)
        check_valid_tokens(driver, work, service)
        check_invalid_token(driver, work, service)
        check_token_expired_during_run(driver, work, service)
        return 0
    finally:
        service.close()


if __name__ == "__main__":
    sys.exit(server.script_main(__doc__, "vellumir-oauth2-", check_all))
