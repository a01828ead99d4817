"""Writes one face of a font file (a single font or a collection) as a plain font file.

Usage: extract_font_face.py SOURCE FACE OUTPUT [FAMILY [YIELD_TO]]
FACE is the face's full name (name ID 4), for example "Noto Sans CJK SC".
With FAMILY, the face's family and typographic family (name IDs 1 and 16) are renamed to it, so
that documents asking for that family by name find this face.
With YIELD_TO, a font file, the face no longer maps the characters that font has: a reader that
falls back to this face for the characters the other lacks then takes only those from it, as a
browser does with a list of faces, instead of the whole text.
"""
import sys

from fontTools.ttLib import TTCollection, TTFont

FAMILY_NAME = 1
TYPOGRAPHIC_FAMILY_NAME = 16
# Windows, Unicode BMP, US English: the record every font reader looks at.
WINDOWS_ENGLISH = (3, 1, 0x409)


def rename_family(face, family: str) -> None:
    names = face["name"]
    for record in names.names:
        if record.nameID in (FAMILY_NAME, TYPOGRAPHIC_FAMILY_NAME):
            record.string = family
    for name_id in (FAMILY_NAME, TYPOGRAPHIC_FAMILY_NAME):
        if names.getName(name_id, *WINDOWS_ENGLISH) is None:
            names.setName(family, name_id, *WINDOWS_ENGLISH)


def yield_characters(face, other: str) -> None:
    taken = set(TTFont(other, lazy=True).getBestCmap())
    for table in face["cmap"].tables:
        # Format 14 maps variation sequences, not characters.
        if table.format != 14:
            table.cmap = {code: glyph for code, glyph in table.cmap.items() if code not in taken}


def main(source: str, face_name: str, output: str, family: str = "", yield_to: str = "") -> int:
    if source.endswith(".ttc"):
        faces = TTCollection(source, lazy=True).fonts
    else:
        faces = [TTFont(source, lazy=True)]
    for face in faces:
        if face["name"].getDebugName(4) == face_name:
            if family:
                rename_family(face, family)
            if yield_to:
                yield_characters(face, yield_to)
            face.save(output)
            return 0
    print(f"{source} has no face named {face_name!r}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
