#!/usr/bin/python3
"""Reads an anonymised copy with python3-openpyxl, an independent reader, and
checks it against its original cell by cell: inside the zones every value
cell holds the fake that the tests' rule gives (a text t becomes "F" + t, a
number n becomes 2n + 1, a date or date-time the next day), and every other
cell, formulas included, reads exactly as in the original.

    check_with_openpyxl.py ORIGINAL COPY SHEET:RANGE [SHEET:RANGE ...]

Exits 0 when the copy passes, 1 with the differing cells listed, and 77 (a
skip) when openpyxl is not installed.
"""
import datetime
import warnings
import sys

try:
    import openpyxl
    from openpyxl.utils.cell import range_boundaries
except ImportError:
    sys.exit(77)


def fake(value):
    if isinstance(value, str):
        return "F" + value
    if isinstance(value, bool):
        return value
    if isinstance(value, (int, float)):
        return 2 * value + 1
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value + datetime.timedelta(days=1)
    return value


def main():
    warnings.simplefilter("ignore")
    original = openpyxl.load_workbook(sys.argv[1])
    copy = openpyxl.load_workbook(sys.argv[2])
    zones = []
    for spec in sys.argv[3:]:
        sheet, _, ref = spec.partition(":")
        zones.append((sheet, range_boundaries(ref)))
    bad = []
    if original.sheetnames != copy.sheetnames:
        bad.append("sheet names")
    for ws in original.worksheets:
        out = copy[ws.title]
        for row in ws.iter_rows():
            for cell in row:
                inside = any(
                    name == ws.title and c1 <= cell.column <= c2 and r1 <= cell.row <= r2
                    for name, (c1, r1, c2, r2) in zones)
                want = cell.value
                if inside and cell.data_type != "f" and not (want is None or str(want).strip() == ""):
                    want = fake(want)
                got = out.cell(row=cell.row, column=cell.column).value
                if got != want:
                    bad.append(f"{ws.title}!{cell.coordinate}")
    if bad:
        print("differ:", ", ".join(bad))
        sys.exit(1)


if __name__ == "__main__":
    main()
