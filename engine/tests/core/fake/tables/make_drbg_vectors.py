"""Golden vectors for the keyed generator, made once with python3's random module.

random.Random(int.from_bytes(digest, "big")) seeds MT19937 with init_by_array over
the digest's 32-bit words from the least significant end, which is exactly the
engine's seeding; random() is genrand_res53 and shuffle() rejects on getrandbits.
Prints C++ table rows for drbg_test.cpp.
"""
import hashlib
import hmac
import random


def draws(seed_int):
    r = random.Random(seed_int)
    out = [repr(r.random()), repr(r.random())]
    out.append(str(int(r.random() * 1000)))            # below(1000)
    out.append(str(-50 + int(r.random() * 101)))        # between(-50, 50)
    out.append(str(int(r.random() * 10)))               # digit()
    out.append(str(1 + int(r.random() * 9)))            # digit(nonzero)
    out.append(str(int(r.random() * 26)))               # letter index
    items = list(range(10))
    r.shuffle(items)
    out.append("".join(map(str, items)))
    out.append(repr(r.random()))                        # a float after the shuffle
    return out


def row(name, digest):
    d = draws(int.from_bytes(digest, "big"))
    print(f'    {{"{name}", "{digest.hex()}", {d[0]}, {d[1]}, {d[2]}, {d[3]}, {d[4]}, {d[5]}, {d[6]}, "{d[7]}", {d[8]}}},')


for key, label in [(b"k" * 32, b"date_offset\x00\x00\x00\x00\x00\x00"),
                   (bytes(range(32)), b"person\x00mario rossi\x00\x00\x00\x00\x01"),
                   (b"short-but-16-byte", b"")]:
    row(f"hmac:{label[:6].decode(errors='replace')}", hmac.new(key, label, hashlib.sha256).digest())
row("four zero bytes", bytes(4) + bytes(range(1, 29)))
row("all zero", bytes(32))
