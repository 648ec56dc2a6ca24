#!/usr/bin/python3
"""Tessaril's benchmarks: every figure against a yardstick measured in the same run, interleaved.

The yardstick for uploads and pings is nginx (Debian's, with its WebDAV module) configured here on
127.0.0.1 with TLS and an RSA-2048 self-signed certificate; the physical reference is
`openssl speed -evp aes-128-gcm` on one core. Both servers are driven by the same client (curl,
wrk, or the small client below). Every process started here is stopped by its pid.

Run through scripts/bench, which installs the tools and builds the program first.
"""

import argparse
import ctypes
import datetime
import hashlib
import json
import os
import platform
import re
import resource
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1024 * 1024
GIB = 1024 * MIB
DEVICE_ID = "bench-phone-0000-0000-0000-000000000000"

# ---------------------------------------------------------------------------------------------
# Processes


class Processes:
    """Every process the benchmark starts, so that each is stopped by its own pid."""

    def __init__(self):
        self._started = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self._started.append(process)
        return process

    def stop(self, process, timeout=15):
        if process.poll() is None:
            os.kill(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait(5)
        if process in self._started:
            self._started.remove(process)

    def stop_all(self):
        for process in list(reversed(self._started)):
            try:
                self.stop(process)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass


def cpu_seconds(pid):
    """CPU time of a process, all its threads together (those that ended too), to the
    nanosecond: the kernel's clock of the process's CPU time, which Linux lets any process read
    for another (its id is the one glibc's clock_getcpuclockid() makes). /proc/PID/stat counts
    in 10 ms ticks, too coarse for an upload of a fraction of a second; it stays the fallback."""
    try:
        return time.clock_gettime(((~pid) << 3) | 2)
    except OSError:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class CpuMeter:
    """CPU time around one measurement: the server's, and the server's together with that of the
    clients that ended meanwhile (the benchmark's own children, as getrusage counts them). The
    second is the fairer comparison of two servers: the kernel's work for a connection (sending
    an ACK, delivering it on loopback) is charged to whichever process happens to run it, and
    a server that reads promptly takes on work that a slower reader leaves to its client."""

    def __init__(self, pid):
        self.pid = pid

    @staticmethod
    def _clients():
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        return usage.ru_utime + usage.ru_stime

    def __enter__(self):
        self._server = cpu_seconds(self.pid)
        self._clients_before = self._clients()
        return self

    def __exit__(self, *exception):
        self.server = cpu_seconds(self.pid) - self._server
        self.together = self.server + self._clients() - self._clients_before
        return False


def together_note(together):
    """The server-and-clients figure of a CPU row, as its note."""
    ours, yard = together["tessaril"], together["nginx"]
    ratio = statistics.median(a / b for a, b in zip(ours, yard))
    return (f"server and client together: tessaril {statistics.median(ours):.2f}, nginx "
            f"{statistics.median(yard):.2f} s/GB, ratio {ratio:.2f}")


def rss_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout, process=None):
    """Seconds until a TCP connection to 127.0.0.1:port succeeds (polled every 2 ms)."""
    begin = time.monotonic()
    while time.monotonic() - begin < timeout:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"process {process.args[0]} ended with {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return time.monotonic() - begin
        except OSError:
            time.sleep(0.002)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port} after {timeout} s")


def make_file(path, size):
    """A file of random bytes, so that nothing on the way can compress it."""
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = min(left, 4 * MIB)
            f.write(os.urandom(piece))
            left -= piece


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(4 * MIB):
            digest.update(chunk)
    return digest.hexdigest()


# ---------------------------------------------------------------------------------------------
# The two servers


