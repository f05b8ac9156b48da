#!/usr/bin/env python3
"""The README's examples, run as a station owner would copy them.

How the README writes an example, so that this test runs it (say the same
in the README's "About the examples"):

  - In a code block, a line that starts with "$ " is a command. A command
    whose line ends in a backslash goes on on the next line.
  - The lines after a command, up to the next command or the end of the
    block, are what it prints (standard output and error together). Each
    must appear in the output, in that order; the output may have more
    lines between and around them. Spaces at either end do not count, and
    a run of spaces inside a line counts as one.
  - A shown line that ends in "..." stands for any line that starts with
    the text before it; a line that is "..." alone marks lines left out.
  - "[exit N]" as a shown line: the command ends with exit status N (else
    it must end with 0).
  - Anything else in a code block (a command without "$ ", a file's
    contents, a line for another machine) is not run.

Every command runs with bash, in the order of the README, in one scratch
folder that looks like a work tree: the source tree's files and folders
linked in, build/target and build/sim linked to this build's own image
and fast tools (never the owner's), HOME the scratch folder itself. So an
example may use the files an earlier one made.

usage: readme_test.py --source-dir DIR --target-dir DIR --sim-dir DIR [--readme FILE]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

COMMAND_TIMEOUT = 240
EXIT = re.compile(r"^\[exit (\d+)\]$")
FENCE = re.compile(r"^\s*```")


def code_blocks(text):
    """The README's code blocks, each a list of (line number, text), fenced or indented."""
    blocks, block, fenced = [], [], False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            if fenced:
                blocks.append(block)
                block = []
            fenced = not fenced
            continue
        if fenced:
            block.append((number, line))
        elif line.startswith("    ") or (block and not line.strip()):
            block.append((number, line[4:]))
        elif block:
            blocks.append(block)
            block = []
    if block:
        blocks.append(block)
    return blocks


class Example:
    def __init__(self, number, command):
        self.number = number
        self.command = command
        self.shown = []
        self.status = 0


def examples(text):
    found = []
    for block in code_blocks(text):
        current = None
        continuing = False
        for number, line in block:
            stripped = line.strip()
            if continuing:
                current.command += "\n" + line
                continuing = line.endswith("\\")
            elif stripped.startswith("$ "):
                current = Example(number, stripped[2:])
                found.append(current)
                continuing = stripped.endswith("\\")
            elif current is not None and stripped:
                m = EXIT.match(stripped)
                if m:
                    current.status = int(m.group(1))
                elif stripped != "...":
                    current.shown.append(squeezed(stripped))
    return found


def squeezed(line):
    return " ".join(line.split())


def matches(shown, line):
    if shown.endswith("...") and len(shown) > 3:
        return line.startswith(shown[:-3].rstrip())
    return line == shown


def missing_line(shown, output):
    """The first shown line not found in order in `output`, or None."""
    lines = [squeezed(line) for line in output.splitlines()]
    at = 0
    for s in shown:
        while at < len(lines) and not matches(s, lines[at]):
            at += 1
        if at == len(lines):
            return s
        at += 1
    return None


def scratch_tree(source, target, sim, folder):
    for name in os.listdir(source):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(source, name), os.path.join(folder, name))
    os.mkdir(os.path.join(folder, "build"))
    os.symlink(target, os.path.join(folder, "build", "target"))
    os.symlink(sim, os.path.join(folder, "build", "sim"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--target-dir", required=True)
    ap.add_argument("--sim-dir", required=True)
    ap.add_argument("--readme")
    args = ap.parse_args()
    readme = args.readme or os.path.join(args.source_dir, "README.md")
    with open(readme) as f:
        found = examples(f.read())
    if not found:
        print(f"{readme}: no example to run", file=sys.stderr)
        return 1
    failures = 0
    folder = tempfile.mkdtemp(prefix="velmora-readme-")
    try:
        scratch_tree(os.path.abspath(args.source_dir), os.path.abspath(args.target_dir),
                     os.path.abspath(args.sim_dir), folder)
        env = dict(os.environ, HOME=folder)
        for e in found:
            try:
                run = subprocess.run(["bash", "-c", e.command], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     errors="replace", timeout=COMMAND_TIMEOUT)
                output, status = run.stdout, run.returncode
            except subprocess.TimeoutExpired as t:
                output, status = (t.stdout or b"").decode(errors="replace"), f"none: still running after {COMMAND_TIMEOUT} s"
            lost = missing_line(e.shown, output)
            ok = lost is None and status == e.status
            print(f"{'ok  ' if ok else 'FAIL'} README.md:{e.number}: {e.command.splitlines()[0]}")
            if not ok:
                failures += 1
                if status != e.status:
                    print(f"     exit status {status}, the README shows {e.status}")
                if lost is not None:
                    print(f"     the README shows a line that is not in the output: {lost}")
                print("     output:\n" + "\n".join("       | " + line for line in output.splitlines()))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"readme: {len(found) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
