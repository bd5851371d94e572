"""Makes an AI-like workbook from an anonymised export, and dumps a workbook.

    ai_derived.py derive EXPORT OUT   what an AI service might hand back after
                                      working on EXPORT: sheets reordered and
                                      one renamed after a customer, new rows
                                      (a label and a computed amount), a fake
                                      inside a longer text, a formula that
                                      counts a fake, and a pivot cache over
                                      the customer sheet.
    ai_derived.py dump BOOK           every sheet title and every non-empty
                                      cell as JSON: {"titles": [...],
                                      "cells": {"Sheet!A1": value}}.

Uses python3-openpyxl (exit 77, a skip, when it is missing). The fakes are
read from the export itself (customer sheet, column B, rows 2 and 3), so the
script needs no knowledge of how they were made.
"""
import io
import json
import sys
import zipfile

try:
    import openpyxl
except ImportError:
    sys.exit(77)

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PIVOT_DEF = "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml"
PIVOT_REC = "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheRecords+xml"


def add_pivot_cache(path, sheet, names):
    """Adds a pivot cache over sheet!A1:C7 to the package at path."""
    with zipfile.ZipFile(path) as z:
        members = [(info, z.read(info.filename)) for info in z.infolist()]
    items = "".join('<s v="%s"/>' % n for n in names)
    definition = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<pivotCacheDefinition xmlns="%s" xmlns:r="%s" r:id="rId1" refreshOnLoad="0" '
        'recordCount="%d"><cacheSource type="worksheet"><worksheetSource ref="A1:C7" '
        'sheet="%s"/></cacheSource><cacheFields count="1"><cacheField name="Nome" numFmtId="0">'
        '<sharedItems count="%d">%s</sharedItems></cacheField></cacheFields>'
        "</pivotCacheDefinition>" % (MAIN, RELS, len(names), sheet, len(names), items)
    )
    records = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<pivotCacheRecords xmlns="%s" count="%d">%s</pivotCacheRecords>'
        % (MAIN, len(names), "".join('<r><x v="%d"/></r>' % i for i in range(len(names))))
    )
    definition_rels = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="%s/pivotCacheRecords" Target="pivotCacheRecords1.xml"/>'
        "</Relationships>" % RELS
    )
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in members:
            text = data.decode("utf-8") if info.filename.endswith((".xml", ".rels")) else None
            if info.filename == "[Content_Types].xml":
                text = text.replace(
                    "</Types>",
                    '<Override PartName="/xl/pivotCache/pivotCacheDefinition1.xml" '
                    'ContentType="%s"/><Override PartName="/xl/pivotCache/pivotCacheRecords1.xml" '
                    'ContentType="%s"/></Types>' % (PIVOT_DEF, PIVOT_REC),
                )
            elif info.filename == "xl/_rels/workbook.xml.rels":
                text = text.replace(
                    "</Relationships>",
                    '<Relationship Id="rIdPivot1" Type="%s/pivotCacheDefinition" '
                    'Target="pivotCache/pivotCacheDefinition1.xml"/></Relationships>' % RELS,
                )
            elif info.filename == "xl/workbook.xml":
                pivots = (
                    '<pivotCaches><pivotCache xmlns:r="%s" cacheId="1" r:id="rIdPivot1"/>'
                    "</pivotCaches>" % RELS
                )
                text = text.replace("</workbook>", pivots + "</workbook>")
            z.writestr(info, text.encode("utf-8") if text is not None else data)
        z.writestr("xl/pivotCache/pivotCacheDefinition1.xml", definition)
        z.writestr("xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels", definition_rels)
        z.writestr("xl/pivotCache/pivotCacheRecords1.xml", records)
    with open(path, "wb") as f:
        f.write(out.getvalue())


def derive(export, out):
    wb = openpyxl.load_workbook(export)
    customers = wb["Clienti"]
    invoices = wb["Fatture"]
    first = customers["B2"].value
    second = customers["B3"].value
    # The AI puts the invoices first and names them after a customer.
    wb.move_sheet(invoices, offset=-1)
    invoices.title = "Per " + first
    # New rows: a label and a total that match no fake.
    customers["B8"] = "Totale"
    customers["C8"] = "=SUM(C2:C7)"
    customers["C9"] = 4242.42
    # A fake inside a longer text, and a formula counting a fake.
    customers["D2"] = "Chiamare %s domani" % first
    customers["E2"] = '=COUNTIF(B:B,"%s")' % second
    wb.save(out)
    names = [customers.cell(row=r, column=2).value for r in range(2, 8)]
    add_pivot_cache(out, "Clienti", names)


def dump(book):
    wb = openpyxl.load_workbook(book)
    cells = {}
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None:
                    cells["%s!%s" % (ws.title, c.coordinate)] = c.value
    json.dump({"titles": wb.sheetnames, "cells": cells}, sys.stdout, default=str, ensure_ascii=False)


if __name__ == "__main__":
    if sys.argv[1] == "derive":
        derive(sys.argv[2], sys.argv[3])
    else:
        dump(sys.argv[2])
