#pragma once

namespace tessaril {

// The characters that text from the network must not carry unmarked into a file name or a log
// line. Header-only, so that the parts that read what phones send can share one list.

// C0 (NUL included), DEL and C1: they end a line, move the cursor or start a terminal escape.
constexpr bool isControlCharacter(char16_t c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
}

// Unicode's bidirectional controls (the arabic letter mark, the two marks, the embeddings and
// overrides, the isolates): invisible, they turn the text after them around, so that "inv",
// U+202E, "gpj.exe" displays as "invexe.jpg", a program that passes for a picture.
constexpr bool isBidiControl(char16_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069);
}

} // namespace tessaril
