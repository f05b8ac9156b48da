#!/usr/bin/env python3
"""Memory report of the STM32F100 image: flash and RAM against the chip's
budgets, with the stack reserve sized from the call graph.

RAM need = .data + .bss + stack, where the stack is the worst call chain from
the reset vector (start-up and main) plus, for every interrupt priority level
the firmware uses, the deepest handler at that level and the frame the core
stacks on entry; levels nest, handlers of one level do not.

Frame sizes come from the compiler's call-graph files (-fcallgraph-info=su,
one .ci per object). Call edges are the union of those files and of the
disassembly of the linked image, which also shows library code (newlib, libgcc)
and the helper calls the compiler inserts; library frames are read from their
prologues.

Exits non-zero when a budget is exceeded, when the computed stack need is
larger than the reserve in the linker script, when the worst case cannot be
bounded (recursion, dynamic stack), or when any heap function is linked.
Standard library only.
"""

import io
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velmora  # noqa: E402

FLASH_BUDGET = 65536
RAM_BUDGET = 8192

# The core stacks r0-r3, r12, lr, pc and xPSR on every exception entry, and
# may insert one padding word to keep the stack 8-byte aligned. No FPU, so no
# floating-point context.
EXCEPTION_FRAME = 8 * 4 + 4

# The firmware's interrupt priority table (it_priorities), as the image keeps
# a copy of it: 3-byte records of IRQ number (signed, negative for the core's
# exceptions), pre-emption priority and who sets it. The IRQ number n is
# vector 16 + n. A served vector missing from the table is counted as a level
# of its own, which can only overstate the need.
PRIORITY_SECTION = ".velmora.irq_priorities"
PRIORITY_RECORD = struct.Struct("<bBB")
FIRST_IRQ_VECTOR = 16

# Fixed-priority exceptions pre-empt every configurable level. The bus, usage
# and memory faults are not enabled, so they escalate to the hard fault.
FIXED_LEVELS = (
    ("NMI", -2, ("NMI_Handler",)),
    ("HardFault", -1, ("HardFault_Handler", "BusFault_Handler", "UsageFault_Handler",
                       "MemManage_Handler")),
)

FORBIDDEN_EXACT = {
    "malloc", "free", "calloc", "realloc", "_sbrk", "sbrk", "_sbrk_r",
    "_malloc_r", "_free_r", "_calloc_r", "_realloc_r", "memalign", "_memalign_r",
}
# operator new / new[] / delete / delete[], every overload (sized, aligned, nothrow).
FORBIDDEN_PREFIXES = ("_Znwj", "_Znaj", "_ZdlPv", "_ZdaPv")

VECTOR_SECTION = ".isr_vector"
FIRST_HANDLER_VECTOR = 2  # after the stack top and the reset vector


class ReportError(Exception):
    pass


# --------------------------------------------------------------------------
# ELF sections
# --------------------------------------------------------------------------
SHT_NOBITS = 8
SHF_ALLOC = 2


