"""Independent check of the committed identifier fakes with python3-stdnum.

identifier_fakes.txt (type, original, fake per line, tab-separated) is written
by pattern_test (MORVA_WRITE_IDENTIFIER_FAKES=path) and committed once this
script accepts every fake. The test suite runs it with /usr/bin/python3; it
exits with 77 (skipped) when python3-stdnum is not installed.

python3-stdnum checks the national part of Belgian, Spanish, Montenegrin and
Norwegian IBANs itself; the French/Monegasque RIB key, the Italian/Sammarinese
CIN and the Portuguese NIB are checked below from their published rules, and
card numbers against the issuers' published ranges.
"""
import pathlib
import sys

try:
    from stdnum import iban, luhn
    from stdnum.de import idnr, vat as de_vat
    from stdnum.es import cif, dni, nie
    from stdnum.fr import nir, siren, siret, tva
    from stdnum.it import codicefiscale, iva
    from stdnum.pt import nif
except ImportError:
    print("python3-stdnum is not installed: skipped")
    sys.exit(77)


def compact(value):
    return "".join(c for c in value if c.isalnum()).upper()


def rib_key_ok(bban):
    """French RIB key: letters as digits (A,J=1 B,K,S=2 ...), then
    97 - (89 bank + 15 branch + 3 account) mod 97."""
    digits = "".join(
        c if c.isdigit() else str("12345678912345678923456789"[ord(c) - 65]) for c in bban)
    key = 97 - (89 * int(digits[0:5]) + 15 * int(digits[5:10]) + 3 * int(digits[10:21])) % 97
    return int(bban[21:23]) == key


ODD = [1, 0, 5, 7, 9, 13, 15, 17, 19, 21, 2, 4, 18, 20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25,
       24, 23]


def cin_ok(bban):
    """Italian CIN: the codice fiscale's check-letter rule over ABI, CAB and account."""
    total = 0
    for i, c in enumerate(bban[1:]):
        v = int(c) if c.isdigit() else ord(c) - 65
        total += ODD[v] if i % 2 == 0 else v
    return bban[0] == chr(65 + total % 26)


def nib_ok(bban):
    """Portuguese NIB: ISO 7064 MOD 97-10 over the 21 digits."""
    return int(bban) % 97 == 1


NATIONAL = {"FR": rib_key_ok, "MC": rib_key_ok, "IT": cin_ok, "SM": cin_ok, "PT": nib_ok}


def iban_ok(original, fake):
    o, f = compact(original), compact(fake)
    national = NATIONAL.get(f[:2], lambda bban: True)
    return (iban.is_valid(f) and national(f[4:]) and f[:2] == o[:2]
            and len(f) == len(o) and 2 <= int(f[2:4]) <= 98)


def card_issuer_ok(number):
    n = compact(number)
    two, three, four = int(n[:2]), int(n[:3]), int(n[:4])
    return (n[0] == "4" or 51 <= two <= 55 or 2221 <= four <= 2720 or two in (34, 37)
            or n.startswith("6011") or two in (62, 65) or 644 <= three <= 649
            or 3528 <= four <= 3589 or two in (36, 38, 39) or 300 <= three <= 305)


CHECKS = {
    "it_partita_iva": lambda v: iva.is_valid(v[2:] if v.startswith("IT") else v),
    "es_dni": dni.is_valid,
    "es_nie": nie.is_valid,
    "es_cif": cif.is_valid,
    "pt_nif": nif.is_valid,
    "fr_nir": nir.is_valid,
    "fr_siren": siren.is_valid,
    "fr_siret": siret.is_valid,
    "fr_tva": tva.is_valid,
    "de_ust_idnr": de_vat.is_valid,
    "payment_card": lambda v: luhn.is_valid(compact(v)) and card_issuer_ok(v),
    "it_codice_fiscale": codicefiscale.is_valid,
    "de_steuer_id": idnr.is_valid,
}

bad = 0
rows = 0
for line in (pathlib.Path(__file__).parent / "identifier_fakes.txt").read_text().splitlines():
    kind, original, fake = line.split("\t")
    rows += 1
    # The checkers get the alphanumerics only: some refuse a separator that
    # people write (a hyphen in a SIREN), and the layout is the test's to check.
    if kind == "iban":
        ok = iban_ok(original, fake)
    else:
        ok = CHECKS[kind](compact(fake))
    ok = ok and fake != original
    if kind == "it_codice_fiscale":
        ok = ok and codicefiscale.get_gender(compact(fake)) == codicefiscale.get_gender(
            compact(original))
    if not ok:
        bad += 1
        print("rejected:", kind, fake)
print("checked", rows, "fakes; rejected", bad)
sys.exit(1 if bad else 0)
