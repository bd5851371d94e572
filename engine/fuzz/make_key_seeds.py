#!/usr/bin/python3
"""Seeds of the Key fuzz targets: engine/fuzz/corpus/key_file/ and key_targets/.

Run with the system python3 (it needs python3-cryptography for AES-GCM):
    /usr/bin/python3 engine/fuzz/make_key_seeds.py

A key_file seed is one mode byte and its payload, as engine/fuzz/key_file.cpp
reads it: 0 a whole Key (sealed under that target's fixed AES key), 1 a public
JSON, 2 a sealed plaintext.
"""
import json
import pathlib
import struct

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HERE = pathlib.Path(__file__).resolve().parent
AES_KEY = bytes([0x42] * 32)


def public_json(plan):
    doc = {"app_version": "1.4.0", "cleanups": ["comments"], "family": "sheets",
           "lang": "it", "plan": plan}
    return json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode()


def names_json(names):
    return json.dumps(names, separators=(", ", ": "), ensure_ascii=False).encode()


def plaintext(secret, names, tags):
    body = names_json(names)
    return (struct.pack(">H", len(secret)) + secret + struct.pack(">I", len(body)) + body
            + b"".join(sorted(tags)))


def key(public, plain, version=3):
    salt = bytes(range(16))
    nonce = bytes(range(100, 112))
    head = b"MORVAKEY" + bytes([version]) + salt + nonce + struct.pack(">I", len(public)) + public
    return head + AESGCM(AES_KEY).encrypt(nonce, plain, head)


TARGET = {"id": "z1", "strategy": "auto", "options": {},
          "locators": [{"kind": "whole_columns", "sheet": "s1", "col1": 1, "col2": 1}]}
ONE_FILE = {"targets": [TARGET]}
TWO_FILES = {"members": [
    {"targets": [TARGET], "cleanups": ["comments"]},
    {"targets": [dict(TARGET, id="f2_z1")], "cleanups": []},
]}
SECRET = bytes(range(32))
NAMES = {"z1": "Clienti \u00e8", "rename:s1": "Foglio 1", "fakes:shared-text": "1"}
TAGS = [bytes([9, 8, 7, 6, 5, 4, 3, 2]), bytes([1, 2, 3, 4, 5, 6, 7, 8])]

KEY_FILE = {
    "whole_key": b"\x00" + key(public_json(ONE_FILE), plaintext(SECRET, NAMES, TAGS)),
    "whole_key_two_files": b"\x00" + key(public_json(TWO_FILES), plaintext(SECRET, {}, [])),
    "whole_key_version_2": b"\x00" + key(public_json(ONE_FILE), plaintext(SECRET, {}, []), 2),
    "public_members": b"\x01" + public_json(TWO_FILES),
    "public_unreadable": b"\x01" + b'{"family":"sheets","plan":[1,',
    "sealed_names_and_tags": b"\x02" + plaintext(SECRET, NAMES, TAGS),
    "sealed_short_secret": b"\x02" + plaintext(SECRET[:15], {}, []),
    "sealed_cut": b"\x02" + b"\x00\x10" + SECRET[:16] + b"\x00\x00",
}

KEY_TARGETS = {
    "cell_range.json": [{"id": "z1", "strategy": "auto", "options": {}, "locators": [
        {"kind": "cell_range", "sheet": "s1", "row1": 2, "col1": 1, "row2": 3, "col2": 2}]}],
    "whole_columns.json": [TARGET],
    "whole_rows.json": [{"id": "z2", "locators": [
        {"kind": "whole_rows", "sheet": "s1", "row1": 2, "row2": 1048576}]}],
    "table_columns.json": [{"id": "z3", "options": {"noise_pct": 5}, "locators": [
        {"kind": "table_columns", "table": "t1", "columns": [1, "2", 3.5]}]}],
    "two_targets.json": [TARGET, {"id": "z4", "strategy": "keep", "locators": [
        {"kind": "cell_range", "sheet": "s1", "row1": 1, "col1": 3, "row2": 1, "col2": 3}]}],
    "unknown_sheet.json": [{"id": "z1", "locators": [
        {"kind": "whole_columns", "sheet": "s9", "col1": 1, "col2": 2}]}],
}


def main():
    out = HERE / "corpus" / "key_file"
    out.mkdir(parents=True, exist_ok=True)
    for name, data in KEY_FILE.items():
        (out / name).write_bytes(data)
    out = HERE / "corpus" / "key_targets"
    out.mkdir(parents=True, exist_ok=True)
    for name, doc in KEY_TARGETS.items():
        (out / name).write_text(json.dumps(doc, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()