def read_sections(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise ReportError(f"{path}: not a little-endian 32-bit ELF file")
    (e_shoff,) = struct.unpack_from("<I", data, 0x20)
    e_shentsize, e_shnum, e_shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    headers = []
    for i in range(e_shnum):
        headers.append(struct.unpack_from("<IIIIIIIIII", data, e_shoff + i * e_shentsize))
    strtab_off = headers[e_shstrndx][4]
    sections = {}
    for name_off, sh_type, flags, addr, offset, size, *_ in headers:
        end = data.index(b"\0", strtab_off + name_off)
        name = data[strtab_off + name_off:end].decode()
        contents = b"" if sh_type == SHT_NOBITS else data[offset:offset + size]
        sections[name] = {"type": sh_type, "flags": flags, "addr": addr, "size": size,
                          "contents": contents}
    return sections


# --------------------------------------------------------------------------
# Symbols
# --------------------------------------------------------------------------
def run(tool, *args):
    try:
        return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise ReportError(f"{tool} failed: {e}") from e


def read_symbols(nm, elf):
    """Returns (functions by address, address by name, absolute symbols).

    The compiler's call-graph files name file-local functions `file:symbol`;
    the line information of the image gives the same key."""
    functions = {}
    address_of = {}
    absolute = {}
    for line in run(nm, "-S", "-l", elf).splitlines():
        symbol, _, where = line.partition("\t")
        parts = symbol.split()
        if len(parts) == 3 and parts[1] in "aA":
            absolute[parts[2]] = int(parts[0], 16)
            continue
        if len(parts) != 4 or parts[2] not in "tTwW":
            continue
        addr = int(parts[0], 16) & ~1
        name = parts[3]
        fn = functions.setdefault(addr, {"names": [], "strong": [], "ci_names": [],
                                         "size": int(parts[1], 16)})
        fn["names"].append(name)
        if parts[2] in "tT":
            fn["strong"].append(name)
        if parts[2] == "t":
            source = where.rsplit(":", 1)[0]
            fn["ci_names"] += [f"{source}:{name}", name]
            address_of[f"{source}:{name}"] = addr
            address_of.setdefault(name, addr)
        else:
            fn["ci_names"].append(name)
            address_of[name] = addr
    return functions, address_of, absolute


def all_symbol_names(nm, elf):
    names = set()
    for line in run(nm, elf).splitlines():
        parts = line.split()
        if parts:
            names.add(parts[-1])
    return names


def demangler(cxxfilt, names):
    names = sorted(names)
    out = run_input(cxxfilt, "\n".join(names) + "\n").splitlines()
    return dict(zip(names, out)) if len(out) == len(names) else {n: n for n in names}


def run_input(tool, text):
    try:
        return subprocess.run([tool], input=text, check=True, capture_output=True,
                              text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return ""


def without_parameters(demangled):
    """`ns::f(int, char*)` -> `ns::f`; `(anonymous namespace)::g()` keeps its scope."""
    if not demangled.endswith(")"):
        return demangled
    level = 0
    for i in range(len(demangled) - 1, -1, -1):
        level += {")": 1, "(": -1}.get(demangled[i], 0)
        if level == 0:
            return demangled[:i].replace("(anonymous namespace)", "(anon)")
    return demangled


# --------------------------------------------------------------------------
# Call-graph files of the compiler
# --------------------------------------------------------------------------
NODE_RE = re.compile(r'^node: \{ title: "([^"]+)" label: "((?:[^"\\]|\\.)*)"')
EDGE_RE = re.compile(r'^edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
STACK_RE = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)")


def read_callgraph(directory):
    """Returns ({name: (bytes, qualifier)}, {name: set(callees)}, file count)."""
    frames = {}
    edges = {}
    count = 0
    for root, _, files in os.walk(directory):
        for fname in files:
            if not fname.endswith(".ci"):
                continue
            count += 1
            with open(os.path.join(root, fname), encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = NODE_RE.match(line)
                    if m:
                        s = STACK_RE.search(m.group(2))
                        if s:
                            old = frames.get(m.group(1), (0, "static"))
                            frames[m.group(1)] = max(old, (int(s.group(1)), s.group(2)))
                        continue
                    m = EDGE_RE.match(line)
                    if m:
                        edges.setdefault(m.group(1), set()).add(m.group(2))
    return frames, edges, count


# --------------------------------------------------------------------------
# Disassembly: call edges of everything, frames of library code
# --------------------------------------------------------------------------
FUNC_RE = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
INSN_RE = re.compile(r"^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$")
# A branch to the start of a function (no +offset in the label).
TARGET_RE = re.compile(r"^([0-9a-f]+) <[^>+]+>")
COND = r"(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?"
CALL_RE = re.compile(rf"^blx?{COND}(\.w|\.n)?$")
BRANCH_RE = re.compile(rf"^b{COND}(\.w|\.n)?$")
INDIRECT_RE = re.compile(rf"^(blx|bx){COND}$")
PUSH_RE = re.compile(rf"^(push|stmdb){COND}(\.w)?$")
SUB_SP_RE = re.compile(r"^sp, (?:sp, )?#(\d+)")


def read_disassembly(objdump, elf):
    """Returns {address: {"calls": set of addresses, "indirect": bool, "frame": int,
    "dynamic": bool}}."""
    result = {}
    current = None
    for line in run(objdump, "-d", "--no-show-raw-insn", elf).splitlines():
        m = FUNC_RE.match(line)
        if m:
            current_addr = int(m.group(1), 16)
            current = result.setdefault(current_addr, {"calls": set(), "indirect": False,
                                                       "frame": 0, "dynamic": False})
            continue
        m = INSN_RE.match(line)
        if not m or current is None:
            continue
        mnemonic, operands = m.group(1), m.group(2)
        if CALL_RE.match(mnemonic) or BRANCH_RE.match(mnemonic):
            t = TARGET_RE.match(operands)
            if t and int(t.group(1), 16) != current_addr:
                current["calls"].add(int(t.group(1), 16))
            elif not t and mnemonic.startswith("blx"):
                current["indirect"] = True
        elif INDIRECT_RE.match(mnemonic) and operands.strip() != "lr":
            current["indirect"] = True
        elif mnemonic.startswith(("ldr", "mov")) and operands.startswith("pc,"):
            if not operands.startswith("pc, [sp]"):  # a pop of the return address is a return
                current["indirect"] = True
        elif PUSH_RE.match(mnemonic) and (mnemonic.startswith("push") or operands.startswith("sp!")):
            regs = operands[operands.index("{") + 1:operands.index("}")]
            current["frame"] += 4 * count_registers(regs)
        elif mnemonic.startswith("sub") and operands.startswith("sp,"):
            s = SUB_SP_RE.match(operands)
            if s:
                current["frame"] += int(s.group(1))
            else:
                current["dynamic"] = True
    return result


def count_registers(reglist):
    n = 0
    for part in reglist.split(","):
        part = part.strip()
        if "-" in part:
            lo, hi = (int(r.strip()[1:]) for r in part.split("-"))
            n += hi - lo + 1
        elif part:
            n += 1
    return n


# --------------------------------------------------------------------------
# Worst-case stack
# --------------------------------------------------------------------------
class StackGraph:
    def __init__(self, functions, address_of, ci_frames, ci_edges, disasm):
        self.functions = functions
        self.frame = {}
        self.source = {}
        self.calls = {}
        self.indirect = set()
        self.problems = []
        for addr, fn in functions.items():
            names = fn["names"]
            ci = [ci_frames[n] for n in fn["ci_names"] if n in ci_frames]
            dis = [disasm[addr]] if addr in disasm else []
            if ci:
                size, qualifier = max(ci)
                if "dynamic" in qualifier and "bounded" not in qualifier:
                    self.problems.append(f"{self.name(addr)}: stack size not bounded ({qualifier})")
                self.frame[addr] = size
                self.source[addr] = "compiler"
            else:
                self.frame[addr] = max((d["frame"] for d in dis), default=0)
                self.source[addr] = "prologue"
                if any(d["dynamic"] for d in dis):
                    self.problems.append(f"{self.name(addr)}: stack pointer moved by a register")
            callees = set()
            for n in fn["ci_names"]:
                for target in ci_edges.get(n, ()):
                    if target == "__indirect_call":
                        self.indirect.add(addr)
                    elif target in address_of:
                        callees.add(address_of[target])
            for d in dis:
                callees.update(c for c in d["calls"] if c in functions)
                if d["indirect"]:
                    self.indirect.add(addr)
            self.calls[addr] = callees
        self.indirect_charge = (0, [])

    def name(self, addr):
        # Weak aliases share an address with their target: name the target.
        fn = self.functions[addr]
        return sorted(fn["strong"] or fn["names"])[0]

    def depth(self, addr, memo=None, path=None):
        """Worst (bytes, chain) from entering `addr`."""
        memo = {} if memo is None else memo
        path = [] if path is None else path
        if addr in memo:
            return memo[addr]
        if addr in path:
            cycle = " -> ".join(self.name(a) for a in path[path.index(addr):] + [addr])
            raise ReportError(f"recursion, stack not bounded: {cycle}")
        path.append(addr)
        best = (0, [])
        for callee in self.calls[addr]:
            d = self.depth(callee, memo, path)
            if d[0] > best[0]:
                best = d
        if addr in self.indirect and self.indirect_charge[0] > best[0]:
            best = (self.indirect_charge[0], ["(indirect call)"] + self.indirect_charge[1])
        path.pop()
        result = (self.frame[addr] + best[0], [addr] + best[1])
        memo[addr] = result
        return result

    def settle_indirect(self, candidates):
        """An indirect call may reach any function whose address is taken;
        charge it with the deepest of them. Without recursion a chain holds
        each call site at most once, so as many rounds as there are sites give
        an upper bound."""
        if not self.indirect:
            return
        for _ in range(len(self.indirect) + 1):
            memo = {}
            charge = max((self.depth(c, memo) for c in candidates), default=(0, []))
            if charge == self.indirect_charge:
                break
            self.indirect_charge = charge

    def reachable(self, roots):
        """Every function reachable from `roots`."""
        seen = set()
        todo = list(roots)
        while todo:
            a = todo.pop()
            if a not in seen:
                seen.add(a)
                todo.extend(self.calls[a])
        return seen



def address_taken(sections, functions):
    """Functions whose address the image holds as data: a Thumb function
    pointer is its address with bit 0 set, kept in a literal pool, a table or
    an initialised variable. Any aligned word of the loaded image that matches
    counts (a chance match only overstates). The vector table is left out: the
    core, not an indirect call, enters those handlers."""
    taken = set()
    for name, sec in sections.items():
        if not sec["flags"] & SHF_ALLOC or sec["type"] == SHT_NOBITS or name == VECTOR_SECTION:
            continue
        data = sec["contents"]
        start = (-sec["addr"]) % 4
        for (word,) in struct.iter_unpack("<I", data[start:start + (len(data) - start) // 4 * 4]):
            if word & 1 and (word & ~1) in functions:
                taken.add(word & ~1)
    return taken


def vector_priorities(sections):
    """{vector index: pre-emption priority} from the image's priority table."""
    sec = sections.get(PRIORITY_SECTION)
    if sec is None or not sec["contents"] or len(sec["contents"]) % PRIORITY_RECORD.size:
        raise ReportError(f"no interrupt priority table ({PRIORITY_SECTION}) in the image")
    return {FIRST_IRQ_VECTOR + irq: priority
            for irq, priority, _ in PRIORITY_RECORD.iter_unpack(sec["contents"])}


def vector_handlers(sections, functions, address_of):
    vec = sections.get(VECTOR_SECTION)
    if vec is None:
        raise ReportError(f"no {VECTOR_SECTION} section")
    words = struct.unpack(f"<{len(vec['contents']) // 4}I", vec["contents"])
    handlers = {}
    for index, word in enumerate(words[FIRST_HANDLER_VECTOR:], FIRST_HANDLER_VECTOR):
        addr = word & ~1
        if word and addr in functions:
            handlers.setdefault(addr, []).append(index)
    reset = words[1] & ~1 if len(words) > 1 else None
    if reset not in functions:
        raise ReportError("reset vector does not point at a function")
    default = address_of.get("Default_Handler")
    return handlers, reset, default


# --------------------------------------------------------------------------
# Report
# --------------------------------------------------------------------------
def main():
    ap = velmora.ArgumentParser("tools/memory_report.py", __doc__.splitlines()[0])
    ap.add_argument("--elf", required=True)
    ap.add_argument("--callgraph-dir", required=True)
    ap.add_argument("--nm", default="arm-none-eabi-nm")
    ap.add_argument("--station", help="the build's station.txt (tools/config-check): configuration and callsign")
    ap.add_argument("--out", help="keep a copy of the report in this file")
    args = ap.parse_args()
    if not args.out:
        return report(args)
    # Printed as it is made, and kept for tools/compile to show again when
    # the image is already up to date.
    kept = io.StringIO()
    printed = sys.stdout

    class Both:
        def write(self, text):
            printed.write(text)
            kept.write(text)

        def flush(self):
            printed.flush()

    sys.stdout = Both()
    try:
        return report(args)
    finally:
        sys.stdout = printed
        with open(args.out, "w") as f:
            f.write(kept.getvalue())


def report(args):
    prefix = args.nm[:-2] if args.nm.endswith("nm") else "arm-none-eabi-"
    objdump, cxxfilt = prefix + "objdump", prefix + "c++filt"

    failures = []
    sections = read_sections(args.elf)
    functions, address_of, absolute = read_symbols(args.nm, args.elf)
    ci_frames, ci_edges, ci_files = read_callgraph(args.callgraph_dir)
    if ci_files == 0:
        raise ReportError(f"no call-graph files (.ci) under {args.callgraph_dir}")
    graph = StackGraph(functions, address_of, ci_frames, ci_edges,
                       read_disassembly(objdump, args.elf))
    failures += graph.problems
    pretty = demangler(cxxfilt, {graph.name(a) for a in functions})

    def show(chain):
        return " > ".join(c if isinstance(c, str) else
                          without_parameters(pretty.get(graph.name(c), graph.name(c)))
                          for c in chain)

    # Heap.
    linked = all_symbol_names(args.nm, args.elf)
    heap = sorted(n for n in linked if n in FORBIDDEN_EXACT or n.startswith(FORBIDDEN_PREFIXES))
    if heap:
        failures.append("heap functions linked: " + ", ".join(heap))

    # Sections.
    alloc = {n: s for n, s in sections.items() if s["flags"] & SHF_ALLOC}
    flash_sections = [n for n, s in alloc.items() if s["type"] != SHT_NOBITS]
    flash = sum(alloc[n]["size"] for n in flash_sections)
    data = alloc.get(".data", {"size": 0})["size"]
    bss = alloc.get(".bss", {"size": 0})["size"]
    ctors = alloc.get(".init_array", {"size": 0})["size"] // 4
    reserve = absolute.get("_Min_Stack_Size")
    if reserve is None:
        raise ReportError("linker script defines no _Min_Stack_Size")

    # Stack: thread mode, then one entry per nesting level.
    handlers, reset, default = vector_handlers(sections, functions, address_of)
    vector_targets = set(handlers) | {reset}
    candidates = sorted(address_taken(sections, functions) - vector_targets)
    graph.settle_indirect(candidates)
    thread = graph.depth(reset)

    priority_of_vector = vector_priorities(sections)
    levels = {}  # priority -> (label, [handler addresses])
    assigned = set()
    for label, prio, names in FIXED_LEVELS:
        addrs = {address_of[n] for n in names if n in address_of}
        levels[prio] = (label, sorted(addrs))
        assigned |= addrs
    unlisted = []
    for addr in sorted(handlers):
        if addr in assigned or addr == default:
            continue
        prio = min((priority_of_vector[v] for v in handlers[addr] if v in priority_of_vector),
                   default=None)
        if prio is None:
            unlisted.append(graph.name(addr))
            prio = 100 + len(unlisted)  # a level of its own
        levels.setdefault(prio, (f"priority {prio}" if prio < 100 else "unknown", []))[1].append(addr)

    rows = []
    interrupt_total = 0
    for prio in sorted(levels):
        label, addrs = levels[prio]
        if not addrs:
            continue
        worst = max((graph.depth(a) for a in addrs), key=lambda d: d[0])
        need = worst[0] + EXCEPTION_FRAME
        interrupt_total += need
        rows.append((label, need, show(worst[1])))
    stack_need = thread[0] + interrupt_total
    ram = data + bss + reserve

    if flash > FLASH_BUDGET:
        failures.append(f"flash {flash} B exceeds the budget of {FLASH_BUDGET} B")
    if ram > RAM_BUDGET:
        failures.append(f"RAM {ram} B exceeds the budget of {RAM_BUDGET} B")
    if stack_need > reserve:
        failures.append(f"stack need {stack_need} B exceeds the reserve of {reserve} B "
                        "(raise _Min_Stack_Size in the linker script)")

    # Print.
    w = 78
    print("=" * w)
    print(f"velmora memory report: {os.path.basename(args.elf)}, version {velmora.version()}")
    station = velmora.read_identity(args.station) if args.station else None
    if station:
        print(velmora.station_line(station))
    print("-" * w)
    print(f"{'':34}{'used':>10}{'budget':>10}{'free':>10}{'use':>8}")
    print(f"{'flash (code, constants, .data image)':34}"
          f"{flash:>10}{FLASH_BUDGET:>10}{FLASH_BUDGET - flash:>10}{100 * flash / FLASH_BUDGET:>7.1f}%")
    for n in sorted(flash_sections, key=lambda n: alloc[n]["addr"]):
        print(f"{'  ' + n:34}{alloc[n]['size']:>10}")
    print(f"{'RAM (.data + .bss + stack reserve)':34}"
          f"{ram:>10}{RAM_BUDGET:>10}{RAM_BUDGET - ram:>10}{100 * ram / RAM_BUDGET:>7.1f}%")
    print(f"{'  .data':34}{data:>10}")
    print(f"{'  .bss':34}{bss:>10}")
    print(f"{'  stack reserve (_Min_Stack_Size)':34}{reserve:>10}")
    print("-" * w)
    print("stack need, worst case; each interrupt level adds its deepest handler and the")
    print(f"{EXCEPTION_FRAME} B the core stacks (8 words + 1 alignment word, no FPU context):")
    print(f"  {'thread (reset, start-up, main)':32}{thread[0]:>6}  {show(thread[1])}")
    for label, need, chain in rows:
        print(f"  {'+ ' + label:32}{need:>6}  {chain}")
    print(f"  {'= total':32}{stack_need:>6}  of {reserve} reserved, "
          f"{reserve - stack_need} spare")
    print("-" * w)
    if graph.indirect:
        sites = ", ".join(sorted(show([a]) for a in graph.indirect))
        targets = ", ".join(sorted(show([a]) for a in candidates)) or "none"
        print(f"indirect calls in: {sites}")
        print(f"  possible targets (address held in the image): {targets}")
        print(f"  each call charged with the deepest of them "
              f"({graph.indirect_charge[0]} B: {show(graph.indirect_charge[1]) or '-'})")
    else:
        print("indirect calls: none")
    print("vector table: every served vector counted at its priority level, as the image's")
    print(f"  {PRIORITY_SECTION} table gives it; unserved vectors stop in Default_Handler")
    print("  and are never enabled")
    if unlisted:
        print("  served vectors without a known priority, each counted as its own level: "
              + ", ".join(unlisted))
    guessed = sorted(show([a]) for a in graph.reachable([reset, *handlers])
                     if graph.source[a] == "prologue")
    if guessed:
        print("frames read from prologues (library code): " + ", ".join(guessed))
    print(f"static constructors: {ctors}" + ("" if ctors == 0 else " (run by Reset_Handler)"))
    print(f"heap functions: {'none' if not heap else ', '.join(heap)}")
    print("=" * w)
    for f in failures:
        print(f"memory report: FAILED: {f}", file=sys.stderr)
    return 1 if failures else 0

if __name__ == "__main__":
    try:
        sys.exit(main())
    except ReportError as e:
        print(f"memory report: FAILED: {e}", file=sys.stderr)
        sys.exit(1)
