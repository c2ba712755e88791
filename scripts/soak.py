#!/usr/bin/env python3
"""Seeded fault soak of tamblor against tamblor-sim (run through scripts/soak.sh).

Each run draws a chip, a line fault, a baud rate, a payload and an action from
its seed, runs the real programs over a pseudo-terminal and checks the outcome
from outside: the flash contents the simulator writes back, the files saved,
the exit code and the output. It counts silent corruptions (exit 0 with wrong
data), hangs (a run past the time-out) and crashes (any exit but 0 and 2, or a
sanitizer report). The same seed replays the same run.
"""

import argparse
import concurrent.futures
import gzip
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CHIPS = ["8266", "32", "32C3"]
FLASH_SIZE = 1 << 20
ACTIONS = ["write_flash", "read_flash", "verify_flash", "erase_flash", "dump_mem"]
BAUDS = [115200, 460800, 921600]
# Words whose values the simulated chips keep still: eFuse and MAC words.
DUMP_RANGES = {"8266": (0x3FF00050, 0x10), "32": (0x3FF5A000, 0x20), "32C3": (0x60008844, 0x18)}
RUN_TIMEOUT_S = 180
LOW_RATE = 0.01


def draw_faults(rng):
    kind = rng.choice(["none", "low", "low", "low", "high", "noise", "stall", "reset", "greeting"])
    args, low = [], kind in ("none", "low")
    if kind in ("low", "noise"):
        args += ["--drop-rate", "%.4f" % rng.uniform(0, LOW_RATE), "--corrupt-rate", "%.4f" % rng.uniform(0, LOW_RATE)]
    if kind == "high":
        args += ["--drop-rate", "%.4f" % rng.uniform(LOW_RATE, 0.05), "--corrupt-rate", "%.4f" % rng.uniform(0, 0.05)]
    if kind == "noise":
        args.append("--noise-before-reply")
    if kind == "stall":
        args += ["--stall-after", str(rng.randint(5, 400))]
    if kind == "reset":
        args += ["--reset-after", str(rng.randint(5, 400))]
    if kind == "greeting":
        args.append("--bad-greeting=" + rng.choice(["random", "silent", "wrong", "unterminated", "unopened"]))
    return kind, low, args


