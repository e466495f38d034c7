#!/usr/bin/python3
"""Feeds mutated restore files to `VelvaneCLI restore` and counts how each run ends.

    mutated_restore_files.py VELVANECLI [count] [seed]

Builds a plain and a sealed restore file with the reference writer's layout, mutates copies
(flipped, dropped, inserted and truncated bytes, JSON edits), runs `restore DOC --archive FILE
--password-stdin` on each in a private data folder, and prints one summary line. A run must end
with status 0 or a one-line JSON error; a signal, a sanitizer report or a time-out is a failure.
"""
import base64
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

PASSWORD = "mutation password 2026"


def payload(original, coded):
    return {
        "version": 1,
        "fileExtension": "txt",
        "original": base64.b64encode(original).decode(),
        "originalHash": hashlib.sha256(original).hexdigest(),
        "redactedHash": hashlib.sha256(coded).hexdigest(),
        "entries": [{"token": "〔R00000001〕", "original": "王小明"}],
    }


def sealed(plain):
    salt, nonce = os.urandom(16), os.urandom(12)
    key = hashlib.pbkdf2_hmac("sha256", PASSWORD.encode(), salt, 600000, 32)
    prefix = b"VELVN-RESTORE-1\n" + salt
    return prefix + nonce + AESGCM(key).encrypt(nonce, plain, prefix)


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(5)
        at = rng.randrange(max(1, len(data)))
        if kind == 0 and data:
            data[at] ^= 1 << rng.randrange(8)
        elif kind == 1:
            del data[at:at + rng.randint(1, 16)]
        elif kind == 2:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif kind == 3:
            del data[rng.randrange(max(1, len(data))):]
        else:
            data[at:at] = rng.choice([b'"', b"{", b"}", b"[", b"]", b",", b":", b"\\u0000", b"-1e999", b"\xff"])
    return bytes(data)


def main():
    cli = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 35)
    original = "聯絡人 王小明\n".encode()
    coded = "聯絡人 〔R00000001〕\n".encode()
    plain = json.dumps(payload(original, coded), ensure_ascii=False, separators=(",", ":")).encode()
    seeds = [plain, sealed(plain)]
    outcomes = {"restored": 0, "refused": 0, "failed": 0}
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ)
        for name in ("VELVANE_DATA_DIR", "VELVANE_SHARED_DATA_DIR"):
            env[name] = os.path.join(root, "data")
        env["VELVANE_PRIVATE_SCRATCH"] = os.path.join(root, "scratch")
        env["XDG_DATA_HOME"] = os.path.join(root, "xdg")
        document = os.path.join(root, "edited.txt")
        with open(document, "wb") as out:
            out.write(coded)
        for i in range(count):
            archive = os.path.join(root, "m%d.vvrestore" % i)
            with open(archive, "wb") as out:
                out.write(mutate(seeds[i % 2], rng))
            try:
                run = subprocess.run([cli, "restore", document, "--archive", archive, "--password-stdin"],
                                     input=(PASSWORD + "\n").encode(), capture_output=True, env=env, timeout=60)
            except subprocess.TimeoutExpired:
                outcomes["failed"] += 1
                print("timeout:", archive)
                continue
            clean_error = run.returncode == 1 and run.stderr.decode("utf-8", "replace").startswith('{"error":')
            if run.returncode == 0:
                outcomes["restored"] += 1
            elif clean_error and b"Sanitizer" not in run.stderr:
                outcomes["refused"] += 1
            else:
                outcomes["failed"] += 1
                print("failed:", archive, run.returncode, run.stderr[:200])
            os.remove(archive)
    print("%d mutated restore files: %d restored, %d refused cleanly, %d failed" %
          (count, outcomes["restored"], outcomes["refused"], outcomes["failed"]))
    sys.exit(1 if outcomes["failed"] else 0)


if __name__ == "__main__":
    main()
