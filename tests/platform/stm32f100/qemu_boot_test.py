#!/usr/bin/env python3
"""Boot check of the STM32F100 image in QEMU (stm32vldiscovery, an STM32F100RB).

QEMU models the core, NVIC, SysTick and the USARTs; RCC and every other
peripheral read 0 and ignore writes. So the crystal and the PLL never report
ready: the image must get through its bounded clock waits on the fall-backs,
through the rest of its start-up, and into the main loop. The check watches
that from the monitor (QMP on a unix socket), sampling the running machine:

- the program counter lies in main, in thread mode, on a stack inside the
  reserve the linker script keeps at the top of RAM;
- master_time advances between samples (SysTick runs the time base);
- the one- and two-second countdowns keep being reloaded (the loop runs its
  groups; the tick alone would drive them to 0 and below);
- start-up step by step left its traces: core clock 8 MHz (the PLL fall-back
  path, as RCC never answers) and boot counter 1 (backup registers read 0);
- QEMU is still running: with -no-reboot a reset request (reboot, fault
  record) would have ended it.

Fails (never skips) when the ELF, QEMU or the symbols are missing. Bounded in
wall time. Standard library only.
"""

import argparse
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

WALL_LIMIT_S = 8.0       # the whole check, from QEMU start
SAMPLE_GAP_S = 0.2
# 2^5 ns per instruction: close to the 24 MHz core, deterministic in virtual time.
ICOUNT_SHIFT = 5
ONE_SECOND_MS = 1000
TWO_SECONDS_MS = 2000
TICK_MS = 10
EXPECTED_CORE_CLOCK = 8000000  # HSI: RCC never reports a ready crystal or PLL

SYMBOLS = ("main", "master_time", "main_one_second_pool_timer", "main_two_second_pool_timer",
           "SystemCoreClock", "rte_main_boot_cycles", "_sstack", "_estack")


class CheckFailed(Exception):
    pass


def build_target(source_dir, build_dir):
    toolchain = os.path.join(source_dir, "cmake", "arm-none-eabi.cmake")
    for cmd in (["cmake", "-S", source_dir, "-B", build_dir, "-G", "Ninja",
                 f"-DCMAKE_TOOLCHAIN_FILE={toolchain}"],
                ["cmake", "--build", build_dir]):
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            sys.stdout.write(r.stdout)
            sys.stderr.write(r.stderr)
            raise CheckFailed(f"target build failed: {' '.join(cmd)}")


