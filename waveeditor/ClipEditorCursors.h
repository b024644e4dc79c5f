/*
 * Supplies four cursor pictures as SVG text in compile-time character arrays. Adjacent raw
 * literals are joined into one string without line breaks, and inline lets several source files
 * include the header while sharing one definition.
 */
#pragma once

// The clip editor's mouse cursor drawings (24 x 24 SVG): moving and copying
// a selection, the pencil of the waveform drawing and the refusal sign.

namespace velk::clipeditorcursors
{
inline constexpr char moveCursor[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path d="M2 2 L2 17 L6 13 L9 20 L12 19 L9 12 L14 12 Z" fill="white" stroke="black" stroke-width="1"/>)"
    R"(<path d="M15 15 h8 M19 11 v8 M21 13 l2 2 l-2 2 M17 13 l-2 2 l2 2" fill="none" stroke="black" stroke-width="1.5"/>)"
    R"(</svg>)";
// Uses the same arrow path as moveCursor, so the tip stays at (2, 2) when Ctrl swaps the two
// pictures during a drag.
inline constexpr char copyCursor[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path d="M2 2 L2 17 L6 13 L9 20 L12 19 L9 12 L14 12 Z" fill="white" stroke="black" stroke-width="1"/>)"
    R"(<rect x="14" y="14" width="9" height="9" fill="white" stroke="black" stroke-width="1"/>)"
    R"(<path d="M18.5 16 v5 M16 18.5 h5" stroke="black" stroke-width="1.5"/>)"
    R"(</svg>)";
// The black triangle fills the point, whose outermost corner is (1, 1).
inline constexpr char pencilCursor[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path d="M1 1 L4 9 L18 23 L23 18 L9 4 Z" fill="white" stroke="black" stroke-width="1"/>)"
    R"(<path d="M1 1 L4 9 L9 4 Z" fill="black"/>)"
    R"(</svg>)";
// The bar's midpoint is (16, 16), the centre of the ring.
inline constexpr char illegalCursor[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<circle cx="16" cy="16" r="6.5" fill="white" stroke="red" stroke-width="2"/>)"
    R"(<path d="M11.5 20.5 L20.5 11.5" stroke="red" stroke-width="2"/>)"
    R"(</svg>)";
} // namespace velk::clipeditorcursors