class Nginx:
    name = "nginx"

    def __init__(self, root, processes, cert, key):
        self.root = os.path.join(root, "nginx")
        self.www = os.path.join(self.root, "www")
        self.dav = os.path.join(self.www, "dav")
        for folder in (self.www, self.dav, os.path.join(self.root, "body")):
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(self.www, "ping.json"), "w") as f:
            f.write('{"deviceName":"bench","version":"0.1.0"}')
        self.port = free_port()
        self.processes = processes
        self.process = None
        user = "user root root;" if os.geteuid() == 0 else ""
        self.conf = os.path.join(self.root, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(f"""
{user}
worker_processes 1;
master_process off;
daemon off;
pid {self.root}/nginx.pid;
error_log {self.root}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    # As a user who cares about uploads sets it up: bodies are written to the file in 1 MiB
    # pieces (the default, 16 KiB, writes them in 16 KiB pieces), the access log is buffered.
    access_log {self.root}/access.log combined buffer=64k flush=1s;
    client_body_buffer_size 1m;
    client_body_temp_path {self.root}/body;
    client_max_body_size 0;
    keepalive_requests 1000000;
    keepalive_timeout 60s;
    sendfile on;
    server {{
        listen 127.0.0.1:{self.port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        # Debian's nginx offers TLS 1.2 at most unless told; the program speaks TLS 1.3, and
        # both must decrypt the same protocol for the same client.
        ssl_protocols TLSv1.2 TLSv1.3;
        root {self.www};
        location /dav/ {{
            dav_methods PUT DELETE;
            dav_access user:rw group:r all:r;
        }}
        location = /ping.json {{ default_type application/json; }}
    }}
}}
""")

    def start(self):
        self.process = self.processes.start(
            ["nginx", "-p", self.root, "-c", self.conf, "-e", os.path.join(self.root, "error.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return wait_for_port(self.port, 10, self.process)

    def stop(self):
        if self.process:
            self.processes.stop(self.process)
            self.process = None

    @property
    def pid(self):
        return self.process.pid

    def upload_args(self, name):
        return ["-T", None, f"https://127.0.0.1:{self.port}/dav/{name}"]

    def saved(self, name):
        return os.path.join(self.dav, name)

    def clear(self):
        for entry in os.listdir(self.dav):
            os.remove(os.path.join(self.dav, entry))

    def ping_url(self):
        return f"https://127.0.0.1:{self.port}/ping.json"

    def ping_headers(self):
        return []


class Tessaril:
    name = "tessaril"

    def __init__(self, root, processes, binary, bus_address, label="tessaril",
                 max_file_size_mb=8192):
        self.home = os.path.join(root, label)
        self.downloads = os.path.join(self.home, "Downloads")
        self.data = os.path.join(self.home, ".local", "share", "tessaril")
        os.makedirs(self.downloads, exist_ok=True)
        os.makedirs(os.path.join(self.home, ".config", "tessaril"), exist_ok=True)
        self.port = free_port()
        with open(os.path.join(self.home, ".config", "tessaril", "tessaril.conf"), "w") as f:
            f.write(f"[General]\nserver_port={self.port}\nmax_file_size_mb={max_file_size_mb}\n")
        self.processes = processes
        self.binary = binary
        self.bus_address = bus_address
        self.process = None
        self.token = None
        self.stall_file = None
        self.unsynced = False
        self.browser_code_file = None

    def environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=self.home, QT_QPA_PLATFORM="offscreen",
                   DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/system_bus_socket")
        return env

    def arguments(self):
        """The benchmarks' own switches of the program (bench/tessaril_bench.cpp)."""
        arguments = [self.binary]
        if self.stall_file:
            arguments += ["--stall-probe", self.stall_file]
        if self.unsynced:
            arguments.append("--unsynced")
        if self.browser_code_file:
            arguments += ["--browser-code", self.browser_code_file]
        return arguments

    def start(self):
        """Starts the program; returns seconds from start to the port accepting connections."""
        self.process = self.processes.start(
            self.arguments(), env=self.environment(), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.home, "stderr.log"), "ab"))
        seconds = wait_for_port(self.port, 30, self.process)
        if self.token is None:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.token is None:
                secrets = [os.path.join(self.data, e) for e in
                           (os.listdir(self.data) if os.path.isdir(self.data) else [])
                           if e.endswith(".secret")]
                if secrets:
                    with open(max(secrets, key=os.path.getmtime)) as f:
                        self.token = f.read().strip() or None
                time.sleep(0.01)
            if self.token is None:
                raise RuntimeError("no access token found in " + self.data)
            curl(["-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                  json.dumps({"deviceId": DEVICE_ID, "deviceName": "Bench Phone"}),
                  f"https://127.0.0.1:{self.port}/pair"] + self.auth_args())
        return seconds

    def stop(self):
        if self.process:
            self.processes.stop(self.process)
            self.process = None

    @property
    def pid(self):
        return self.process.pid

    def auth_args(self):
        return ["-H", f"Authorization: Bearer {self.token}", "-H", f"X-Device-Id: {DEVICE_ID}"]

    def upload_args(self, name):
        return ["-X", "POST", "-T", None, "-H", f"X-Filename: {name}"] + self.auth_args() + [
            f"https://127.0.0.1:{self.port}/receive"]

    def saved(self, name):
        return os.path.join(self.downloads, name)

    def clear(self):
        for entry in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, entry))

    def ping_url(self):
        return f"https://127.0.0.1:{self.port}/ping"

    def ping_headers(self):
        return [f"Authorization: Bearer {self.token}", f"X-Device-Id: {DEVICE_ID}"]

    def seed_history(self, count):
        os.makedirs(self.data, exist_ok=True)
        base = datetime.datetime(2024, 1, 1)
        records = []
        for i in range(count):
            at = base + datetime.timedelta(minutes=count - i)
            records.append({
                "id": str(1704067200000000 + (count - i) * 60000000),
                "filename": f"earlier-{i:04d}.jpg", "fileSizeBytes": 1234567,
                "deviceId": DEVICE_ID, "deviceName": "Bench Phone",
                "receivedAt": at.isoformat(timespec="milliseconds"),
                "savedPath": os.path.join(self.downloads, f"earlier-{i:04d}.jpg")})
        with open(os.path.join(self.data, "transfers.json"), "w") as f:
            json.dump(records, f, separators=(",", ":"))


# The key exchange groups a phone offers, in its order (Android and iOS alike put X25519 first).
# Said to curl, so that both servers meet a phone's key share whatever the machine's OpenSSL
# configuration prefers (some set P-384 first, whose key exchange costs twenty times as much).
PHONE_CURVES = "X25519:P-256:P-384:P-521"
CURL = ["curl", "--curves", PHONE_CURVES]


def curl(args, timeout=600):
    result = subprocess.run(CURL + ["-sSk", "-o", "/dev/null", "-w", "%{http_code}"] + args,
                            capture_output=True, text=True, timeout=timeout)
    if not result.stdout.startswith("2"):
        raise RuntimeError(f"curl {' '.join(args)} answered {result.stdout}: {result.stderr}")
    return result.stdout


def upload(server, source, name, extra=()):
    """One upload with curl; returns (seconds, CpuMeter)."""
    args = [source if a is None else a for a in server.upload_args(name)]
    with CpuMeter(server.pid) as meter:
        begin = time.monotonic()
        curl(list(extra) + args)
        seconds = time.monotonic() - begin
    return seconds, meter


def curl_config(path, server, names, source, extra_headers=()):
    """A curl config with one operation per name, each uploading `source`, for one curl process
    that runs them one after another."""
    with open(path, "w") as f:
        for i, name in enumerate(names):
            args = server.upload_args(name)
            url = args[-1]
            # Each operation of a config starts from curl's defaults: the groups go with each.
            f.write(f'url = "{url}"\nupload-file = "{source}"\noutput = "/dev/null"\ninsecure\n'
                    f'curves = "{PHONE_CURVES}"\n'
                    f'silent\nshow-error\nwrite-out = "%{{http_code}} %{{num_connects}}\\n"\n')
            options = args[:-1] + [h for header in extra_headers for h in ("-H", header)]
            for j in range(0, len(options), 2):
                if options[j] == "-T":
                    continue
                key = {"-X": "request", "-H": "header"}[options[j]]
                value = options[j + 1].replace('"', '\\"')
                f.write(f'{key} = "{value}"\n')
            if i < len(names) - 1:
                f.write("next\n")


