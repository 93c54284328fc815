#!/usr/bin/python3
"""Writes resources/fonts/TavrineSymbols.ttf: the few marks the app shows in text that Debian's
default fonts lack (the fork mark U+2442 of forked conversations' titles). Run it again after
changing a drawing; needs python3-fonttools."""

import pathlib

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNITS = 1000
ASCENT, DESCENT = 800, 200

# Outlines on a 1000-unit em, y up, outer contours clockwise.
DRAWINGS = {
    # A stem rising into two prongs, as in a tuning fork.
    0x2442: ("fork", 600, [[(260, 0), (260, 250), (100, 250), (100, 700), (180, 700), (180, 330),
                            (420, 330), (420, 700), (500, 700), (500, 250), (340, 250), (340, 0)]]),
}


def glyph(contours):
    pen = TTGlyphPen(None)
    for points in contours:
        pen.moveTo(points[0])
        for point in points[1:]:
            pen.lineTo(point)
        pen.closePath()
    return pen.glyph()


def main():
    names = [".notdef"] + [name for name, _, _ in DRAWINGS.values()]
    builder = FontBuilder(UNITS, isTTF=True)
    builder.setupGlyphOrder(names)
    builder.setupCharacterMap({code: name for code, (name, _, _) in DRAWINGS.items()})
    glyphs = {".notdef": glyph([[(50, 0), (50, 700), (450, 700), (450, 0)]])}
    metrics = {".notdef": (500, 50)}
    for name, advance, contours in DRAWINGS.values():
        glyphs[name] = glyph(contours)
        metrics[name] = (advance, min(x for c in contours for x, _ in c))
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    builder.setupNameTable({"familyName": "Tavrine Symbols", "styleName": "Regular"})
    builder.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, usWinAscent=ASCENT,
                     usWinDescent=DESCENT)
    builder.setupPost()
    out = pathlib.Path(__file__).resolve().parent.parent / "resources/fonts/TavrineSymbols.ttf"
    builder.save(str(out))


if __name__ == "__main__":
    main()
