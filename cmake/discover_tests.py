#!/usr/bin/env python3
"""Writes the ctest file of a GoogleTest program, after each build of it.

Each test runs in a process of its own, named <folder>.<Suite>.<Test> after
the folder of its source under tests/ (tests/system/aprs/ax25_test.cpp gives
system.aprs.Ax25...), labelled with that folder and each folder above it
(system/aprs, system), so that `ctest -L system` or `ctest -R '^system\\.aprs\\.'`
runs one area. The suites the program names as long runs
(--velmora_list_long_runs) get the label `long`, their own timeout and a cost
that starts them first. With --name-prefix P every name starts with P. and
every test has the label P as well (the same tests in another build).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile


def run(argv, timeout):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, check=True).stdout
    except subprocess.CalledProcessError as e:
        sys.exit(f"discover_tests: {' '.join(argv)} failed ({e.returncode}):\n{e.stdout}{e.stderr}")
    except subprocess.TimeoutExpired:
        sys.exit(f"discover_tests: {' '.join(argv)} gave no answer within {timeout} s")


def listed_tests(program, timeout):
    """(suite, test, source file) of every test of the program."""
    with tempfile.TemporaryDirectory() as tmp:
        listing = os.path.join(tmp, "tests.json")
        run([program, "--gtest_list_tests", f"--gtest_output=json:{listing}"], timeout)
        with open(listing, encoding="utf-8") as f:
            suites = json.load(f)["testsuites"]
    return [(s["name"], t["name"], t["file"]) for s in suites for t in s["testsuite"]]


def folder_of(source, tests_dir):
    rel = os.path.relpath(os.path.dirname(os.path.realpath(source)), os.path.realpath(tests_dir))
    if rel == "." or rel.startswith(".."):
        sys.exit(f"discover_tests: {source} is not in a folder under {tests_dir}")
    return rel.split(os.sep)


def cmake_string(s):
    return "[==[" + s + "]==]"


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--program", required=True)
    p.add_argument("--tests-dir", required=True)
    p.add_argument("--output", required=True)
    p.add_argument("--working-dir", required=True)
    p.add_argument("--timeout", type=int, required=True, help="seconds a test may take")
    p.add_argument("--long-timeout", type=int, required=True, help="seconds a long run may take")
    p.add_argument("--long-cost", type=int, required=True)
    p.add_argument("--discovery-timeout", type=int, default=60)
    p.add_argument("--name-prefix", default="", help="first part of every name, and a label of its own")
    a = p.parse_args()

    tests = listed_tests(a.program, a.discovery_timeout)
    long_suites = set(run([a.program, "--velmora_list_long_runs"], a.discovery_timeout).split())
    # A parameterized suite is listed as Instantiation/Suite.
    plain = {suite.rsplit("/", 1)[-1] for suite, _, _ in tests}
    unknown = sorted(long_suites - plain)
    if unknown:
        sys.exit(f"discover_tests: suites marked as long runs have no tests: {', '.join(unknown)}")

    lines = [f"# Generated after each build of {os.path.basename(a.program)} by {os.path.basename(__file__)}."]
    for suite, test, source in tests:
        folder = folder_of(source, a.tests_dir)
        gtest_name = f"{suite}.{test}"
        name = ".".join(([a.name_prefix] if a.name_prefix else []) + folder) + "." + gtest_name
        labels = ["/".join(folder[: i + 1]) for i in range(len(folder))] + ([a.name_prefix] if a.name_prefix else [])
        timeout, cost = a.timeout, None
        if suite.rsplit("/", 1)[-1] in long_suites:
            labels.append("long")
            timeout, cost = a.long_timeout, a.long_cost
        lines.append(
            f"add_test({cmake_string(name)} {cmake_string(a.program)} "
            f"{cmake_string('--gtest_filter=' + gtest_name)} --gtest_also_run_disabled_tests)"
        )
        props = f"WORKING_DIRECTORY {cmake_string(a.working_dir)} TIMEOUT {timeout} LABELS {cmake_string(';'.join(labels))}"
        if cost is not None:
            props += f" COST {cost}"
        lines.append(f"set_tests_properties({cmake_string(name)} PROPERTIES {props})")
    with open(a.output + ".new", "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(a.output + ".new", a.output)


if __name__ == "__main__":
    main()
