#!/usr/bin/env python3
"""Stand-in for the Halcyra store, its printer bridge and its support desk, for tests and the demo.

The real services are outside our system. This program runs them as real servers on loopback so the
program's own code paths (TLS, HTTP, JSON) are exercised unchanged:

  web      HTTPS  the store's REST web service and the files it offers for download
  support  HTTPS  the support desk ("/api/v2/cases" and each case's attachments path)
  bridge   TLS    the bridge endpoint: raw bytes both ways, one connection per printer
  control  HTTP   JSON interface for tests: inspect state, push bridge bytes, script failures

At start it makes a throw-away certificate authority and a server certificate with the openssl
command-line tool (into --dir), binds 127.0.0.1, and prints one JSON line on standard output when
every server listens, e.g.

  {"ready": true, "host": "127.0.0.1", "web_port": 40411, ..., "ca_file": "/tmp/x/ca.pem", ...}

Only the Python standard library is used. Run with --help for the options; the control interface
is described in tools/store/README.md.
"""

import argparse
import base64
import binascii
import gzip
import hashlib
import json
import os
import random
import re
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

HOST = "127.0.0.1"
REQUEST_LOG_BODY_LIMIT = 64 * 1024
BRIDGE_IDENTIFY_LIMIT = 64 * 1024
# Printer identifiers are short printable texts (the firmware reports its MCU's unique id in hex).
PRINTER_ID = re.compile(r"^[0-9A-Za-z_.:-]{4,64}$")


def log(verbose, text):
    if verbose:
        sys.stderr.write("store-standin: %s\n" % text)
        sys.stderr.flush()


def b64(data):
    return base64.b64encode(data).decode("ascii")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


# --------------------------------------------------------------------------------------------------
# Certificates


