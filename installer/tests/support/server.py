#!/usr/bin/python3
"""The account, product and advertising service on 127.0.0.1 for the
manager's tests. Prints its port on the first line of standard output.

Replies come from the fixture folder. POST /_control with
{"path": ..., "status": ..., "body": ..., "delay": seconds, "times": n}
overrides the reply of one path (for "times" requests, all when absent);
{"set": {...}} changes the state (password, access token, lifetimes,
catalogue file); GET /_requests gives every request received so far, each
with its "connection" number and "time" (seconds); GET /_connections gives
every connection with its "opened" and "closed" times (null while open).

Downloads: {"serve": {"path": ..., "source": file, ...}} serves the file's
bytes at the path, for HEAD and ranged GET, with these choices: "cut": bytes
after which each response ends; "ignoreRange": true (200, whole body);
"headStatus"/"getStatus": a status page instead; "noLength": true; "rate":
bytes per second; "stall": seconds before the body; "rangeShift": bytes the
Content-Range start is wrong by. {"open": port} starts a second listener on
that port (a connection refused until then), {"close": port} ends it.
"""
import itertools
import json
import os
import select
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FIXTURES = sys.argv[1]
LOCK = threading.Lock()
STATE = {
    "password": "s3cret<&>",
    "access": "access-1",
    "refresh": "refresh-1",
    "accessExpiresIn": "1h",
    "refreshExpiresIn": "2w",
    "iat": None,
    "renewedAccess": "access-2",
    "catalogue": "catalogue.json",
    "purchases": "purchases.json",
}
OVERRIDES = {}
REQUESTS = []
SERVED = {}
CONNECTIONS = []
NUMBERS = itertools.count()


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def gql_error(message):
    return 200, json.dumps({"errors": [{"message": message}], "data": None}).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with LOCK:
            self.number = next(NUMBERS)
            CONNECTIONS.append({"id": self.number, "opened": time.time(), "closed": None})

    def finish(self):
        self.mark_closed()
        super().finish()

    def mark_closed(self):
        with LOCK:
            entry = CONNECTIONS[self.number]
            if entry["closed"] is None:
                entry["closed"] = time.time()

    def wait_unless_closed(self, seconds):
        """Sleeps, but ends early when the client closes the connection."""
        end = time.time() + seconds
        while time.time() < end:
            readable, _, _ = select.select([self.connection], [], [], min(0.05, end - time.time()))
            if readable:
                try:
                    gone = self.connection.recv(1, socket.MSG_PEEK) == b""
                except OSError:
                    gone = True
                if gone:
                    self.mark_closed()
                    self.close_connection = True
                    return False
                time.sleep(0.01)
        return True

    def reply(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = urllib.parse.urlparse(self.path).path
        if path == "/_control":
            command = json.loads(body)
            with LOCK:
                if "set" in command:
                    STATE.update(command["set"])
                if "path" in command:
                    OVERRIDES[command["path"]] = command
                if "serve" in command:
                    SERVED[command["serve"]["path"]] = command["serve"]
                if "open" in command:
                    start_listener(command["open"])
                if "close" in command:
                    stop_listener(command["close"])
                if command.get("clear"):
                    OVERRIDES.clear()
                    REQUESTS.clear()
            return self.reply(200, b"{}")
        if path == "/_requests":
            with LOCK:
                return self.reply(200, json.dumps(REQUESTS).encode())
        if path == "/_connections":
            with LOCK:
                return self.reply(200, json.dumps(CONNECTIONS).encode())
        with LOCK:
            REQUESTS.append({"method": method, "path": path,
                             "connection": self.number, "time": time.time(),
                             "authorization": self.headers.get("Authorization", ""),
                             "contentType": self.headers.get("Content-Type", ""),
                             "range": self.headers.get("Range", ""),
                             "body": body.decode("utf-8", "replace")})
            override = OVERRIDES.get(path)
            if override is not None and "times" in override:
                override["times"] -= 1
                if override["times"] < 0:
                    override = None
            served = SERVED.get(path)
        if served is not None and method in ("GET", "HEAD"):
            return self.serve_file(method, served)
        if override is not None:
            time.sleep(override.get("delay", 0))
            if "body" in override or "status" in override:
                text = override.get("body", "")
                if "fixture" in override:
                    text = fixture(override["fixture"]).decode()
                return self.reply(override.get("status", 200), text.encode(),
                                  override.get("contentType", "application/json"))
        status, answer = self.route(method, path, body)
        self.reply(status, answer, "text/html" if status == 404 else "application/json")

    def serve_file(self, method, served):
        status = served.get("headStatus" if method == "HEAD" else "getStatus")
        if status:
            return self.reply(status, b"<html><body>status page</body></html>", "text/html")
        source = open(served["source"], "rb")
        try:
            self.send_file(method, served, source)
        finally:
            source.close()

    def send_file(self, method, served, source):
        # Read from the file as it is sent, so that large files cost no memory.
        total = os.fstat(source.fileno()).st_size
        first = 0
        ranged = self.headers.get("Range", "")
        if method == "GET" and ranged.startswith("bytes=") and not served.get("ignoreRange"):
            first = int(ranged[6:].split("-")[0])
        if first > total:
            return self.reply(416, b"", "text/plain")
        length = total - first
        self.send_response(206 if first and method == "GET" else 200)
        self.send_header("Content-Type", "application/octet-stream")
        if first and method == "GET":
            shown = first + served.get("rangeShift", 0)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (shown, total - 1, total))
        if served.get("noLength"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length if method == "GET" else total))
        self.end_headers()
        if method == "HEAD":
            return
        if not self.wait_unless_closed(served.get("stall", 0)):
            return
        limit = min(served.get("cut", length), length)
        rate = served.get("rate", 0)
        source.seek(first)
        sent = 0
        try:
            while sent < limit:
                want = min(1 << 20, limit - sent)
                if rate:
                    want = min(want, max(1, rate // 20))
                block = source.read(want)
                if not block:
                    break
                if rate:
                    time.sleep(len(block) / rate)
                self.wfile.write(block)
                sent += len(block)
        except (BrokenPipeError, ConnectionResetError):
            pass
        if sent < length:
            self.close_connection = True

    def bearer_ok(self):
        return self.headers.get("Authorization", "") == "Bearer " + STATE["access"]

    def route(self, method, path, body):
        if path == "/graphql" and method == "POST":
            request = json.loads(body)
            name = request.get("operationName")
            if name == "Login":
                given = request["variables"]["input"]
                if given.get("provider") != "local" or given.get("password") != STATE["password"]:
                    return gql_error("Invalid identifier or password")
                login = json.loads(fixture("login.json"))
                login["data"]["login"]["jwt"] = json.dumps({
                    "iat": STATE["iat"] or int(time.time() * 1000), "access": STATE["access"],
                    "accessExpiresIn": STATE["accessExpiresIn"], "refresh": STATE["refresh"],
                    "refreshExpiresIn": STATE["refreshExpiresIn"]})
                return 200, json.dumps(login).encode()
            if name == "Me":
                if not self.bearer_ok():
                    return gql_error("Forbidden access")
                return 200, fixture("me.json")
            if name == "getProducts":
                return 200, fixture(STATE["catalogue"])
            return gql_error("unknown operation")
        if path == "/api/token/refresh" and method == "POST":
            form = urllib.parse.parse_qs(body.decode())
            if form.get("refreshToken") != [STATE["refresh"]]:
                return 401, b'{"error":"invalid refresh token"}'
            STATE["access"] = STATE["renewedAccess"]
            return 200, json.dumps({"access": STATE["access"], "accessExpiresIn": "1h"}).encode()
        if path == "/api/user/purchased-products" and method == "GET":
            if not self.bearer_ok():
                return 401, b'{"success":false,"licenseKeys":[]}'
            return 200, fixture(STATE["purchases"])
        if path.startswith("/ads/") and method == "GET":
            try:
                return 200, fixture(path[1:])
            except OSError:
                pass
        return 404, b"<html><body><h1>404 Not Found</h1></body></html>"

    def do_GET(self):
        self.handle_any("GET")

    def do_HEAD(self):
        self.handle_any("HEAD")

    def do_POST(self):
        self.handle_any("POST")


LISTENERS = {}


def start_listener(port):
    extra = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    extra.daemon_threads = True
    LISTENERS[port] = extra
    threading.Thread(target=extra.serve_forever, daemon=True).start()


def stop_listener(port):
    extra = LISTENERS.pop(port, None)
    if extra is not None:
        extra.shutdown()
        extra.server_close()


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
