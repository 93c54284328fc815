#pragma once

#include <QFont>

//! `font` set to draw every letter as itself: "ff" in "#ffecd2" stays two letters on screen
//! and in a PDF's text, where a ligature would copy out as one character (U+FB00). Only the
//! optional ligatures go: scripts whose letters must join keep their forms. Qt 6.4 has no switch
//! for font features; a letter spacing of 100 per cent, which moves no letter, makes its shaper
//! leave them off.
inline QFont withoutLigatures(QFont font)
{
    font.setLetterSpacing(QFont::PercentageSpacing, 100);
    return font;
}