def make_certificates(directory):
    """A fresh CA and a server certificate for 127.0.0.1/localhost; returns the file paths."""
    os.makedirs(directory, exist_ok=True)
    ca_key = os.path.join(directory, "ca.key")
    ca_pem = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "server.key")
    csr = os.path.join(directory, "server.csr")
    pem = os.path.join(directory, "server.pem")
    ext = os.path.join(directory, "server.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def run(args):
        result = subprocess.run(["openssl"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.decode(errors="replace")))

    run(["req", "-x509", "-new"] + curve + ["-keyout", ca_key, "-out", ca_pem, "-days", "30",
         "-subj", "/O=Vantix test/CN=Halcyra store stand-in CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["req", "-new"] + curve + ["-keyout", key, "-out", csr, "-subj", "/O=Vantix test/CN=127.0.0.1"])
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    run(["x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-days", "30",
         "-set_serial", "0x%x" % random.getrandbits(63), "-extfile", ext, "-out", pem])
    os.remove(csr)
    os.remove(ext)
    return ca_pem, pem, key


# --------------------------------------------------------------------------------------------------
# Served files


def firmware_image(version, size=48 * 1024):
    """A deterministic image per version with a DFU suffix (vendor 0x7B4E, product 0x0003) for a raw
    download (DFU 1.0 in the suffix: what dfu-util writes at the program's address), naming its version
    where the simulated printer looks for it."""
    seed = hashlib.sha256(("vantix-firmware-" + version).encode()).digest()
    body = bytearray(("vantix-fw-version=%s\0" % version).encode())
    block = seed
    while len(body) < size:
        block = hashlib.sha256(block).digest()
        body += block
    body = bytes(body[:size])
    suffix = bytes([0x00, 0x01, 0x03, 0x00, 0x4E, 0x7B, 0x00, 0x01]) + b"UFD" + bytes([16])
    crc = (~zlib.crc32(body + suffix)) & 0xFFFFFFFF
    return body + suffix + crc.to_bytes(4, "little")


def installer_image(version):
    return ("#!/bin/sh\n# Vantix printer tool installer %s (stand-in)\necho 'installing Vantix %s'\n"
            % (version, version)).encode() + bytes(range(256)) * 16


# --------------------------------------------------------------------------------------------------
# State


class Store:
    """Everything the services know, behind one lock; JSON views of it for the control interface."""

    def __init__(self, opts):
        self.opts = opts
        self.lock = threading.RLock()
        self.stop = threading.Event()
        self.web_port = 0
        self.reset()

    def reset(self):
        with self.lock:
            if hasattr(self, "hang_release"):
                self.hang_release.set()
            self.hang_release = threading.Event()
            self.users = {}            # lower-case e-mail -> user record
            self.access_tokens = {}    # token -> {"email", "expires"}
            self.refresh_tokens = {}
            self.printers = {}         # cpu id -> printer record
            self.password_resets = []
            self.firmware_queries = []
            self.requests = []
            self.rules = {}            # path -> list of one-shot rules
            self.tls_failures = []
            self.cases = []
            self.plain_file_requests = []
            self.next_user = 1
            self.firmware = {"version": self.opts.firmware_version, "url": None}
            self.desktop = {"version": self.opts.desktop_version, "update_file": None, "url": None}
            self.files = {}
            self.refresh_files()

    # Files -----------------------------------------------------------------------------------------

    def base_url(self):
        return "https://%s:%d" % (HOST, self.web_port)

    def firmware_path(self):
        return "/files/firmware/vantix-fw-%s.dfu" % self.firmware["version"]

    def installer_path(self):
        return "/files/desktop/VantixSetup-%s.run" % self.desktop["version"]

    def refresh_files(self):
        with self.lock:
            self.files = {
                self.firmware_path(): firmware_image(self.firmware["version"]),
                self.installer_path(): installer_image(self.desktop["version"]),
            }

    def files_view(self):
        with self.lock:
            return [{"path": p, "url": self.base_url() + p, "size": len(d), "sha256": sha256(d), "content_b64": b64(d)}
                    for p, d in sorted(self.files.items())]

    # Rules -----------------------------------------------------------------------------------------

    def add_rule(self, rule):
        path = rule.get("path")
        if not isinstance(path, str) or not path.startswith("/"):
            raise ValueError("rule needs a \"path\" beginning with /")
        action = rule.get("action", "respond")
        if action not in ("respond", "hang", "slow", "drop"):
            raise ValueError("action must be respond, hang, slow or drop")
        count = int(rule.get("count", 1))
        with self.lock:
            self.rules.setdefault(path, []).extend([dict(rule, action=action)] * max(count, 1))

    def take_rule(self, path):
        with self.lock:
            queue = self.rules.get(path)
            if not queue:
                return None
            rule = queue.pop(0)
            if not queue:
                del self.rules[path]
            return rule

    # Tokens ----------------------------------------------------------------------------------------

    def issue_tokens(self, email):
        now = time.time()
        access = binascii.hexlify(os.urandom(16)).decode()
        refresh = binascii.hexlify(os.urandom(20)).decode()
        with self.lock:
            self.access_tokens[access] = {"email": email, "expires": now + self.opts.token_ttl}
            self.refresh_tokens[refresh] = {"email": email, "expires": now + 30 * 24 * 3600}
        return access, refresh

    def user_for_token(self, token):
        with self.lock:
            entry = self.access_tokens.get(token or "")
            if not entry or entry["expires"] <= time.time():
                return None
            return self.users.get(entry["email"])

    def expire_tokens(self, email=None):
        with self.lock:
            count = 0
            for entry in self.access_tokens.values():
                if email is None or entry["email"] == email.lower():
                    entry["expires"] = 0
                    count += 1
            return count

    # Users and printers ----------------------------------------------------------------------------

    def add_user(self, display_name, email, password):
        with self.lock:
            key = email.lower()
            if key in self.users:
                return None
            user = {"_id": "u%04d" % self.next_user, "display_name": display_name, "email": email,
                    "password": password, "created": time.time()}
            self.next_user += 1
            self.users[key] = user
            return user

    def link_printer(self, owner_email, record):
        """Returns "created", "updated" or "taken"."""
        with self.lock:
            current = self.printers.get(record["_id"])
            if current and current["owner"] != owner_email.lower():
                return "taken"
            self.printers[record["_id"]] = dict(record, owner=owner_email.lower(), linked=time.time())
            return "updated" if current else "created"

    def state_view(self):
        with self.lock:
            return {
                "users": list(self.users.values()),
                "printers": list(self.printers.values()),
                "password_resets": list(self.password_resets),
                "firmware_queries": list(self.firmware_queries),
                "tokens": [{"access_token": t, "email": e["email"], "expired": e["expires"] <= time.time()}
                           for t, e in self.access_tokens.items()],
                "releases": {"firmware": self.firmware_answer(), "desktop": self.desktop_answer()},
            }

    # Releases --------------------------------------------------------------------------------------

    def firmware_answer(self):
        with self.lock:
            url = self.firmware["url"] if self.firmware["url"] is not None else self.base_url() + self.firmware_path()
            return {"name": "vantix-fw", "version": self.firmware["version"], "url": url,
                    "release_notes": "Stand-in firmware %s" % self.firmware["version"]}

    def desktop_answer(self):
        with self.lock:
            update_file = self.desktop["update_file"]
            if update_file is None:
                update_file = self.base_url() + self.installer_path()
            url = self.desktop["url"]
            if url is None:
                url = self.base_url() + "/download/desktop/latest"
            return {"version": self.desktop["version"], "update_file": update_file, "url": url}

    def set_releases(self, body):
        with self.lock:
            fw = body.get("firmware")
            if isinstance(fw, dict):
                if "version" in fw:
                    self.firmware["version"] = str(fw["version"])
                if "url" in fw:
                    self.firmware["url"] = fw["url"]
            desk = body.get("desktop")
            if isinstance(desk, dict):
                if "version" in desk:
                    self.desktop["version"] = str(desk["version"])
                for member in ("update_file", "url"):
                    if member in desk:
                        self.desktop[member] = desk[member]
            self.refresh_files()
            return {"firmware": self.firmware_answer(), "desktop": self.desktop_answer()}


def descramble_sid(sid, key):
    """Undoes the program's scrambling: Base64, then XOR with the key left-padded to the same length."""
    try:
        data = base64.b64decode(sid.encode("ascii"), validate=True)
    except (binascii.Error, UnicodeEncodeError, ValueError):
        return None
    if not data or len(data) < len(key):
        return None
    padded = bytes(len(data) - len(key)) + key
    plain = bytes(a ^ b for a, b in zip(data, padded)).lstrip(b"\0")
    try:
        text = plain.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return text if PRINTER_ID.match(text) else None


# --------------------------------------------------------------------------------------------------
# HTTP plumbing shared by every server


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "HalcyraStandIn/1.0"
    timeout = 120  # idle keep-alive connections are dropped after this

    def log_message(self, fmt, *args):
        log(self.server.store.opts.verbose, "%s %s" % (self.server.name, fmt % args))

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def do_HEAD(self):
        self.dispatch("HEAD")

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length:
            return self.rfile.read(int(length))
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return b""

    def dispatch(self, method):
        store = self.server.store
        parts = urlsplit(self.path)
        self.method = method
        self.url_path = unquote(parts.path)
        self.raw_query = parts.query
        self.query = {k: v[-1] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
        self.body = self.read_body()
        if self.server.recorded:
            with store.lock:
                store.requests.append({
                    "id": len(store.requests) + 1,
                    "server": self.server.name,
                    "method": method,
                    "path": self.url_path,
                    "raw_path": parts.path,
                    "raw_query": parts.query,
                    "query": self.query,
                    "headers": {k: v for k, v in self.headers.items()},
                    "body": self.body[:REQUEST_LOG_BODY_LIMIT].decode("utf-8", errors="replace"),
                    "body_size": len(self.body),
                    "time": time.time(),
                })
        rule = store.take_rule(self.url_path) if self.server.scriptable else None
        chunk_delay = 0
        if rule:
            action = rule["action"]
            if action == "hang":
                # Accept and never answer, until a reset or the end of the program; with "answer", a release
                # lets the ordinary answer go out instead of closing the connection.
                release = store.hang_release
                while not store.stop.is_set() and not release.wait(0.2):
                    pass
                if not rule.get("answer") or store.stop.is_set():
                    self.close_connection = True
                    return
            if action == "drop":
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if action == "slow":
                time.sleep(max(int(rule.get("delay_ms", 1000)), 0) / 1000.0)
                chunk_delay = max(int(rule.get("chunk_delay_ms", 0)), 0) / 1000.0
            if action == "respond":
                if "json" in rule:
                    payload = json.dumps(rule["json"]).encode()
                else:
                    payload = str(rule.get("body", "")).encode()
                self.send(int(rule.get("status", 200)), payload,
                          rule.get("content_type", "application/json"), rule.get("headers") or {})
                return
        try:
            self.chunk_delay = chunk_delay
            self.route()
        except OSError:
            # The client went away mid-answer (a cancelled download, a time-out): nothing to tell it.
            self.close_connection = True
        except Exception as exc:  # a bug in the stand-in must show up as an answer, not a hang
            sys.stderr.write("store-standin: %s %s failed: %r\n" % (method, self.path, exc))
            self.send_json(500, {"status": 500, "message": "stand-in failure: %r" % exc})

    def send(self, status, payload, content_type="application/json", headers=None):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.method == "HEAD":
            return
        delay = getattr(self, "chunk_delay", 0)
        if delay <= 0:
            self.wfile.write(payload)
            return
        for start in range(0, len(payload), 4096):
            self.wfile.write(payload[start:start + 4096])
            self.wfile.flush()
            time.sleep(delay)

    def send_json(self, status, obj, headers=None):
        self.send(status, json.dumps(obj).encode(), "application/json", headers)

    def json_body(self):
        """The request body as a JSON object, or None."""
        try:
            value = json.loads(self.body.decode("utf-8")) if self.body else None
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None

    def basic_credentials_ok(self, user, password):
        expected = "Basic " + b64(("%s:%s" % (user, password)).encode("latin-1"))
        return self.headers.get("Authorization", "") == expected

    def route(self):
        raise NotImplementedError


class TLSServer(ThreadingHTTPServer):
    """An HTTPS server whose handshakes run on the connection's thread, so a stuck client blocks no one."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, handler, store, name, context, recorded=True, scriptable=True):
        self.store = store
        self.name = name
        self.context = context
        self.recorded = recorded
        self.scriptable = scriptable
        super().__init__((HOST, port), handler)

    def finish_request(self, request, client_address):
        if self.context is None:
            return super().finish_request(request, client_address)
        request.settimeout(15)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as exc:
            with self.store.lock:
                self.store.tls_failures.append({"server": self.name, "error": str(exc), "time": time.time()})
            return
        tls.settimeout(None)
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


# --------------------------------------------------------------------------------------------------
# The store's web service


class WebHandler(Handler):
    def route(self):
        store = self.server.store
        opts = store.opts
        path = self.url_path

        if path.startswith("/files/"):
            return self.serve_file(path)
        if path == "/download/desktop/latest":
            # Store pages hand out stable links that redirect to the current installer.
            return self.send(302, b"", None, {"Location": store.base_url() + store.installer_path()})

        if not self.basic_credentials_ok(opts.client_id, opts.client_secret):
            return self.send_json(401, {"status": 401, "message": "Invalid client credentials"})

        routes = {
            ("POST", "/api/user/register"): self.register_user,
            ("POST", "/api/auth/access_token"): self.access_token,
            ("POST", "/api/forgot_password"): self.forgot_password,
            ("GET", "/api/user/profile"): self.profile,
            ("GET", "/api/user/printers"): self.printers,
            ("POST", "/api/user/printer/register"): self.register_printer,
            ("GET", "/api/fw/orra/version"): self.firmware_version,
            ("GET", "/api/desktop/windows/version"): self.desktop_version,
        }
        handler = routes.get((self.method, path))
        if handler:
            return handler()
        match = re.match(r"^/api/user/printer/(.+)/unlink$", path)
        if match and self.method == "PUT":
            return self.unlink_printer(match.group(1))
        self.send_json(404, {"status": 404, "message": "No such resource"})

    def serve_file(self, path):
        store = self.server.store
        with store.lock:
            data = store.files.get(path)
        if data is None:
            return self.send_json(404, {"status": 404, "message": "No such file"})
        self.send(200, data, "application/octet-stream")

    def bad_request(self, code, message):
        self.send_json(400, {"error_code": code, "status": 400, "message": message})

    def authorised_user(self):
        user = self.server.store.user_for_token(self.query.get("access_token"))
        if user is None:
            self.send_json(401, {"error_code": 9002, "status": 401, "message": "Invalid or expired access token"})
        return user

    def register_user(self):
        body = self.json_body()
        fields = [body.get(k) if body else None for k in ("display_name", "email", "password")]
        if not all(isinstance(f, str) and f for f in fields) or "@" not in fields[1]:
            return self.bad_request(1001, "display_name, email and password are required")
        user = self.server.store.add_user(*fields)
        if user is None:
            return self.send_json(409, {"error_code": 1003, "status": 409, "message": "E-mail already registered"})
        self.send_json(201, {k: user[k] for k in ("_id", "display_name", "email")})

    def access_token(self):
        body = self.json_body()
        if not body or body.get("grant_type") != "password":
            return self.bad_request(1002, "Unsupported grant type")
        email = body.get("email")
        store = self.server.store
        with store.lock:
            user = store.users.get(email.lower()) if isinstance(email, str) else None
            if user is None or user["password"] != body.get("password"):
                return self.send_json(401, {"error_code": 9001, "status": 401, "message": "Wrong e-mail or password"})
        access, refresh = store.issue_tokens(user["email"].lower())
        self.send_json(200, {"access_token": access, "refresh_token": refresh, "token_type": "bearer",
                             "expires_in": int(store.opts.token_ttl)})

    def forgot_password(self):
        body = self.json_body()
        email = body.get("email") if body else None
        if not isinstance(email, str) or not email:
            return self.bad_request(1001, "email is required")
        store = self.server.store
        with store.lock:
            if email.lower() not in store.users:
                return self.send_json(404, {"error_code": 1004, "status": 404, "message": "Unknown e-mail"})
            store.password_resets.append({"email": email, "time": time.time()})
        self.send_json(200, {"message": "Password reset e-mail sent"})

    def profile(self):
        user = self.authorised_user()
        if user:
            self.send_json(200, {k: user[k] for k in ("_id", "display_name", "email")})

    def printers(self):
        user = self.authorised_user()
        if not user:
            return
        store = self.server.store
        with store.lock:
            mine = [{k: v for k, v in p.items() if k not in ("owner", "linked")}
                    for p in sorted(store.printers.values(), key=lambda p: p["linked"])
                    if p["owner"] == user["email"].lower()]
        self.send_json(200, {"printers": mine})

    def register_printer(self):
        user = self.authorised_user()
        if not user:
            return
        body = self.json_body()
        if not body or not isinstance(body.get("cpu_id"), str) or not body["cpu_id"]:
            return self.bad_request(2001, "cpu_id is required")
        version = body.get("accept_version")
        if not isinstance(version, int) or isinstance(version, bool):
            return self.bad_request(2002, "accept_version must be a number")
        firmware = body.get("firmware")
        if not isinstance(firmware, dict) or not all(isinstance(firmware.get(k), str) for k in ("name", "version")):
            return self.bad_request(2002, "firmware must hold name and version")
        record = {"_id": body["cpu_id"], "name": body.get("name", ""), "model": body.get("model", ""),
                  "accept_version": version, "firmware": {"name": firmware["name"], "version": firmware["version"]}}
        outcome = self.server.store.link_printer(user["email"], record)
        if outcome == "taken":
            return self.send_json(409, {"error_code": 2003, "status": 409,
                                        "message": "Printer linked to another account"})
        self.send_json(201 if outcome == "created" else 200, record)

    def unlink_printer(self, cpu_id):
        user = self.authorised_user()
        if not user:
            return
        store = self.server.store
        with store.lock:
            printer = store.printers.get(cpu_id)
            if not printer or printer["owner"] != user["email"].lower():
                return self.send_json(404, {"error_code": 2004, "status": 404,
                                            "message": "Printer not linked to this account"})
            del store.printers[cpu_id]
        self.send_json(200, {"_id": cpu_id, "unlinked": True})

    def firmware_version(self):
        store = self.server.store
        query = {"v": self.query.get("v"), "sid": self.query.get("sid"), "raw_query": self.raw_query,
                 "cpu_id": None, "valid": True, "time": time.time()}
        if "sid" in self.query:
            query["cpu_id"] = descramble_sid(self.query["sid"], store.opts.identifier_key.encode("utf-8"))
            query["valid"] = query["cpu_id"] is not None and self.query.get("v") == "2"
        with store.lock:
            store.firmware_queries.append(query)
        if not query["valid"]:
            return self.bad_request(1005, "Unknown printer identifier")
        self.send_json(200, store.firmware_answer())

    def desktop_version(self):
        self.send_json(200, self.server.store.desktop_answer())


# --------------------------------------------------------------------------------------------------
# The support desk


class SupportHandler(Handler):
    def route(self):
        store = self.server.store
        opts = store.opts
        if not self.basic_credentials_ok(opts.support_user, opts.support_password):
            return self.send_json(401, {"status": 401, "error": "unauthorized"})
        if self.method == "POST" and self.url_path == "/api/v2/cases":
            return self.create_case()
        match = re.match(r"^/api/v2/cases/([0-9]+)/attachments$", self.url_path)
        if match and self.method == "POST":
            return self.add_attachment(int(match.group(1)))
        match = re.match(r"^/api/v2/cases/([0-9]+)$", self.url_path)
        if match and self.method == "GET":
            case = self.find_case(int(match.group(1)))
            return self.send_json(200, self.case_answer(case)) if case else self.not_found()
        self.not_found()

    def not_found(self):
        self.send_json(404, {"status": 404, "error": "not found"})

    def find_case(self, case_id):
        with self.server.store.lock:
            return next((c for c in self.server.store.cases if c["id"] == case_id), None)

    @staticmethod
    def case_answer(case):
        base = "/api/v2/cases/%d" % case["id"]
        body = case["body"]
        return {"id": case["id"], "type": body.get("type"), "status": body.get("status"),
                "labels": body.get("labels", []),
                "_links": {"self": {"href": base}, "attachments": {"href": base + "/attachments"}}}

    def create_case(self):
        body = self.json_body()
        message = body.get("message") if body else None
        if (not body or body.get("type") != "email" or not isinstance(message, dict)
                or not all(isinstance(message.get(k), str) for k in ("from", "to", "subject", "body"))):
            return self.send_json(422, {"status": 422, "error": "a case needs type \"email\" and a message"})
        store = self.server.store
        with store.lock:
            case = {"id": len(store.cases) + 1, "body": body, "attachments": [], "time": time.time()}
            store.cases.append(case)
        self.send_json(201, self.case_answer(case))

    def add_attachment(self, case_id):
        case = self.find_case(case_id)
        if not case:
            return self.not_found()
        body = self.json_body()
        if not body or not all(isinstance(body.get(k), str) for k in ("file_name", "content_type", "content")):
            return self.send_json(422, {"status": 422, "error": "file_name, content_type and content are required"})
        try:
            data = base64.b64decode(body["content"].encode("ascii"), validate=True)
        except (binascii.Error, UnicodeEncodeError, ValueError):
            return self.send_json(422, {"status": 422, "error": "content is not Base64"})
        with self.server.store.lock:
            attachment = {"id": len(case["attachments"]) + 1, "file_name": body["file_name"],
                          "content_type": body["content_type"], "data": data}
            case["attachments"].append(attachment)
        href = "/api/v2/cases/%d/attachments/%d" % (case_id, attachment["id"])
        self.send_json(201, {"id": attachment["id"], "file_name": attachment["file_name"], "size": len(data),
                             "_links": {"self": {"href": href}}})


def cases_view(store):
    with store.lock:
        result = []
        for case in store.cases:
            attachments = []
            for a in case["attachments"]:
                entry = {"id": a["id"], "file_name": a["file_name"], "content_type": a["content_type"],
                         "size": len(a["data"]), "sha256": sha256(a["data"]), "content_b64": b64(a["data"])}
                if a["data"][:2] == b"\x1f\x8b":
                    try:
                        plain = gzip.decompress(a["data"])
                        entry["gunzip"] = {"ok": True, "size": len(plain), "sha256": sha256(plain),
                                           "header_hex": a["data"][:10].hex()}
                    except (OSError, EOFError, zlib.error) as exc:
                        entry["gunzip"] = {"ok": False, "error": str(exc)}
                attachments.append(entry)
            result.append({"id": case["id"], "case": case["body"], "attachments": attachments})
        return result


# --------------------------------------------------------------------------------------------------
# The bridge endpoint


class BridgeConnection:
    """One TLS connection from a program's bridge. Only its own thread touches the TLS socket."""

    def __init__(self, bridge, conn_id, sock, peer):
        self.bridge = bridge
        self.id = conn_id
        self.sock = sock
        self.peer = peer
        self.printer = None
        self.open = True
        self.received = bytearray()
        self.sent = bytearray()
        self.received_chunks = 0
        self.outbox = []               # ("data", bytes, gap) or ("close",)
        self.wake_r, self.wake_w = os.pipe()

    def view(self):
        return {"id": self.id, "peer": self.peer, "printer": self.printer, "open": self.open,
                "received_b64": b64(bytes(self.received)), "sent_b64": b64(bytes(self.sent)),
                "received_chunks": self.received_chunks}

    def post(self, item):
        with self.bridge.store.lock:
            self.outbox.append(item)
        os.write(self.wake_w, b"x")

    def identify(self):
        """The printer is known by the "printer"/"cpu_id" of the first status report it sends, which
        the program's bridge asks for as soon as the connection is up."""
        if self.printer is not None or len(self.received) > BRIDGE_IDENTIFY_LIMIT:
            return
        text = bytes(self.received).decode("utf-8", errors="replace")
        decoder = json.JSONDecoder()
        index = 0
        while True:
            index = text.find("{", index)
            if index < 0:
                return
            try:
                obj, end = decoder.raw_decode(text, index)
            except ValueError:
                index += 1
                continue
            index = end
            if isinstance(obj, dict):
                meta = obj.get("metadata")
                printer = obj.get("printer")
                if (isinstance(meta, dict) and meta.get("type") == "status" and isinstance(printer, dict)
                        and isinstance(printer.get("cpu_id"), str) and printer["cpu_id"]):
                    self.bridge.assign(self, printer["cpu_id"])
                    return

    def run(self, context):
        store = self.bridge.store
        try:
            self.sock.settimeout(15)
            self.sock = context.wrap_socket(self.sock, server_side=True)
            self.sock.settimeout(None)
        except (ssl.SSLError, OSError) as exc:
            with store.lock:
                store.tls_failures.append({"server": "bridge", "error": str(exc), "time": time.time()})
                self.open = False
            return self.cleanup()
        log(store.opts.verbose, "bridge connection %d from %s" % (self.id, self.peer))
        try:
            while not store.stop.is_set():
                readable = []
                if self.sock.pending() == 0:
                    readable, _, _ = select.select([self.sock, self.wake_r], [], [], 0.5)
                else:
                    readable = [self.sock]
                if self.wake_r in readable:
                    os.read(self.wake_r, 4096)
                    if not self.flush_outbox():
                        break
                if self.sock in readable:
                    data = self.sock.recv(65536)
                    if not data:
                        break
                    with store.lock:
                        self.received += data
                        self.received_chunks += 1
                        if self.printer is not None:
                            self.bridge.queue_for(self.printer).extend(data)
                    self.identify()
        except (ssl.SSLError, OSError) as exc:
            log(store.opts.verbose, "bridge connection %d: %s" % (self.id, exc))
        self.cleanup()

    def flush_outbox(self):
        store = self.bridge.store
        while True:
            with store.lock:
                if not self.outbox:
                    return True
                item = self.outbox.pop(0)
            if item[0] == "close":
                return False
            _, data, gap = item
            if gap > 0:
                time.sleep(gap)
            self.sock.sendall(data)
            with store.lock:
                self.sent += data

    def cleanup(self):
        with self.bridge.store.lock:
            self.open = False
        for closer in (lambda: self.sock.close(), lambda: os.close(self.wake_r), lambda: os.close(self.wake_w)):
            try:
                closer()
            except OSError:
                pass


class Bridge:
    def __init__(self, store, port, context):
        self.store = store
        self.context = context
        self.listener = socket.create_server((HOST, port))
        self.port = self.listener.getsockname()[1]
        self.reset()

    def reset(self):
        with self.store.lock:
            for conn in getattr(self, "connections", []):
                if conn.open:
                    conn.post(("close",))
            self.connections = []
            self.queues = {}           # printer -> bytes not yet taken through the control interface

    def queue_for(self, printer):
        return self.queues.setdefault(printer, bytearray())

    def assign(self, conn, printer):
        with self.store.lock:
            conn.printer = printer
            self.queue_for(printer).extend(conn.received)

    def serve(self):
        self.listener.settimeout(0.5)
        next_id = 1
        while not self.store.stop.is_set():
            try:
                sock, peer = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            conn = BridgeConnection(self, next_id, sock, "%s:%d" % peer)
            next_id += 1
            with self.store.lock:
                self.connections.append(conn)
            threading.Thread(target=conn.run, args=(self.context,), daemon=True).start()

    def find(self, body):
        with self.store.lock:
            candidates = [c for c in self.connections if c.open]
            if "connection" in body:
                candidates = [c for c in candidates if c.id == int(body["connection"])]
            elif "printer" in body:
                candidates = [c for c in candidates if c.printer == body["printer"]]
            return candidates[-1] if candidates else None

    def view(self):
        with self.store.lock:
            printers = {}
            for conn in self.connections:
                if conn.printer is None:
                    continue
                entry = printers.setdefault(conn.printer, {"received": bytearray(), "sent": bytearray(),
                                                           "connections": []})
                entry["received"] += conn.received
                entry["sent"] += conn.sent
                entry["connections"].append(conn.id)
            return {"port": self.port,
                    "connections": [c.view() for c in self.connections],
                    "printers": {p: {"received_b64": b64(bytes(e["received"])), "sent_b64": b64(bytes(e["sent"])),
                                     "connections": e["connections"]} for p, e in printers.items()}}


# --------------------------------------------------------------------------------------------------
# The control interface


class ControlHandler(Handler):
    def route(self):
        store = self.server.store
        bridge = self.server.bridge
        path = self.url_path
        body = self.json_body() or {}
        try:
            if self.method == "GET":
                if path == "/control/state":
                    return self.send_json(200, store.state_view())
                if path in ("/control/users", "/control/printers", "/control/password_resets",
                            "/control/firmware_queries"):
                    return self.send_json(200, store.state_view()[path.rsplit("/", 1)[1]])
                if path == "/control/requests":
                    with store.lock:
                        found = [r for r in store.requests
                                 if ("path" not in self.query or r["path"] == self.query["path"])
                                 and ("server" not in self.query or r["server"] == self.query["server"])]
                    return self.send_json(200, found)
                if path == "/control/files":
                    return self.send_json(200, store.files_view())
                if path == "/control/cases":
                    return self.send_json(200, cases_view(store))
                if path == "/control/bridge":
                    return self.send_json(200, bridge.view())
                if path == "/control/tls_failures":
                    with store.lock:
                        return self.send_json(200, list(store.tls_failures))
                if path == "/control/plain_file_requests":
                    with store.lock:
                        return self.send_json(200, list(store.plain_file_requests))
                if path.startswith("/files/"):
                    # Same files over plain HTTP, so a test can prove that a client refused to fetch them.
                    with store.lock:
                        store.plain_file_requests.append(path)
                        data = store.files.get(path)
                    if data is None:
                        return self.send_json(404, {"status": 404})
                    return self.send(200, data, "application/octet-stream")
            elif self.method == "POST":
                if path == "/control/reset":
                    store.reset()
                    bridge.reset()
                    return self.send_json(200, {"reset": True})
                if path == "/control/users":
                    user = store.add_user(body["display_name"], body["email"], body["password"])
                    return self.send_json(201 if user else 409, user or {"error": "exists"})
                if path == "/control/printers":
                    record = {"_id": body["cpu_id"], "name": body.get("name", ""), "model": body.get("model", ""),
                              "accept_version": body.get("accept_version", 1),
                              "firmware": body.get("firmware", {"name": "", "version": ""})}
                    outcome = store.link_printer(body["owner"], record)
                    return self.send_json(409 if outcome == "taken" else 201, {"outcome": outcome})
                if path == "/control/tokens/expire":
                    return self.send_json(200, {"expired": store.expire_tokens(body.get("email"))})
                if path == "/control/releases":
                    return self.send_json(200, store.set_releases(body))
                if path == "/control/next":
                    store.add_rule(body)
                    return self.send_json(200, {"queued": body.get("count", 1)})
                if path == "/control/release_hangs":
                    with store.lock:
                        store.hang_release.set()
                        store.hang_release = threading.Event()
                    return self.send_json(200, {"released": True})
                if path == "/control/bridge/send":
                    return self.bridge_send(bridge, body)
                if path == "/control/bridge/take":
                    with store.lock:
                        data = bytes(bridge.queue_for(body["printer"]))
                        bridge.queues[body["printer"]] = bytearray()
                    return self.send_json(200, {"data_b64": b64(data)})
                if path == "/control/bridge/close":
                    conn = bridge.find(body)
                    if conn is None:
                        return self.send_json(404, {"error": "no open bridge connection"})
                    conn.post(("close",))
                    return self.send_json(200, {"closed": conn.id})
                if path == "/control/shutdown":
                    self.send_json(200, {"stopping": True})
                    store.stop.set()
                    return
        except (KeyError, TypeError, ValueError) as exc:
            return self.send_json(400, {"error": "bad control request: %r" % exc})
        self.send_json(404, {"error": "no such control path"})

    def bridge_send(self, bridge, body):
        conn = bridge.find(body)
        if conn is None:
            return self.send_json(404, {"error": "no open bridge connection"})
        if "chunks_b64" in body:
            chunks = [base64.b64decode(c) for c in body["chunks_b64"]]
        elif "data_b64" in body:
            chunks = [base64.b64decode(body["data_b64"])]
        else:
            chunks = [str(body["text"]).encode("utf-8")]
        gap = max(int(body.get("gap_ms", 0)), 0) / 1000.0
        for index, chunk in enumerate(chunks):
            conn.post(("data", chunk, gap if index > 0 else 0))
        self.send_json(200, {"connection": conn.id, "queued": sum(len(c) for c in chunks)})


# --------------------------------------------------------------------------------------------------


def parse_args(argv):
    p = argparse.ArgumentParser(description="Stand-in for the Halcyra store, bridge and support desk (loopback only).")
    p.add_argument("--dir", required=True, help="directory for the generated CA and server certificate")
    p.add_argument("--web-port", type=int, default=0, help="HTTPS port of the web service (0: any free port)")
    p.add_argument("--support-port", type=int, default=0, help="HTTPS port of the support desk")
    p.add_argument("--bridge-port", type=int, default=0, help="TLS port of the bridge endpoint")
    p.add_argument("--control-port", type=int, default=0, help="plain HTTP port of the control interface")
    p.add_argument("--client-id", default="vantix-desktop-dev", help="web service client identifier")
    p.add_argument("--client-secret", default="dev-client-secret", help="web service client secret")
    p.add_argument("--identifier-key", default="vantix-dev-key-0", help="key of the printer-identifier scrambling")
    p.add_argument("--support-user", default="vantix-desktop-dev", help="support desk user name")
    p.add_argument("--support-password", default="dev-support-password", help="support desk password")
    p.add_argument("--firmware-version", default="1.4.0", help="firmware version the store offers")
    p.add_argument("--desktop-version", default="1.6.0", help="desktop application version the store offers")
    p.add_argument("--token-ttl", type=float, default=3600.0, help="lifetime of access tokens in seconds")
    p.add_argument("--watch-stdin", action="store_true", help="exit when standard input closes (for test harnesses)")
    p.add_argument("--verbose", action="store_true", help="log every request on standard error")
    return p.parse_args(argv)


def main(argv):
    opts = parse_args(argv)
    ca_file, cert_file, key_file = make_certificates(opts.dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)

    store = Store(opts)
    web = TLSServer(opts.web_port, WebHandler, store, "web", context)
    store.web_port = web.server_address[1]
    store.refresh_files()
    support = TLSServer(opts.support_port, SupportHandler, store, "support", context)
    bridge = Bridge(store, opts.bridge_port, context)
    control = TLSServer(opts.control_port, ControlHandler, store, "control", None, recorded=False, scriptable=False)
    control.bridge = bridge

    servers = [web, support, control]
    for server in servers:
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    threading.Thread(target=bridge.serve, daemon=True).start()

    def stop(*_):
        store.stop.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if opts.watch_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            store.stop.set()
        threading.Thread(target=watch, daemon=True).start()

    ports = {"web_port": web.server_address[1], "support_port": support.server_address[1],
             "bridge_port": bridge.port, "control_port": control.server_address[1]}
    ready = dict(ready=True, host=HOST, pid=os.getpid(), ca_file=os.path.abspath(ca_file), **ports,
                 web_url="https://%s:%d" % (HOST, ports["web_port"]),
                 support_url="https://%s:%d" % (HOST, ports["support_port"]),
                 bridge_url="https://%s:%d" % (HOST, ports["bridge_port"]),
                 control_url="http://%s:%d" % (HOST, ports["control_port"]))
    sys.stdout.write(json.dumps(ready) + "\n")
    sys.stdout.flush()

    while not store.stop.wait(0.5):
        pass
    store.hang_release.set()
    for server in servers:
        server.shutdown()
        server.server_close()
    bridge.listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
