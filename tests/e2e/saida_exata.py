#!/usr/bin/env python3
"""Runs a command with its standard output on a pipe and checks the exact bytes and status.

    saida_exata.py --expected FILE [--status N] [--timeout S] -- COMMAND [ARGS...]

Standard input is empty; the run is bounded by the timeout.
"""

import argparse
import difflib
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--expected", required=True)
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    with open(args.expected, "rb") as f:
        expected = f.read()
    try:
        run = subprocess.run(args.command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        print(f"timed out after {args.timeout} s: {args.command}")
        return 1

    ok = True
    if run.returncode != args.status:
        print(f"exit status {run.returncode}, expected {args.status}")
        ok = False
    if run.stdout != expected:
        ok = False
        print("standard output differs from", args.expected)
        diff = difflib.unified_diff(
            expected.decode("utf-8", "replace").splitlines(keepends=True),
            run.stdout.decode("utf-8", "replace").splitlines(keepends=True),
            "expected", "actual")
        sys.stdout.writelines(diff)
        print(f"\nexpected {len(expected)} bytes, got {len(run.stdout)}: {run.stdout[-40:]!r}")
    if not ok and run.stderr:
        print("standard error:")
        print(run.stderr.decode("utf-8", "replace"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
