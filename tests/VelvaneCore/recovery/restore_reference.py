#!/usr/bin/python3
"""An independent reader and writer of restore files, from the format's description alone.

    restore_reference.py open FILE          -> the payload as JSON on stdout (original in Base64)
    restore_reference.py seal JSON OUT SALT NONCE  -> seals the payload JSON file into OUT

The password comes from the environment variable RESTORE_PASSWORD (empty: plain form).
"""
import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HEADER = b"VELVN-RESTORE-1\n"


def derive(password, salt):
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, 600000, 32)


def check(payload):
    original = base64.b64decode(payload["original"], validate=True)
    assert payload["version"] == 1
    assert hashlib.sha256(original).hexdigest() == payload["originalHash"]
    assert 1 <= len(payload["fileExtension"]) <= 8
    tokens = [e["token"] for e in payload["entries"]]
    assert len(tokens) == len(set(tokens))
    return payload


def open_file(path, password):
    data = open(path, "rb").read()
    if not data.startswith(HEADER):
        return check(json.loads(data.decode("utf-8")))
    assert len(data) > 60
    salt, nonce, box = data[16:32], data[32:44], data[44:]
    plain = AESGCM(derive(password, salt)).decrypt(nonce, box, data[:32])
    return check(json.loads(plain.decode("utf-8")))


def seal(json_path, out_path, password, salt, nonce):
    plain = open(json_path, "rb").read()
    prefix = HEADER + salt
    box = AESGCM(derive(password, salt)).encrypt(nonce, plain, prefix)
    with open(out_path, "wb") as out:
        out.write(prefix + nonce + box)


def main():
    password = os.environ.get("RESTORE_PASSWORD", "")
    if sys.argv[1] == "open":
        payload = open_file(sys.argv[2], password)
        sys.stdout.write(json.dumps(payload, ensure_ascii=False, separators=(",", ":")))
    elif sys.argv[1] == "seal":
        seal(sys.argv[2], sys.argv[3], password, bytes.fromhex(sys.argv[4]), bytes.fromhex(sys.argv[5]))
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