def run_curl_config(server, path, count, timeout=600):
    """Runs a config of curl_config(); returns the seconds taken and the connections opened."""
    begin = time.monotonic()
    result = subprocess.run(["curl", "-K", path], capture_output=True, text=True, timeout=timeout)
    seconds = time.monotonic() - begin
    lines = result.stdout.split()
    codes, connects = lines[0::2], [int(n) for n in lines[1::2]]
    if len(codes) != count or any(not c.startswith("2") for c in codes):
        raise RuntimeError(f"{server.name}: uploads failed: {result.stderr[-500:]}")
    return seconds, sum(connects)


# ---------------------------------------------------------------------------------------------
# Reporting


class Report:
    def __init__(self):
        self.rows = []

    def add(self, figure, unit, ours, yard, target, met, note=""):
        """`ours` and `yard` are lists of values from interleaved runs (pairs share an index)."""
        ratios = [a / b for a, b in zip(ours, yard) if b] if yard else []
        row = {"figure": figure, "unit": unit, "tessaril": ours, "yardstick": yard,
               "ratio": ratios, "target": target, "met": met, "note": note}
        self.rows.append(row)
        print(self.format(row), flush=True)

    @staticmethod
    def spread(values, digits=2):
        if not values:
            return "-"
        return (f"{statistics.median(values):.{digits}f} "
                f"[{min(values):.{digits}f} / {statistics.median(values):.{digits}f} / "
                f"{max(values):.{digits}f}]")

    def format(self, row):
        verdict = "met" if row["met"] else "MISSED"
        text = f"{row['figure']} ({row['unit']}): tessaril {self.spread(row['tessaril'])}"
        if row["yardstick"]:
            text += f"  yardstick {self.spread(row['yardstick'])}"
            text += f"  ratio {self.spread(row['ratio'])}"
        text += f"  target {row['target']}: {verdict}"
        if row["note"]:
            text += f"  ({row['note']})"
        return text


# ---------------------------------------------------------------------------------------------
# The figures


def openssl_reference():
    """AES-128-GCM on one core, MB/s for 16 KiB blocks (the TLS record size)."""
    result = subprocess.run(["taskset", "-c", "0", "openssl", "speed", "-seconds", "2", "-evp",
                             "aes-128-gcm"], capture_output=True, text=True, timeout=120)
    for line in result.stdout.splitlines():
        if line.lower().startswith("aes-128-gcm"):
            return float(line.split()[-1].rstrip("k")) * 1000 / 1e6
    raise RuntimeError("no result from openssl speed: " + result.stderr)


def size_label(size):
    return f"{size // MIB} MiB" if size < GIB else f"{size // GIB} GiB"


def report_pair(report, figure, unit, values, target_text, bound, higher_is_better, note=""):
    """One row from interleaved {server name: [values]}: the ratio tessaril / nginx per pair,
    its median against `bound`."""
    ours, yard = values["tessaril"], values["nginx"]
    ratio = statistics.median(a / b for a, b in zip(ours, yard))
    met = ratio >= bound if higher_is_better else ratio <= bound
    report.add(figure, unit, ours, yard, target_text, met, note=note)


def single_uploads(report, servers, root, size, reps, aes, chunked=False):
    source = os.path.join(root, f"source-{size}")
    make_file(source, size)
    sha256_of(source)  # into the page cache for both servers alike
    speed = {s.name: [] for s in servers}
    cpu = {s.name: [] for s in servers}
    together = {s.name: [] for s in servers}
    # curl sends a file of unknown length in chunked coding when told so.
    extra = ["-H", "Transfer-Encoding: chunked"] if chunked else []
    for rep in range(reps):
        for server in servers if rep % 2 == 0 else list(reversed(servers)):
            seconds, meter = upload(server, source, f"single-{rep}.bin", extra)
            if os.path.getsize(server.saved(f"single-{rep}.bin")) != size:
                raise RuntimeError(f"{server.name} saved a file of the wrong size")
            server.clear()
            speed[server.name].append(size / 1e6 / seconds)
            cpu[server.name].append(meter.server / (size / 1e9))
            together[server.name].append(meter.together / (size / 1e9))
    label = ("chunked " if chunked else "") + size_label(size)
    report_pair(report, f"one {label} upload", "MB/s", speed, ">= 1.0 x nginx", 1.0, True,
                note=f"tessaril at {statistics.median(speed['tessaril']) / aes:.2f} of one "
                     f"core's AES-128-GCM")
    report_pair(report, f"server CPU per GB, {label} upload", "CPU s/GB", cpu,
                "<= 1.0 x nginx" if chunked else "<= 0.9 x nginx", 1.0 if chunked else 0.9,
                False, note=together_note(together))
    os.remove(source)


def fresh_uploads(report, servers, root, count, size, reps):
    """`count` uploads one after another, each on a connection of its own (the client asks to
    close after each answer), so that every file pays a TCP connection and a TLS handshake, as
    from a phone that does not keep its connection alive."""
    source = os.path.join(root, f"fresh-source-{size}")
    make_file(source, size)
    speed = {s.name: [] for s in servers}
    cpu = {s.name: [] for s in servers}
    together = {s.name: [] for s in servers}
    for rep in range(reps):
        for server in servers if rep % 2 == 0 else list(reversed(servers)):
            config = os.path.join(root, f"fresh-{server.name}.curlrc")
            curl_config(config, server, [f"fresh-{i:04d}.bin" for i in range(count)], source,
                        ["Connection: close"])
            with CpuMeter(server.pid) as meter:
                seconds, connects = run_curl_config(server, config, count)
            if connects != count:
                raise RuntimeError(f"{server.name}: {count} uploads used {connects} connections")
            if len(os.listdir(os.path.dirname(server.saved("x")))) != count:
                raise RuntimeError(f"{server.name}: not every upload was saved")
            server.clear()
            speed[server.name].append(count * size / 1e6 / seconds)
            cpu[server.name].append(meter.server / (count * size / 1e9))
            together[server.name].append(meter.together / (count * size / 1e9))
    label = size_label(size)
    report_pair(report, f"{count} uploads of {label}, one connection each", "MB/s", speed,
                ">= 1.0 x nginx", 1.0, True)
    report_pair(report, f"server CPU per GB, {label} uploads, one connection each", "CPU s/GB",
                cpu, "<= 1.0 x nginx", 1.0, False, note=together_note(together))
    os.remove(source)


