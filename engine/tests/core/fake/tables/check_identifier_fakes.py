"""Independent check of the committed identifier fakes with python3-stdnum.

identifier_fakes.txt (type, original, fake per line, tab-separated) is written
by pattern_test (MORVA_WRITE_IDENTIFIER_FAKES=path) and committed once this
script accepts every fake. Run: /usr/bin/python3 check_identifier_fakes.py
"""
import pathlib
import sys

from stdnum import iban, luhn
from stdnum.de import idnr, vat as de_vat
from stdnum.es import cif, dni, nie
from stdnum.fr import nir, siren, siret, tva
from stdnum.it import codicefiscale, iva
from stdnum.pt import nif

CHECKS = {
    "iban": iban.is_valid,
    "it_partita_iva": lambda v: iva.is_valid(v[2:] if v.upper().startswith("IT") else v),
    "es_dni": dni.is_valid,
    "es_nie": nie.is_valid,
    "es_cif": cif.is_valid,
    "pt_nif": nif.is_valid,
    "fr_nir": nir.is_valid,
    "fr_siren": siren.is_valid,
    "fr_siret": siret.is_valid,
    "fr_tva": tva.is_valid,
    "de_ust_idnr": de_vat.is_valid,
    "payment_card": lambda v: luhn.is_valid(v.replace(" ", "").replace("-", "")),
    "it_codice_fiscale": codicefiscale.is_valid,
    "de_steuer_id": idnr.is_valid,
}

bad = 0
for line in (pathlib.Path(__file__).parent / "identifier_fakes.txt").read_text().splitlines():
    kind, original, fake = line.split("\t")
    ok = CHECKS[kind](fake) and fake != original
    if kind == "iban":
        ok = ok and fake[:2] == original[:2] and len(fake) == len(original) and 2 <= int(fake[2:4]) <= 98
    if kind == "it_codice_fiscale":
        ok = ok and codicefiscale.get_gender(fake.upper()) == codicefiscale.get_gender(original.upper())
    if not ok:
        bad += 1
        print("rejected:", kind, fake)
print("checked; rejected", bad)
sys.exit(1 if bad else 0)
