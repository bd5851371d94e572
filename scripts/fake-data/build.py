"""Writes the engine's fake-data JSON files from the word lists in this folder.

Each <lang>.txt holds sections [first_male], [first_female], [last] and [cities]
with comma-separated entries written as they should appear in a fake; words.txt
holds the neutral free-text vocabulary. Run from the repository root:
    python3 scripts/fake-data/build.py
"""
import json
import pathlib

here = pathlib.Path(__file__).parent
out = here.parent.parent / "engine" / "morva" / "core" / "fake" / "data"


def entries(text):
    return [e.strip() for line in text.splitlines() for e in line.split(",") if e.strip()]


for lang in ("it", "en", "es", "fr", "pt", "de"):
    sections, current = {}, None
    for line in (here / f"{lang}.txt").read_text(encoding="utf-8").splitlines():
        if line.startswith("["):
            current = line.strip("[]")
            sections[current] = []
        elif current:
            sections[current].extend(entries(line))
    doc = {k: sections[k] for k in ("first_male", "first_female", "last", "cities")}
    (out / f"{lang}.json").write_text(json.dumps(doc, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    print(lang, {k: len(v) for k, v in doc.items()})

words = entries((here / "words.txt").read_text(encoding="utf-8"))
(out / "words.json").write_text(json.dumps(words, ensure_ascii=False) + "\n", encoding="utf-8")
print("words", len(words))