def read_symbols(nm, elf):
    out = subprocess.run([nm, "-S", elf], capture_output=True, text=True, check=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4:
            syms[parts[3]] = (int(parts[0], 16), int(parts[1], 16))
        elif len(parts) == 3:
            syms[parts[2]] = (int(parts[0], 16), 0)
    missing = [s for s in SYMBOLS if s not in syms]
    if missing:
        raise CheckFailed(f"symbols missing from {elf}: {', '.join(missing)}")
    return syms


class Qmp:
    def __init__(self, path, deadline):
        self.deadline = deadline
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise CheckFailed("QEMU monitor socket never appeared")
                time.sleep(0.05)
        self.buf = b""
        self._message()  # greeting
        self.execute("qmp_capabilities")

    def _message(self):
        while b"\n" not in self.buf:
            self.sock.settimeout(max(0.1, self.deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise CheckFailed("QEMU monitor did not answer in time") from None
            if not chunk:
                raise CheckFailed("QEMU monitor closed (QEMU ended)")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def execute(self, command, **arguments):
        msg = {"execute": command}
        if arguments:
            msg["arguments"] = arguments
        self.sock.sendall(json.dumps(msg).encode() + b"\n")
        while True:
            reply = self._message()
            if "event" in reply:
                continue
            if "error" in reply:
                raise CheckFailed(f"QMP {command}: {reply['error']}")
            return reply.get("return")

    def hmp(self, line):
        return self.execute("human-monitor-command", **{"command-line": line})

    def word(self, address):
        out = self.hmp(f"xp /1wx {address:#x}")
        m = re.search(r":\s+0x([0-9a-f]+)", out)
        if not m:
            raise CheckFailed(f"cannot read memory at {address:#x}: {out!r}")
        return int(m.group(1), 16)

    def registers(self):
        out = self.hmp("info registers")
        regs = {k: int(v, 16) for k, v in re.findall(r"\b(R\d\d|XPSR)=([0-9a-f]+)", out)}
        if "R15" not in regs:
            raise CheckFailed(f"cannot read registers: {out!r}")
        regs["thread"] = "thread" in out
        return regs


def signed(word):
    return word - (1 << 32) if word & 0x80000000 else word


def sample(qmp, syms):
    qmp.execute("stop")
    try:
        regs = qmp.registers()
        s = {
            "pc": regs["R15"], "sp": regs["R13"], "thread": regs["thread"],
            "ipsr": regs.get("XPSR", 0) & 0x1FF,
            "master_time": qmp.word(syms["master_time"][0]),
            "one_second": signed(qmp.word(syms["main_one_second_pool_timer"][0])),
            "two_second": signed(qmp.word(syms["main_two_second_pool_timer"][0])),
            "core_clock": qmp.word(syms["SystemCoreClock"][0]),
            "boot_cycles": qmp.word(syms["rte_main_boot_cycles"][0] & ~3)
            >> (8 * (syms["rte_main_boot_cycles"][0] & 3)) & 0xFF,
        }
    finally:
        qmp.execute("cont")
    return s


def check(args):
    if not os.path.isfile(args.elf):
        raise CheckFailed(f"image {args.elf} does not exist (build the target first)")
    syms = read_symbols(args.nm, args.elf)
    main_lo, main_size = syms["main"]
    main_hi = main_lo + main_size
    stack_lo, stack_hi = syms["_sstack"][0], syms["_estack"][0]

    with tempfile.TemporaryDirectory(prefix="velmora-qemu-") as tmp:
        sock_path = os.path.join(tmp, "qmp.sock")
        serial_log = os.path.join(tmp, "usart1.bin")
        cmd = [args.qemu, "-M", "stm32vldiscovery", "-display", "none",
               "-monitor", "none", "-qmp", f"unix:{sock_path},server=on,wait=off",
               "-serial", f"file:{serial_log}", "-kernel", args.elf,
               "-icount", f"shift={ICOUNT_SHIFT},sleep=off", "-no-reboot"]
        print("running:", " ".join(cmd))
        try:
            qemu = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        except OSError as e:
            raise CheckFailed(f"cannot start {args.qemu}: {e}") from e
        deadline = time.monotonic() + WALL_LIMIT_S
        try:
            qmp = Qmp(sock_path, deadline)
            samples = []
            in_main = False
            reloaded = False
            while time.monotonic() < deadline:
                time.sleep(SAMPLE_GAP_S)
                if qemu.poll() is not None:
                    break
                s = sample(qmp, syms)
                samples.append(s)
                print("sample: pc={pc:#010x} sp={sp:#010x} ipsr={ipsr} master_time={master_time} "
                      "one_second={one_second} two_second={two_second}".format(**s))
                in_main |= s["thread"] and s["ipsr"] == 0 and main_lo <= s["pc"] < main_hi
                # Past a few of its periods a countdown can only sit inside its
                # reload range if the loop keeps reloading it.
                if s["master_time"] > 3 * TWO_SECONDS_MS:
                    reloaded |= (0 < s["one_second"] <= ONE_SECOND_MS and
                                 -TICK_MS <= s["two_second"] <= TWO_SECONDS_MS)
                if in_main and reloaded and len(samples) >= 3:
                    break
            ended = qemu.poll()
        finally:
            if qemu.poll() is None:
                qemu.terminate()
            try:
                _, err = qemu.communicate(timeout=5)
            except subprocess.TimeoutExpired:
                qemu.kill()
                _, err = qemu.communicate()
        serial_bytes = os.path.getsize(serial_log) if os.path.exists(serial_log) else 0

    if ended is not None:
        raise CheckFailed(f"QEMU ended with status {ended} during the check (a reset request "
                          f"under -no-reboot, or a crash): {err.strip()}")
    if len(samples) < 2:
        raise CheckFailed("too few samples before the wall-time limit")
    first, last = samples[0], samples[-1]
    print(f"USART1 output: {serial_bytes} bytes")
    failures = []
    if not in_main:
        failures.append(f"the program counter was never in main [{main_lo:#x}, {main_hi:#x}) "
                        "in thread mode")
    if last["master_time"] <= first["master_time"]:
        failures.append(f"master_time did not advance ({first['master_time']} -> "
                        f"{last['master_time']})")
    if not reloaded:
        failures.append("the loop's countdowns were not seen reloaded")
    if not all(stack_lo <= s["sp"] <= stack_hi for s in samples):
        failures.append(f"stack pointer outside the reserve [{stack_lo:#x}, {stack_hi:#x}]")
    if last["core_clock"] != EXPECTED_CORE_CLOCK:
        failures.append(f"SystemCoreClock is {last['core_clock']}, expected the fall-back "
                        f"{EXPECTED_CORE_CLOCK}")
    if last["boot_cycles"] != 1:
        failures.append(f"boot counter is {last['boot_cycles']}, expected 1")
    if failures:
        raise CheckFailed("; ".join(failures))
    print(f"boot check passed: main loop running, master_time {first['master_time']} -> "
          f"{last['master_time']} ms over {len(samples)} samples")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", required=True, help="target build directory; the image is velmora.elf in it")
    ap.add_argument("--qemu", default="qemu-system-arm")
    ap.add_argument("--nm", default="arm-none-eabi-nm")
    ap.add_argument("--source-dir", help="configure and build --build-dir from this source tree first")
    args = ap.parse_args()
    args.elf = os.path.join(args.build_dir, "velmora.elf")
    try:
        if args.source_dir:
            build_target(args.source_dir, args.build_dir)
        check(args)
    except (CheckFailed, subprocess.CalledProcessError, OSError) as e:
        print(f"qemu boot check FAILED: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