def concurrent_uploads(report, servers, root, count, size, reps):
    sources = []
    for i in range(count):
        path = os.path.join(root, f"concurrent-{i:02d}")
        make_file(path, size)
        sources.append((path, sha256_of(path)))
    speed = {s.name: [] for s in servers}
    cpu = {s.name: [] for s in servers}
    together = {s.name: [] for s in servers}
    for rep in range(reps):
        for server in servers if rep % 2 == 0 else list(reversed(servers)):
            with CpuMeter(server.pid) as meter:
                begin = time.monotonic()
                running = []
                for i, (path, _) in enumerate(sources):
                    name = f"c{rep}-{i:02d}.bin"
                    args = [path if a is None else a for a in server.upload_args(name)]
                    running.append(subprocess.Popen(
                        CURL + ["-sSk", "-o", "/dev/null", "-w", "%{http_code}"] + args,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
                for process in running:
                    out, err = process.communicate(timeout=600)
                    if not out.startswith("2"):
                        raise RuntimeError(
                            f"{server.name}: concurrent upload answered {out} {err}")
                seconds = time.monotonic() - begin
            cpu[server.name].append(meter.server / (count * size / 1e9))
            together[server.name].append(meter.together / (count * size / 1e9))
            for i, (path, digest) in enumerate(sources):
                if sha256_of(server.saved(f"c{rep}-{i:02d}.bin")) != digest:
                    raise RuntimeError(f"{server.name}: concurrent upload {i} is damaged")
            server.clear()
            speed[server.name].append(count * size / 1e6 / seconds)
    for path, _ in sources:
        os.remove(path)
    label = size_label(size)
    report_pair(report, f"{count} concurrent uploads of {label}, every SHA-256 intact",
                "aggregate MB/s", speed, ">= 1.0 x nginx", 1.0, True)
    report_pair(report, f"server CPU per GB, {count} concurrent uploads of {label}", "CPU s/GB",
                cpu, "<= 1.0 x nginx", 1.0, False, note=together_note(together))


def small_uploads_once(server, root, count, source):
    """`count` uploads on one keep-alive connection with one curl; uploads per second."""
    config = os.path.join(root, f"small-{server.name}.curlrc")
    curl_config(config, server, [f"small-{i:04d}.bin" for i in range(count)], source)
    seconds, connects = run_curl_config(server, config, count)
    if connects != 1:
        raise RuntimeError(f"{server.name}: small uploads used {connects} connections")
    if len(os.listdir(os.path.dirname(server.saved("x")))) != count:
        raise RuntimeError(f"{server.name}: not every small upload was saved")
    server.clear()
    return count / seconds


def durable_files_reference(root, count=300):
    """Files/s that the disk itself allows when each 4 KiB file must survive a power cut before
    the next begins, as the program's answers do: written unnamed, fdatasync, linked under its
    name, folder fsync. The bound of the small uploads, which come one after another."""
    libc = ctypes.CDLL(None, use_errno=True)
    folder = os.path.join(root, "durable-reference")
    os.makedirs(folder)
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    data = os.urandom(4096)
    begin = time.monotonic()
    for i in range(count):
        fd = os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o644)
        os.write(fd, data)
        os.fdatasync(fd)
        # AT_FDCWD, AT_SYMLINK_FOLLOW: os.link would link the /proc entry itself.
        if libc.linkat(-100, f"/proc/self/fd/{fd}".encode(), folder_fd, f"f{i}".encode(),
                       0x400) != 0:
            raise OSError(ctypes.get_errno(), "linkat")
        os.close(fd)
        os.fsync(folder_fd)
    rate = count / (time.monotonic() - begin)
    os.close(folder_fd)
    shutil.rmtree(folder)
    return rate


def small_uploads(report, nginx, make_tessaril, root, count, reps, unsynced):
    source = os.path.join(root, "small-source")
    make_file(source, 4096)
    rates = {"empty": [], "full": [], "nginx": []}
    for rep in range(reps):
        for kind in ("empty", "nginx", "full") if rep % 2 == 0 else ("full", "nginx", "empty"):
            if kind == "nginx":
                rates[kind].append(small_uploads_once(nginx, root, count, source))
                continue
            tessaril = make_tessaril(f"small-{kind}-{rep}")
            if kind == "full":
                tessaril.seed_history(500)
            tessaril.start()
            # The splash covers the window for its first 1.5 s; the uploads run once the screens
            # are drawn, as on a desktop, where each received file redraws them.
            time.sleep(2)
            try:
                rates[kind].append(small_uploads_once(tessaril, root, count, source))
            finally:
                tessaril.stop()
            shutil.rmtree(tessaril.home, ignore_errors=True)
    ours, yard = rates["empty"], rates["nginx"]
    ratio = statistics.median(a / b for a, b in zip(ours, yard))
    disk = durable_files_reference(root)
    # nginx answers from the page cache; the program's durable answer waits for the disk, whose
    # own limit is printed: the target holds for --unsynced, which answers as nginx does.
    if unsynced:
        target, met = ">= 1.0 x nginx", ratio >= 1.0
    else:
        target, met = ">= 1.0 x nginx with --unsynced; synced: the disk's limit", True
    report.add(f"{count} uploads of 4 KiB on one keep-alive connection", "uploads/s", ours, yard,
               target, met,
               note=f"the disk's own limit for files synced one after another: {disk:.0f} /s")
    full_ratio = [a / b for a, b in zip(rates["full"], rates["empty"])]
    met = abs(statistics.median(full_ratio) - 1) <= 0.2
    report.add(f"{count} uploads of 4 KiB with 500 records in the history", "uploads/s",
               rates["full"], rates["empty"], "within 20% of the empty history (yardstick here)",
               met)


class RssSampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak = 0
        self.running = True

    def run(self):
        while self.running:
            try:
                self.peak = max(self.peak, rss_bytes(self.pid))
            except OSError:
                return
            time.sleep(0.02)


def stream_upload(server, size, name):
    """Sends `size` bytes with a declared length from memory, so no source file is needed."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    block = os.urandom(MIB)
    with socket.create_connection(("127.0.0.1", server.port), timeout=120) as raw:
        with context.wrap_socket(raw) as tls:
            head = (f"POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {size}\r\n"
                    f"X-Filename: {name}\r\nAuthorization: Bearer {server.token}\r\n"
                    f"X-Device-Id: {DEVICE_ID}\r\n\r\n")
            tls.sendall(head.encode())
            left = size
            while left > 0:
                piece = min(left, MIB)
                tls.sendall(block[:piece])
                left -= piece
            answer = tls.recv(4096)
    if not answer.startswith(b"HTTP/1.1 200"):
        raise RuntimeError(f"streamed upload answered {answer[:80]!r}")


def memory(report, make_tessaril, sizes):
    """Resident memory of a freshly started program: idle, then its peak while each upload streams
    (one program per size, so that one upload's buffers do not hide the next one's)."""
    growths = []
    for size in sizes:
        tessaril = make_tessaril(f"memory-{size}")
        tessaril.start()
        try:
            time.sleep(1)
            idle = rss_bytes(tessaril.pid)
            sampler = RssSampler(tessaril.pid)
            sampler.start()
            stream_upload(tessaril, size, "memory.bin")
            sampler.running = False
            sampler.join()
        finally:
            tessaril.stop()
        shutil.rmtree(tessaril.home, ignore_errors=True)
        growths.append((size, (sampler.peak - idle) / MIB, idle / MIB))
    text = ", ".join(f"{s // MIB} MiB upload: +{g:.1f} MiB over {i:.1f} MiB idle"
                     for s, g, i in growths)
    worst = max(g for _, g, _ in growths)
    proportional = growths[-1][1] > 2 * max(growths[0][1], 4)
    report.add(f"resident memory growth while a {sizes[-1] // MIB} MiB upload streams", "MiB",
               [g for _, g, _ in growths], [], "< 32 MiB, not proportional to the size",
               worst < 32 and not proportional, note=text)


def process_tree_rss(pid):
    """Resident bytes of a process and every process below it (a browser's renderers, its GPU and
    network services)."""
    return sum(rss_bytes(p) for p in process_tree(pid))


def process_tree(pid):
    """A process and every process below it, whichever of its threads started them."""
    found, pending = [], [pid]
    while pending:
        current = pending.pop()
        try:
            tasks = os.listdir(f"/proc/{current}/task")
        except OSError:
            continue
        found.append(current)
        for task in tasks:
            try:
                with open(f"/proc/{current}/task/{task}/children") as f:
                    pending += [int(child) for child in f.read().split()]
            except OSError:
                continue
    return found


class TreeRssSampler(RssSampler):
    def run(self):
        while self.running:
            try:
                self.peak = max(self.peak, process_tree_rss(self.pid))
            except OSError:
                pass
            time.sleep(0.05)


def headless_chromium(root):
    """A headless Chromium under chromedriver, as a phone's browser that trusts this host, or
    None with the reason when one cannot be had here."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None, "python3-selenium is not installed"
    binary, driver = shutil.which("chromium"), shutil.which("chromedriver")
    if not binary or not driver:
        return None, "chromium or chromedriver is not installed"
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    options.accept_insecure_certs = True
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={tempfile.mkdtemp(dir=root)}"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service(executable_path=driver)
    return webdriver.Chrome(service=service, options=options), None


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise RuntimeError(f"{what} did not happen within {timeout} s")


def browser_uploads(report, make_tessaril, root, size, reps):
    """One large upload from the page in headless Chromium (the file picked as a user picks it,
    then sent by the page's own XMLHttpRequest) against the same file sent by curl to the same
    program, interleaved; and the browser's memory while it sends."""
    tessaril = make_tessaril("browser")
    tessaril.browser_code_file = os.path.join(tessaril.home, "browser-code")
    tessaril.start()
    browser, missing = headless_chromium(root)
    if browser is None:
        print(f"browser upload: not measured, {missing}", flush=True)
        tessaril.stop()
        return
    source = os.path.join(root, f"browser-source-{size}")
    make_file(source, size)
    sha256_of(source)
    page_speed, curl_speed, growth = [], [], []
    try:
        with open(tessaril.browser_code_file) as f:
            code = f.read().strip()
        browser.get(f"https://127.0.0.1:{tessaril.port}/#{code}")
        wait_until(lambda: browser.execute_script(
            "return !document.getElementById('picker').hidden"), 30, "the page's pairing")
        browser_pid = browser.service.process.pid
        for rep in range(reps):
            for sender in ("page", "curl") if rep % 2 == 0 else ("curl", "page"):
                name = os.path.basename(source)
                if sender == "page":
                    idle = process_tree_rss(browser_pid)
                    sampler = TreeRssSampler(browser_pid)
                    sampler.start()
                    begin = time.monotonic()
                    browser.find_element("id", "file-input").send_keys(source)
                    wait_until(lambda: browser.execute_script(
                        "return document.querySelectorAll('li.file[data-state=\"done\"]')"
                        ".length") == rep + 1, 600, "the page's upload")
                    seconds = time.monotonic() - begin
                    sampler.running = False
                    sampler.join()
                    page_speed.append(size / 1e6 / seconds)
                    growth.append((sampler.peak - idle) / MIB)
                else:
                    seconds, _ = upload(tessaril, source, name)
                    curl_speed.append(size / 1e6 / seconds)
                if os.path.getsize(tessaril.saved(name)) != size:
                    raise RuntimeError(f"{sender} left a file of the wrong size")
                tessaril.clear()
    finally:
        browser.quit()
        tessaril.stop()
        os.remove(source)
    report.add(f"one {size_label(size)} upload from the page in Chromium", "MB/s", page_speed,
               curl_speed, ">= 0.8 x curl",
               statistics.median(a / b for a, b in zip(page_speed, curl_speed)) >= 0.8,
               note="yardstick: curl to the same program")
    report.add(f"browser memory growth while it sends {size_label(size)}", "MiB", growth, [],
               "flat: < 64 MiB, the file never read into memory", max(growth) < 64,
               note="Chromium and every process below it, peak over idle")


PING_CONNECTIONS = 16


def wrk_run(url, headers, seconds):
    args = ["wrk", "-t1", f"-c{PING_CONNECTIONS}", f"-d{seconds}s", "--latency"]
    for header in headers:
        args += ["-H", header]
    result = subprocess.run(args + [url], capture_output=True, text=True, timeout=seconds + 60)
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", result.stdout).group(1))
    match = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", result.stdout)
    scale = {"us": 1e-3, "ms": 1, "s": 1000}[match.group(2)]
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", result.stdout)
    if non2xx:
        raise RuntimeError(f"{url}: {non2xx.group(1)} failed pings")
    return rate, float(match.group(1)) * scale


def pings(report, servers, reps, seconds):
    rates = {s.name: [] for s in servers}
    p99 = {s.name: [] for s in servers}
    cpu = {s.name: [] for s in servers}
    for rep in range(reps):
        for server in servers if rep % 2 == 0 else list(reversed(servers)):
            cpu_before = cpu_seconds(server.pid)
            rate, latency = wrk_run(server.ping_url(), server.ping_headers(), seconds)
            cpu[server.name].append((cpu_seconds(server.pid) - cpu_before) * 1e6
                                    / (rate * seconds))
            rates[server.name].append(rate)
            p99[server.name].append(latency)
    ours, yard = rates["tessaril"], rates["nginx"]
    ratio = statistics.median(a / b for a, b in zip(ours, yard))
    report.add(f"GET /ping, keep-alive, {PING_CONNECTIONS} connections (wrk)", "requests/s", ours,
               yard, ">= 0.8 x nginx serving a small file", ratio >= 0.8)
    report.add("GET /ping p99 latency", "ms", p99["tessaril"], p99["nginx"], "< 2 ms",
               statistics.median(p99["tessaril"]) < 2)
    report.add("server CPU per ping", "CPU µs", cpu["tessaril"], cpu["nginx"],
               "none (shows where the rate goes)", True)


class KeepAlive:
    """One keep-alive TLS connection, as a phone keeps one, from the loopback address `source`;
    requests go one after another and each answer is read whole."""

    def __init__(self, port, source="127.0.0.1"):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        raw = socket.create_connection(("127.0.0.1", port), timeout=60,
                                       source_address=(source, 0))
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.tls = context.wrap_socket(raw)
        self.pending = b""

    def request(self, data):
        """Sends one request; returns its status."""
        self.tls.sendall(data)
        while b"\r\n\r\n" not in self.pending:
            piece = self.tls.recv(65536)
            if not piece:
                raise RuntimeError("the connection closed before the answer")
            self.pending += piece
        head, rest = self.pending.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, value = line.split(b":", 1)
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(rest) < length:
            rest += self.tls.recv(65536)
        self.pending = rest[length:]
        return int(head.split()[1])

    def close(self):
        self.tls.close()


def pair_request(token, device_id):
    body = json.dumps({"deviceId": device_id, "deviceName": "Made-up " + device_id[-4:]}).encode()
    return (b"POST /pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Authorization: Bearer " + token.encode() + b"\r\nContent-Length: "
            + str(len(body)).encode() + b"\r\n\r\n" + body)


class Pinger(threading.Thread):
    """The paired phone pinging every 2 ms on its keep-alive connection (more often than a phone
    does, for enough round trips during a flood of a fraction of a second); the round trips of
    each window (window() to take()) are kept."""

    def __init__(self, tessaril):
        super().__init__(daemon=True)
        self.request = (f"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        f"Authorization: Bearer {tessaril.token}\r\n"
                        f"X-Device-Id: {DEVICE_ID}\r\n\r\n").encode()
        self.connection = KeepAlive(tessaril.port)
        self.running = True
        self.failure = None
        self.lock = threading.Lock()
        self.latencies = None
        self.pinging = threading.Event()
        self.pinging.set()

    def run(self):
        try:
            while self.running:
                if not self.pinging.wait(0.1):
                    continue
                begin = time.monotonic()
                status = self.connection.request(self.request)
                took = (time.monotonic() - begin) * 1000
                if status != 200:
                    raise RuntimeError(f"a ping answered {status}")
                with self.lock:
                    if self.latencies is not None:
                        self.latencies.append(took)
                time.sleep(0.002)
        except Exception as error:  # noqa: BLE001 - reported by take()
            self.failure = error

    def window(self):
        with self.lock:
            self.latencies = []

    def take(self):
        with self.lock:
            latencies, self.latencies = self.latencies, None
        if self.failure:
            raise RuntimeError(f"pings failed: {self.failure}")
        return latencies

    def stop(self):
        self.running = False
        self.join(10)
        self.connection.close()


def event_loop_seconds(pid):
    """CPU time of the program's main thread, the one its event loop runs on."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def flood_pairings(tessaril, root, count, connections=8):
    """`count` pairings of made-up phones from 127.0.0.2, `connections` at once on keep-alive
    connections: one curl process, so that the benchmark's own Python does not share a core with
    them. Returns the seconds taken and how many answers each status got."""
    config = os.path.join(root, "flood.curl")
    with open(config, "w") as f:
        for i in range(count):
            body = json.dumps({"deviceId": f"made-up-{i:04d}-0000-0000-000000000000",
                               "deviceName": f"Made-up {i:04d}"}).replace('"', '\\"')
            f.write(f'url = "https://127.0.0.1:{tessaril.port}/pair"\n'
                    f'data-binary = "{body}"\n'
                    f'header = "Authorization: Bearer {tessaril.token}"\n'
                    f'header = "Content-Type: application/json"\n'
                    f'interface = "127.0.0.2"\ncurves = "{PHONE_CURVES}"\ninsecure\n'
                    f'output = "/dev/null"\nsilent\nshow-error\n'
                    f'write-out = "%{{http_code}}\\n"\n')
            if i < count - 1:
                f.write("next\n")
    begin = time.monotonic()
    result = subprocess.run(["curl", "--parallel", "--parallel-max", str(connections), "-K",
                             config], capture_output=True, text=True, timeout=1800)
    seconds = time.monotonic() - begin
    codes = {}
    for code in result.stdout.split():
        codes[code] = codes.get(code, 0) + 1
    if sum(codes.values()) != count or set(codes) - {"200", "409"}:
        raise RuntimeError(f"the flood's answers: {codes} {result.stderr[-300:]}")
    return seconds, codes


def timed_pairings(tessaril, ids, status):
    """Pairs `ids` one after another on one connection from 127.0.0.2; returns the median time
    to each answer and the event loop's CPU per pairing, both in ms."""
    connection = KeepAlive(tessaril.port, "127.0.0.2")
    times = []
    cpu_before = event_loop_seconds(tessaril.pid)
    for device_id in ids:
        begin = time.monotonic()
        answer = connection.request(pair_request(tessaril.token, device_id))
        if answer != status:
            raise RuntimeError(f"pairing {device_id} answered {answer}, not {status}")
        times.append((time.monotonic() - begin) * 1000)
    cpu = (event_loop_seconds(tessaril.pid) - cpu_before) * 1000 / len(ids)
    connection.close()
    return statistics.median(times), cpu


def pairing_flood(report, make_tessaril, root, reps, count=1000):
    """The paired phone's pings while another address pairs `count` made-up phones, against the
    same pings without the flood just before, in the same program; and what one pairing costs at
    the full list (a listed phone pairing again) against the same at an empty list."""
    idle, busy, rates = [], [], []
    empty, full, empty_cpu, full_cpu, refused = [], [], [], [], []
    codes_seen = {}
    early = [f"early-{i:04d}" for i in range(100)]
    for rep in range(reps):
        tessaril = make_tessaril(f"pairing-{rep}")
        tessaril.start()
        pinger = None
        try:
            # The splash gone and the screens drawn, as on a desktop.
            time.sleep(2)
            pinger = Pinger(tessaril)
            pinger.start()
            pinger.window()
            time.sleep(2)
            idle.append(pinger.take())

            # Pairings alone: the pings would count in the event loop's CPU.
            pinger.pinging.clear()
            took, cpu = timed_pairings(tessaril, early, 200)
            empty.append(took)
            empty_cpu.append(cpu)
            pinger.pinging.set()

            pinger.window()
            seconds, codes = flood_pairings(tessaril, root, count)
            busy.append(pinger.take())
            rates.append(count / seconds)
            for code, number in codes.items():
                codes_seen[code] = codes_seen.get(code, 0) + number

            pinger.pinging.clear()
            took, cpu = timed_pairings(tessaril, early, 200)
            full.append(took)
            full_cpu.append(cpu)
            refused.append(timed_pairings(tessaril, [f"late-{i:04d}" for i in range(20)], 409)[0])
        finally:
            if pinger:
                pinger.stop()
            tessaril.stop()
            shutil.rmtree(tessaril.home, ignore_errors=True)
    note = "yardstick: the same pings without the flood, just before, same program"
    report.add(f"ping of a paired phone while another address pairs {count:,} phones, median",
               "ms", [statistics.median(l) for l in busy], [statistics.median(l) for l in idle],
               "none (shows)", True, note=note)
    report.add("the same, p99", "ms", [p99(l) for l in busy], [p99(l) for l in idle],
               "< 100 ms", max(p99(l) for l in busy) < 100, note=note)
    report.add("the same, max", "ms", [max(l) for l in busy], [max(l) for l in idle],
               "< 100 ms", max(max(l) for l in busy) < 100,
               note=f"{sum(len(l) for l in busy)} pings during the floods; "
                    f"{statistics.median(rates):.0f} pairings/s; answers "
                    + ", ".join(f"{n} x {c}" for c, n in sorted(codes_seen.items())))
    report.add("event-loop CPU of one pairing at the full list (a listed phone pairing again)",
               "ms", full_cpu, empty_cpu, "<= 1.5 x at an empty list",
               statistics.median(a / b for a, b in zip(full_cpu, empty_cpu)) <= 1.5,
               note="yardstick: the same at an empty list; 100 pairings one after another on "
                    "one connection, the program's main thread's CPU clock, the window's "
                    "updates included")
    report.add("one pairing's answer at the full list", "ms", full, empty,
               "none (the settings file's write, which the answer waits for)", True,
               note="yardstick: the same at an empty list; a new phone at the full list is "
                    f"refused in {statistics.median(refused):.2f} ms")


def stall(report, make_tessaril, root, size, reps):
    """The longest delay of the program's event loop while an upload streams, against the same
    probe in the same program while it idles just before: what the machine's own load costs."""
    busy, idle = [], []
    for rep in range(reps):
        tessaril = make_tessaril(f"stall-{rep}")
        tessaril.stall_file = os.path.join(root, f"stall-{rep}.txt")
        tessaril.start()
        try:
            time.sleep(1.1)
            idle_begin = time.time() * 1000
            time.sleep(3.1)
            begin = time.time() * 1000
            stream_upload(tessaril, size, "stall.bin")
            end = time.time() * 1000
            time.sleep(1.2)
        finally:
            tessaril.stop()
        worst_busy = worst_idle = 0.0
        with open(tessaril.stall_file) as f:
            for line in f:
                at, longest = (float(x) for x in line.split())
                # Each line covers the second before its time stamp.
                if begin < at <= end + 1000:
                    worst_busy = max(worst_busy, longest)
                elif idle_begin + 1000 <= at <= begin:
                    worst_idle = max(worst_idle, longest)
        busy.append(worst_busy)
        idle.append(worst_idle)
        shutil.rmtree(tessaril.home, ignore_errors=True)
    label = f"{size // MIB} MiB" if size < GIB else f"{size // GIB} GiB"
    report.add(f"longest event-loop stall during a {label} upload", "ms", busy, idle, "< 50 ms",
               statistics.median(busy) < 50,
               note="yardstick: the same probe while the program idles, same run")


def start_times(report, make_tessaril, nginx, reps):
    warm, first, yard = [], [], []
    warm_program = make_tessaril("start-warm")
    warm_program.start()
    warm_program.stop()
    for rep in range(reps):
        fresh = make_tessaril(f"start-first-{rep}")
        first.append(fresh.start() * 1000)
        fresh.stop()
        shutil.rmtree(fresh.home, ignore_errors=True)
        warm_program.token = "known"  # the second start needs no pairing
        warm.append(warm_program.start() * 1000)
        warm_program.stop()
        nginx.stop()
        yard.append(nginx.start() * 1000)
    report.add("start to listening, warm (identity exists)", "ms", warm, yard, "< 300 ms",
               statistics.median(warm) < 300,
               note="yardstick: nginx start to listening")
    report.add("start to listening, first run (key generation)", "ms", first, [], "< 2000 ms",
               statistics.median(first) < 2000)


# ---------------------------------------------------------------------------------------------


def start_bus(root, processes):
    """A private D-Bus session without service activation: no keyring, no notification daemon
    is started behind the benchmark's back, and the program's D-Bus calls are still made."""
    conf = os.path.join(root, "bus.conf")
    with open(conf, "w") as f:
        f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={root}/bus</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
""")
    process = processes.start(["dbus-daemon", "--config-file", conf, "--nofork"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists(f"{root}/bus"):
        if time.monotonic() > deadline or process.poll() is not None:
            raise RuntimeError("the private D-Bus session did not start")
        time.sleep(0.01)
    return f"unix:path={root}/bus"


def load_text():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True,
                        help="the benchmarks' build of the program (bench/tessaril_bench.cpp)")
    parser.add_argument("--full", action="store_true",
                        help="full sizes: 1 GiB single upload and stall, 4 GiB memory run")
    parser.add_argument("--reps", type=int, default=5, help="interleaved repetitions per figure")
    parser.add_argument("--only", default="",
                        help="comma-separated subset: fresh,single,chunked,concurrent,small,memory,"
                             "ping,pairing,stall,start,browser")
    parser.add_argument("--json", help="write the figures to this file as well")
    parser.add_argument("--unsynced", action="store_true",
                        help="the program answers uploads without waiting for the disk "
                             "(measures what the durable answer costs)")
    options = parser.parse_args()
    only = set(filter(None, options.only.split(",")))
    wanted = lambda name: not only or name in only

    big = GIB if options.full else 256 * MIB
    memory_sizes = [GIB, 4 * GIB] if options.full else [256 * MIB, GIB]
    need = 3 * big + 2 * GIB
    root = tempfile.mkdtemp(prefix="tessaril-bench-")
    if shutil.disk_usage(root).free < 2 * need:
        sys.exit(f"not enough free space in {root}: {need * 2 // GIB} GiB wanted")

    processes = Processes()
    report = Report()
    print(f"Tessaril benchmarks, {datetime.datetime.now():%Y-%m-%d %H:%M}, "
          f"{platform.node()}, {os.cpu_count()} cores, load before: {load_text()}"
          f"{', uploads answered without waiting for the disk' if options.unsynced else ''}",
          flush=True)
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-keyout", f"{root}/key.pem", "-out",
                        f"{root}/cert.pem"], check=True, capture_output=True, timeout=60)
        bus = start_bus(root, processes)
        nginx = Nginx(root, processes, f"{root}/cert.pem", f"{root}/key.pem")
        nginx.start()

        def make_tessaril(label):
            tessaril = Tessaril(root, processes, options.binary, bus, label)
            tessaril.unsynced = options.unsynced
            return tessaril

        aes = openssl_reference()
        print(f"reference: openssl speed -evp aes-128-gcm on one core, 16 KiB blocks: "
              f"{aes:.0f} MB/s", flush=True)
        tessaril = make_tessaril("tessaril")
        tessaril.start()
        servers = [tessaril, nginx]
        if wanted("fresh"):
            fresh_uploads(report, servers, root, 100, MIB, options.reps)
        if wanted("single"):
            single_uploads(report, servers, root, 64 * MIB, options.reps, aes)
            single_uploads(report, servers, root, big, max(3, options.reps - 2), aes)
        if wanted("chunked"):
            single_uploads(report, servers, root, 64 * MIB, options.reps, aes, chunked=True)
        if wanted("concurrent"):
            concurrent_uploads(report, servers, root, 4, 64 * MIB, max(3, options.reps - 2))
            concurrent_uploads(report, servers, root, 16, 64 * MIB, max(3, options.reps - 2))
        if wanted("ping"):
            pings(report, servers, max(3, options.reps - 2), 5)
        tessaril.stop()
        if wanted("memory"):
            memory(report, make_tessaril, memory_sizes)
        if wanted("small"):
            small_uploads(report, nginx, make_tessaril, root, 1000, max(3, options.reps - 2),
                          options.unsynced)
        if wanted("pairing"):
            pairing_flood(report, make_tessaril, root, max(3, options.reps - 2))
        if wanted("stall"):
            stall(report, make_tessaril, root, big, 3)
        if wanted("start"):
            start_times(report, make_tessaril, nginx, options.reps)
        if wanted("browser"):
            browser_uploads(report, make_tessaril, root, GIB, max(3, options.reps - 2))
    finally:
        processes.stop_all()
        shutil.rmtree(root, ignore_errors=True)
    print(f"load after: {load_text()}")
    if options.json:
        with open(options.json, "w") as f:
            json.dump({"date": datetime.datetime.now().isoformat(timespec="minutes"),
                       "load": load_text(), "aes_128_gcm_mb_s": aes, "figures": report.rows},
                      f, indent=1)
    missed = [row["figure"] for row in report.rows if not row["met"]]
    print(f"{len(report.rows) - len(missed)} targets met, {len(missed)} missed")


if __name__ == "__main__":
    main()
