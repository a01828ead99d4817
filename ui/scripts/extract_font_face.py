"""Writes one face of a font file (a single font or a collection) as a plain font file.

Usage: extract_font_face.py SOURCE FAMILY OUTPUT
FAMILY is the face's full name (name ID 4), for example "Noto Sans CJK SC".
"""
import sys

from fontTools.ttLib import TTCollection, TTFont


def main(source: str, family: str, output: str) -> int:
    if source.endswith(".ttc"):
        faces = TTCollection(source, lazy=True).fonts
    else:
        faces = [TTFont(source, lazy=True)]
    for face in faces:
        if face["name"].getDebugName(4) == family:
            face.save(output)
            return 0
    print(f"{source} has no face named {family!r}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