def draw_payload(rng):
    size = rng.choice([rng.randint(1, 4096), rng.randint(4096, 65536), rng.randint(65536, 160 * 1024)])
    kind = rng.choice(["random", "text", "sparse", "ff"])
    if kind == "random":
        data = rng.randbytes(size)
    elif kind == "text":
        words = [b"flash", b"tamblor", b"chip", b"stub", b"sector", b"\n", b" ", b"0x1000", b"error"]
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words)
        data = bytes(out[:size])
    elif kind == "sparse":
        out = bytearray(size)
        for _ in range(size // 64 + 1):
            out[rng.randrange(size)] = rng.randrange(256)
        data = bytes(out)
    else:
        out = bytearray(b"\xff" * size)
        for _ in range(size // 32 + 1):
            out[rng.randrange(size)] = rng.randrange(256)
        data = bytes(out)
    return kind, data


def wait_for(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


class Run:
    def __init__(self, seed, build, keep):
        self.seed, self.build, self.keep = seed, build, keep
        rng = random.Random(seed)
        self.chip = rng.choice(CHIPS)
        self.fault_kind, self.low, self.faults = draw_faults(rng)
        self.baud = rng.choice(BAUDS)
        self.action = rng.choice(ACTIONS)
        self.payload_kind, self.payload = draw_payload(rng)
        self.gzipped = self.action in ("write_flash", "verify_flash") and rng.random() < 0.25
        self.address = rng.randrange(0, (FLASH_SIZE - len(self.payload)) // 4096) * 4096
        self.flash = bytearray(rng.randbytes(FLASH_SIZE))
        self.equal = rng.random() < 0.5  # verify_flash: the flash holds the file, or one byte differs
        self.default_length = self.action == "read_flash" and rng.random() < 0.15
        self.sim_seed = rng.randrange(1 << 31)
        self.outcome, self.detail, self.command = "", "", ""

    def describe(self):
        return "seed %d: %s %s %s (%s, %s %d bytes%s) at %#x: %s" % (
            self.seed, self.chip, " ".join(self.faults) or "no faults", self.action, self.baud, self.payload_kind,
            len(self.payload), ", gzip" if self.gzipped else "", self.address, self.detail)

    def execute(self):
        work = tempfile.mkdtemp(prefix="tamblor-soak-")
        try:
            self._execute(work)
        finally:
            if not self.keep:
                shutil.rmtree(work, ignore_errors=True)
        return self

    def _execute(self, work):
        flash_path = os.path.join(work, "flash.bin")
        if self.action == "verify_flash":
            at = self.address
            self.flash[at:at + len(self.payload)] = self.payload
            if not self.equal:
                self.flash[at + len(self.payload) // 2] ^= 0x40
        with open(flash_path, "wb") as f:
            f.write(self.flash)
        port = os.path.join(work, "port")
        sim_cmd = [os.path.join(self.build, "sim", "tamblor-sim"), "--chip", self.chip, "--flash", flash_path,
                   "--flash-size", "1MB", "--link", port, "--seed", str(self.sim_seed), "--idle-exit", "60"]
        sim_cmd += self.faults
        args = self.arguments(work)
        tamblor_cmd = [os.path.join(self.build, "src", "tamblor"), "-p", port, "-b", str(self.baud)] + args
        self.command = " ".join(sim_cmd) + " & " + " ".join(tamblor_cmd)
        env = dict(os.environ, TAMBLOR_CONFIG_DIR=os.path.join(work, "cfg"))
        sim = subprocess.Popen(sim_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=work)
        try:
            if not wait_for(port, 10):
                self.outcome, self.detail = "crash", "the simulator did not start"
                return
            try:
                run = subprocess.run(tamblor_cmd, cwd=work, env=env, capture_output=True, timeout=RUN_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.outcome, self.detail = "hang", "no end within %d s" % RUN_TIMEOUT_S
                return
        finally:
            sim.send_signal(signal.SIGTERM)
            try:
                _, sim_err = sim.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim_err = b""
        out = run.stdout.decode("utf-8", "replace")
        err = run.stderr.decode("utf-8", "replace") + sim_err.decode("utf-8", "replace")
        with open(flash_path, "rb") as f:
            after = f.read()
        self.judge(run.returncode, out, err, after, work)

    def arguments(self, work):
        name = "data.bin.gz" if self.gzipped else "data.bin"
        if self.action in ("write_flash", "verify_flash"):
            data = gzip.compress(self.payload, mtime=0) if self.gzipped else self.payload
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            return [self.action, "%#x:%s" % (self.address, name)]
        if self.action == "read_flash":
            if self.default_length:
                return ["read_flash", "%#x:out.bin" % self.address]
            return ["read_flash", "%#xL%#x:out.bin" % (self.address, len(self.payload))]
        if self.action == "dump_mem":
            start, length = DUMP_RANGES[self.chip]
            return ["dump_mem", "%#xL%#x:dump.bin" % (start, length)]
        return ["erase_flash"]

    def judge(self, code, out, err, after, work):
        if code not in (0, 2) or "Sanitizer" in err or "runtime error:" in err:
            self.outcome, self.detail = "crash", "exit %d %s" % (code, err.strip()[-300:])
            return
        leftovers = [n for n in os.listdir(work) if ".tmp" in n]
        if leftovers:
            self.outcome, self.detail = "leftover", "temporary files left: %s" % leftovers
            return
        if ": Okay" in out or "Okay\n" in out:
            self.outcome, self.detail = "okay-reason", "a failure gave the reason 'Okay'"
            return
        wrong = self.wrong_result(code, out, after, work)
        # A verify that finds the planted difference has done its job.
        answered = code == 0 or (self.action == "verify_flash" and not self.equal and "not equal!" in out)
        if wrong:
            self.outcome, self.detail = "silent", wrong
        else:
            self.outcome = "ok" if answered else "failed"
            self.detail = "" if code == 0 else out.strip().splitlines()[-1][-160:] if out.strip() else "exit 2"

    def wrong_result(self, code, out, after, work):
        at, n = self.address, len(self.payload)
        saved = os.path.join(work, "out.bin")
        if self.action == "read_flash":
            if code != 0:
                return "a failed read left out.bin" if os.path.exists(saved) else ""
            with open(saved, "rb") as f:
                got = f.read()
            want = bytes(self.flash[at:at + (len(got) if self.default_length else n)])
            if self.default_length and len(got) != min(0x100000 if at != 0x10000 else 0x400000, FLASH_SIZE - at) \
                    and not (at == 0x1000 or at == 0x8000):
                return "default-length read saved %d bytes" % len(got)
            return "" if got == want else "read_flash saved wrong data"
        if code != 0:
            return ""
        if self.action == "write_flash":
            if after[at:at + n] != self.payload:
                return "write_flash: the flash does not hold the data"
            outside = after[:at] + after[at + n:]
            if outside != bytes(self.flash[:at] + self.flash[at + n:]):
                return "write_flash: flash outside the range changed"
            return ""
        if self.action == "verify_flash":
            return "" if self.equal else "verify_flash passed a flash that differs"
        if self.action == "erase_flash":
            return "" if after == b"\xff" * FLASH_SIZE else "erase_flash left data"
        if self.action == "dump_mem":
            with open(os.path.join(work, "dump.bin"), "rb") as f:
                got = f.read()
            return "" if got == REFERENCE_DUMPS.get(self.chip, got) else "dump_mem saved wrong words"
        return ""


REFERENCE_DUMPS = {}


def reference_dumps(build):
    """The words dump_mem must give, from fault-free runs."""
    for chip in CHIPS:
        run = Run(0, build, False)
        run.chip, run.faults, run.action, run.baud = chip, [], "dump_mem", 115200
        work = tempfile.mkdtemp(prefix="tamblor-soak-ref-")
        try:
            run._execute(work)
            if run.outcome != "ok":
                sys.exit("soak: the fault-free dump on %s failed: %s" % (chip, run.detail))
            with open(os.path.join(work, "dump.bin"), "rb") as f:
                REFERENCE_DUMPS[chip] = f.read()
        finally:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("runs", type=int)
    parser.add_argument("--seed", type=int, default=1, help="seed of the first run (the others follow)")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--build", default="build")
    parser.add_argument("--keep", action="store_true", help="keep each run's folder")
    parser.add_argument("--verbose", action="store_true", help="one line per run")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    reference_dumps(build)
    seeds = range(options.seed, options.seed + options.runs)
    counts = {}
    low = {"write_flash": [0, 0], "read_flash": [0, 0]}  # succeeded, runs
    problems = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for run in pool.map(lambda s: Run(s, build, options.keep).execute(), seeds):
            counts[run.outcome] = counts.get(run.outcome, 0) + 1
            if run.low and run.action in low:
                low[run.action][0] += run.outcome == "ok"
                low[run.action][1] += 1
            if run.outcome in ("silent", "hang", "crash", "okay-reason", "leftover"):
                problems.append(run)
                print("soak: %s: %s\n      %s" % (run.outcome, run.describe(), run.command), flush=True)
            elif options.verbose:
                print("soak: %s: %s" % (run.outcome, run.describe()), flush=True)
    rate = lambda a: "%d/%d (%.1f %%)" % (low[a][0], low[a][1], 100.0 * low[a][0] / low[a][1] if low[a][1] else 100)
    print("soak: %d runs: %d ok, %d failed with exit 2; silent corruptions %d, hangs %d, crashes %d, "
          "'Okay' reasons %d, temporary files left %d; with drop/corrupt <= 1 %%: writes %s, reads %s succeeded" % (
              options.runs, counts.get("ok", 0), counts.get("failed", 0), counts.get("silent", 0),
              counts.get("hang", 0), counts.get("crash", 0), counts.get("okay-reason", 0), counts.get("leftover", 0), rate("write_flash"),
              rate("read_flash")))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
