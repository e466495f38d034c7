#!/usr/bin/env python3
"""Recomputes an export proof from a stored page arrangement and a review signature.

Usage: proof_reference.py STATE.json REVIEW_SIGNATURE [EXPECTED_PROOF]
Prints the proof; with an expected proof, exits 1 when they differ.
"""
import hashlib
import json
import sys


def canonical(value):
    # Compact, keys sorted, "/" escaped, non-ASCII as UTF-8, control characters as lower-case \u.
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False)
    return text.replace("/", "\\/")


def integral_floats(value):
    # The writer prints an integral double without a fractional part (612, not 612.0).
    if isinstance(value, float) and value.is_integer() and abs(value) < 1e16:
        return int(value)
    if isinstance(value, list):
        return [integral_floats(v) for v in value]
    if isinstance(value, dict):
        return {k: integral_floats(v) for k, v in value.items()}
    return value


def proof(state_path, review_signature):
    with open(state_path, encoding="utf-8") as handle:
        state = json.load(handle)
    record = {"plan": integral_floats(state["plan"]), "review": review_signature, "revision": state["revision"]}
    return "pdf-arrangement-v1:" + hashlib.sha256(canonical(record).encode("utf-8")).hexdigest()


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    computed = proof(argv[1], argv[2])
    print(computed)
    if len(argv) == 4 and computed != argv[3]:
        print("expected " + argv[3], file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
