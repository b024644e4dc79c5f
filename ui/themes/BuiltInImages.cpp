// Built-in vector images, drawn for this program: black shapes on a transparent canvas.
#include "ui/themes/BuiltInImages.h"

#include <map>
#include <string>

namespace velk::images
{
namespace
{
// Holds the program's icons as SVG text compiled into the binary and turns them into JUCE
// drawables on request. A constant table maps a name and a variant number to SVG source; one
// function looks up the text, another parses it and keeps the result, and a third hands out
// private copies of that result. Two more functions describe the table to callers that want to
// list what is available. The only state that changes is the cache of parsed drawables, which
// fills on first use, so no setup call is needed and the functions can be called in any order.
struct Entry
{
    // Lookup key, compared byte for byte, so case and spaces count: "Fast forward" and
    // "FastForward" are two separate entries that happen to carry the same drawing. Other names
    // share a drawing too, such as "Cross" and "Delete", or "Add" and "Plus". Each has its own
    // copy of the text, so changing one icon leaves its twin as it was. Renaming an entry makes
    // lookups with the old name come back empty at run time, not fail at compile time.
    std::string_view name;
    // A complete SVG document with its own size and viewBox. Most are 96 by 96, but "Minimize" is
    // 16 by 16 and "Logo" is 240 by 24 with its own gold and white, so code that uses these must
    // not assume one size or colour. Many shapes cut holes with the even-odd rule: in "Square" the
    // point 48,48 lies inside both outlines, an even number, so it stays clear and a frame 10
    // units thick remains.
    std::string_view svg;
    // Entries that leave this out get 0, the plain form. The value 1 marks the second form, which
    // in this table is the same symbol drawn smaller inside a ring. Name and variant together
    // identify an entry, so the pair has to stay unique. The member comes last so that the short
    // two-value initialisers below remain valid.
    int variant = 0; // Play, Pause, Reset and Stop come in two forms
};

// The raw strings need the svg delimiter: text such as rotate(180 48 48) followed by a quote
// contains the very sequence that would end an undelimited raw string. Arrows, carets and chevrons
// are drawn once pointing up and turned about the centre 48,48; with 90 degrees the arrow tip at
// 48,10 lands on 86,48 and points right. Plain forms are sorted by name and the ringed forms
// follow at the end, but lookups scan the table and don't rely on that order. A new icon needs
// only a new row; a new form also needs its variant number.
constexpr Entry entries[] = {
    {"Add", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M40.00 10.00 L56.00 10.00 L56.00 40.00 L86.00 40.00 L86.00 56.00 L56.00 56.00 L56.00 86.00 L40.00 86.00 L40.00 56.00 L10.00 56.00 L10.00 40.00 L40.00 40.00 Z" fill="#000000"/></svg>)svg"},
    {"AreaSelection", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><rect x="10" y="18" width="76" height="60" fill="none" stroke="#000000" stroke-width="7" stroke-dasharray="10 7"/></svg>)svg"},
    {"ArrowDown", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(180 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
    {"ArrowLeft", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(270 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
    {"ArrowRight", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(90 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
    {"ArrowUp", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(0 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
    {"AudioFile", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M18 6 L58 6 L80 28 L80 90 L18 90 Z M28 16 L28 80 L70 80 L70 34 L52 34 L52 16 Z M34 58 L40 58 L40 48 L46 48 L46 70 L52 70 L52 40 L58 40 L58 62 L64 62 L64 56 L58 56 L58 62 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Automatic", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M40 8 L56 8 L86 88 L70 88 L62 66 L34 66 L26 88 L10 88 Z M39 52 L57 52 L48 26 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Back", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(270 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
    {"BandPass", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 86 C30 86 36 24 48 24 C60 24 66 86 90 86" fill="none" stroke="#000000" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/></svg>)svg"},
    {"Bell", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 6 Q54 6 54 14 Q76 20 76 46 L76 62 L86 74 L86 78 L10 78 L10 74 L20 62 L20 46 Q20 20 42 14 Q42 6 48 6 Z M38 82 L58 82 Q58 92 48 92 Q38 92 38 82 Z" fill="#000000"/></svg>)svg"},
    {"Both channels", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 48 A26 26 0 1 0 60 48 A26 26 0 1 0 8 48 Z M16 48 A18 18 0 1 1 52 48 A18 18 0 1 1 16 48 Z M36 48 A26 26 0 1 0 88 48 A26 26 0 1 0 36 48 Z M44 48 A18 18 0 1 1 80 48 A18 18 0 1 1 44 48 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Bottom", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 78 L86 78 L86 88 L10 88 Z M48 70 L78 38 L58 38 L58 6 L38 6 L38 38 L18 38 Z" fill="#000000"/></svg>)svg"},
    {"CaretDown", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(180 48 48)"><path d="M44.7 24.6 Q48 20 51.3 24.6 L80.6 65.4 Q84 70 78 70 L18 70 Q12 70 15.4 65.4 Z" fill="#000000"/></g></svg>)svg"},
    {"CaretLeft", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(270 48 48)"><path d="M44.7 24.6 Q48 20 51.3 24.6 L80.6 65.4 Q84 70 78 70 L18 70 Q12 70 15.4 65.4 Z" fill="#000000"/></g></svg>)svg"},
    {"CaretRight", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(90 48 48)"><path d="M44.7 24.6 Q48 20 51.3 24.6 L80.6 65.4 Q84 70 78 70 L18 70 Q12 70 15.4 65.4 Z" fill="#000000"/></g></svg>)svg"},
    {"CaretUp", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(0 48 48)"><path d="M44.7 24.6 Q48 20 51.3 24.6 L80.6 65.4 Q84 70 78 70 L18 70 Q12 70 15.4 65.4 Z" fill="#000000"/></g></svg>)svg"},
    {"Check", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8.00 50.00 L20.00 38.00 L38.00 56.00 L76.00 18.00 L88.00 30.00 L38.00 80.00 Z" fill="#000000"/></svg>)svg"},
    {"ChevronDown", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(180 48 48)"><path d="M48 26 L84 62 L74 72 L48 46 L22 72 L12 62 Z" fill="#000000"/></g></svg>)svg"},
    {"ChevronLeft", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(270 48 48)"><path d="M48 26 L84 62 L74 72 L48 46 L22 72 L12 62 Z" fill="#000000"/></g></svg>)svg"},
    {"ChevronRight", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(90 48 48)"><path d="M48 26 L84 62 L74 72 L48 46 L22 72 L12 62 Z" fill="#000000"/></g></svg>)svg"},
    {"ChevronUp", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(0 48 48)"><path d="M48 26 L84 62 L74 72 L48 46 L22 72 L12 62 Z" fill="#000000"/></g></svg>)svg"},
    {"Clock", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 48 A42 42 0 1 0 90 48 A42 42 0 1 0 6 48 Z M16 48 A32 32 0 1 1 80 48 A32 32 0 1 1 16 48 Z M44 22 L52 22 L52 46 L68 58 L63 64 L44 50 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"ClosedLock", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M14 44 L82 44 L82 90 L14 90 Z M26 44 L26 30 Q26 8 48 8 Q70 8 70 30 L70 44 L60 44 L60 30 Q60 18 48 18 Q36 18 36 30 L36 44 Z" fill="#000000"/></svg>)svg"},
    {"Coffee", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 30 L70 30 L70 40 L76 40 Q90 40 90 54 Q90 68 76 68 L68 68 Q62 84 40 84 Q14 84 10 60 Z M70 48 L70 60 L76 60 Q82 60 82 54 Q82 48 76 48 Z M6 88 L80 88 L80 94 L6 94 Z M28 6 L34 6 Q40 14 34 22 L28 22 Q34 14 28 6 Z M46 6 L52 6 Q58 14 52 22 L46 22 Q52 14 46 6 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Cog", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M91.47 41.19 L91.47 54.81 L81.05 55.99 L77.02 65.72 L83.56 73.92 L73.92 83.56 L65.72 77.02 L55.99 81.05 L54.81 91.47 L41.19 91.47 L40.01 81.05 L30.28 77.02 L22.08 83.56 L12.44 73.92 L18.98 65.72 L14.95 55.99 L4.53 54.81 L4.53 41.19 L14.95 40.01 L18.98 30.28 L12.44 22.08 L22.08 12.44 L30.28 18.98 L40.01 14.95 L41.19 4.53 L54.81 4.53 L55.99 14.95 L65.72 18.98 L73.92 12.44 L83.56 22.08 L77.02 30.28 L81.05 40.01 Z M34 48 A14 14 0 1 1 62 48 A14 14 0 1 1 34 48 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Cogs", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M67.61 51.04 L67.61 60.96 L59.33 61.64 L56.48 68.51 L61.86 74.85 L54.85 81.86 L48.51 76.48 L41.64 79.33 L40.96 87.61 L31.04 87.61 L30.36 79.33 L23.49 76.48 L17.15 81.86 L10.14 74.85 L15.52 68.51 L12.67 61.64 L4.39 60.96 L4.39 51.04 L12.67 50.36 L15.52 43.49 L10.14 37.15 L17.15 30.14 L23.49 35.52 L30.36 32.67 L31.04 24.39 L40.96 24.39 L41.64 32.67 L48.51 35.52 L54.85 30.14 L61.86 37.15 L56.48 43.49 L59.33 50.36 Z M26 56 A10 10 0 1 1 46 56 A10 10 0 1 1 26 56 Z M91.57 19.88 L91.57 28.12 L86.26 28.67 L83.17 34.01 L85.35 38.89 L78.22 43.01 L75.09 38.68 L68.91 38.68 L65.78 43.01 L58.65 38.89 L60.83 34.01 L57.74 28.67 L52.43 28.12 L52.43 19.88 L57.74 19.33 L60.83 13.99 L58.65 9.11 L65.78 4.99 L68.91 9.32 L75.09 9.32 L78.22 4.99 L85.35 9.11 L83.17 13.99 L86.26 19.33 Z M66 24 A6 6 0 1 1 78 24 A6 6 0 1 1 66 24 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Copy", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 8 L60 8 L60 24 L50 24 L50 18 L18 18 L18 62 L26 62 L26 72 L8 72 Z M34 30 L88 30 L88 90 L34 90 Z M44 40 L44 80 L78 80 L78 40 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"CopyCursor", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 6 L10 70 L26 56 L36 80 L46 76 L36 52 L58 52 Z" fill="#000000"/><path d="M66 58 L78 58 L78 70 L90 70 L90 82 L78 82 L78 94 L66 94 L66 82 L54 82 L54 70 L66 70 Z" fill="#000000"/></svg>)svg"},
    {"Crop", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M20 4 L30 4 L30 66 L92 66 L92 76 L20 76 Z M4 20 L76 20 L76 92 L66 92 L66 30 L4 30 Z" fill="#000000"/></svg>)svg"},
    {"Cross", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M20.00 10.00 L48.00 38.00 L76.00 10.00 L86.00 20.00 L58.00 48.00 L86.00 76.00 L76.00 86.00 L48.00 58.00 L20.00 86.00 L10.00 76.00 L38.00 48.00 L10.00 20.00 Z" fill="#000000"/></svg>)svg"},
    {"Curve", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 80 C30 80 36 16 88 16" fill="none" stroke="#000000" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/></svg>)svg"},
    {"Cut", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 72 A16 16 0 1 0 42 72 A16 16 0 1 0 10 72 Z M18 72 A8 8 0 1 1 34 72 A8 8 0 1 1 18 72 Z M54 72 A16 16 0 1 0 86 72 A16 16 0 1 0 54 72 Z M62 72 A8 8 0 1 1 78 72 A8 8 0 1 1 62 72 Z M32 58 L66 6 L74 12 L42 62 Z M64 58 L30 6 L22 12 L54 62 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Delete", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M20.00 10.00 L48.00 38.00 L76.00 10.00 L86.00 20.00 L58.00 48.00 L86.00 76.00 L76.00 86.00 L48.00 58.00 L20.00 86.00 L10.00 76.00 L38.00 48.00 L10.00 20.00 Z" fill="#000000"/></svg>)svg"},
    {"Ear", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 6 Q82 6 82 40 Q82 58 66 70 Q60 76 60 84 Q58 94 46 94 Q34 94 32 82 L42 80 Q44 84 46 84 Q50 84 50 80 Q50 68 60 60 Q72 50 72 40 Q72 16 48 16 Q24 16 24 40 L14 40 Q14 6 48 6 Z M48 28 Q60 28 60 40 Q60 48 52 52 L48 44 Q50 42 50 40 Q50 38 48 38 Q46 38 44 40 L36 36 Q38 28 48 28 Z" fill="#000000"/></svg>)svg"},
    {"Emphasis", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 70 L34 70 C50 70 50 26 66 26 L90 26" fill="none" stroke="#000000" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/></svg>)svg"},
    {"Eraser", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M56 8 L90 42 L52 80 L86 80 L86 88 L30 88 L6 64 Z M20 64 L36 80 L48 80 L58 70 L38 50 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Exclamation", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M38 8 L58 8 L54 62 L42 62 Z M40 72 L56 72 L56 88 L40 88 Z" fill="#000000"/></svg>)svg"},
    {"Export", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 20 L48 20 L48 30 L18 30 L18 78 L66 78 L66 56 L76 56 L76 88 L8 88 Z M56 8 L90 8 L90 42 L78 30 L50 58 L40 48 L68 20 Z" fill="#000000"/></svg>)svg"},
    {"Eye", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M4 48 Q48 0 92 48 Q48 96 4 48 Z M48 30 A18 18 0 1 0 48.01 30 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Fast forward", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 18 L46 48 L8 78 Z M46 18 L84 48 L46 78 Z M84 18 L90 18 L90 78 L84 78 Z" fill="#000000"/></svg>)svg"},
    {"FastBackward", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M88 18 L50 48 L88 78 Z M50 18 L12 48 L50 78 Z M12 18 L6 18 L6 78 L12 78 Z" fill="#000000"/></svg>)svg"},
    {"FastForward", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 18 L46 48 L8 78 Z M46 18 L84 48 L46 78 Z M84 18 L90 18 L90 78 L84 78 Z" fill="#000000"/></svg>)svg"},
    {"Finished", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 48 A42 42 0 1 0 90 48 A42 42 0 1 0 6 48 Z M16 48 A32 32 0 1 1 80 48 A32 32 0 1 1 16 48 Z M26 50 L34 42 L44 52 L64 32 L72 40 L44 68 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Fire", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 4 Q58 24 70 36 Q84 50 84 64 Q84 92 48 92 Q12 92 12 64 Q12 48 26 36 Q28 50 36 54 Q32 26 48 4 Z M48 60 Q38 70 38 78 Q38 86 48 86 Q58 86 58 78 Q58 70 48 60 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Flag", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M14 6 L22 6 L22 90 L14 90 Z M22 10 L84 10 L70 32 L84 54 L22 54 Z" fill="#000000"/></svg>)svg"},
    {"Floppy", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 8 L74 8 L88 22 L88 88 L8 88 Z M22 16 L22 38 L66 38 L66 16 Z M22 54 L22 80 L74 80 L74 54 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Folder", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 18 L38 18 L46 28 L90 28 L90 82 L6 82 Z" fill="#000000"/></svg>)svg"},
    {"Forward", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(90 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
    {"FreeHandSelection", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M20 30 C30 6 70 10 78 28 C88 50 64 56 70 74 C74 88 40 92 26 78 C12 64 12 44 20 30 Z" fill="none" stroke="#000000" stroke-width="7" stroke-dasharray="10 7"/></svg>)svg"},
    {"Go to start", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M84 16 L34 48 L84 80 Z M14 16 L26 16 L26 80 L14 80 Z" fill="#000000"/></svg>)svg"},
    {"High cut", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 36 L50 36 C66 36 72 44 86 86" fill="none" stroke="#000000" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/></svg>)svg"},
    {"High shelf", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 66 L36 66 C52 66 48 30 64 30 L90 30" fill="none" stroke="#000000" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/></svg>)svg"},
    {"Illegal", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 48 A40 40 0 1 0 88 48 A40 40 0 1 0 8 48 Z M18 48 A30 30 0 1 1 78 48 A30 30 0 1 1 18 48 Z M24 30 L30 24 L72 66 L66 72 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"IllegalCursor", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 6 L10 70 L26 56 L36 80 L46 76 L36 52 L58 52 Z" fill="#000000"/><path d="M56 76 A18 18 0 1 0 92 76 A18 18 0 1 0 56 76 Z M63 76 A11 11 0 1 1 85 76 A11 11 0 1 1 63 76 Z M61 68 L66 63 L87 84 L82 89 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Import", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 20 L48 20 L48 30 L18 30 L18 78 L66 78 L66 56 L76 56 L76 88 L8 88 Z M42 62 L42 28 L54 40 L82 12 L92 22 L64 50 L76 62 Z" fill="#000000"/></svg>)svg"},
    {"Label", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 20 L62 20 L90 48 L62 76 L6 76 Z M20 40 A8 8 0 1 0 20.01 40 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Link", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 38 L40 38 L40 48 L18 48 L18 58 L40 58 L40 68 L8 68 Z M56 38 L88 38 L88 68 L56 68 L56 58 L78 58 L78 48 L56 48 Z M30 48 L66 48 L66 58 L30 58 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"List", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 14 L20 14 L20 26 L8 26 Z M28 14 L88 14 L88 26 L28 26 Z M8 42 L20 42 L20 54 L8 54 Z M28 42 L88 42 L88 54 L28 54 Z M8 70 L20 70 L20 82 L8 82 Z M28 70 L88 70 L88 82 L28 82 Z" fill="#000000"/></svg>)svg"},
    {"Logo", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="24" viewBox="0 0 240 24"><path d="M2 1 L9 1 L15 16 L21 1 L28 1 L18 23 L12 23 Z" fill="#eeac18"/><path d="M34 12 C41 1 47 1 54 12 C61 23 67 23 74 12" fill="none" stroke="#ffffff" stroke-width="3.5"/></svg>)svg"},
    {"LoopCursor", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 6 L10 70 L26 56 L36 80 L46 76 L36 52 L58 52 Z" fill="#000000"/><path d="M60 70 A14 14 0 1 1 74 84 L74 92 A22 22 0 1 0 52 70 L44 70 L56 58 L68 70 Z" fill="#000000"/></svg>)svg"},
    {"Low cut", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 86 C24 44 30 36 46 36 L90 36" fill="none" stroke="#000000" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/></svg>)svg"},
    {"Low shelf", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 30 L32 30 C48 30 44 66 60 66 L90 66" fill="none" stroke="#000000" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/></svg>)svg"},
    {"MS Processing", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 48 A40 40 0 1 0 88 48 A40 40 0 1 0 8 48 Z M18 48 A30 30 0 1 1 78 48 A30 30 0 1 1 18 48 Z" fill="#000000" fill-rule="evenodd"/><path d="M26 64 L26 32 L36 32 L48 48 L60 32 L70 32 L70 64 L62 64 L62 44 L50 60 L46 60 L34 44 L34 64 Z" fill="#000000"/></svg>)svg"},
    {"Minimize", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><path d="M3 7.25 L13 7.25 L13 8.75 L3 8.75 Z" fill="#000000"/></svg>)svg"},
    {"MinusSquare", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 10 L86 10 L86 86 L10 86 Z M24 42 L24 54 L72 54 L72 42 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Mono", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 48 A38 38 0 1 0 86 48 A38 38 0 1 0 10 48 Z M20 48 A28 28 0 1 1 76 48 A28 28 0 1 1 20 48 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"MoveCursor", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 4 L62 20 L54 20 L54 42 L76 42 L76 34 L92 48 L76 62 L76 54 L54 54 L54 76 L62 76 L48 92 L34 76 L42 76 L42 54 L20 54 L20 62 L4 48 L20 34 L20 42 L42 42 L42 20 L34 20 Z" fill="#000000"/></svg>)svg"},
    {"NewFile", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M18 6 L58 6 L80 28 L80 90 L18 90 Z M28 16 L28 80 L70 80 L70 34 L52 34 L52 16 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Notch", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 28 L34 28 C44 28 44 86 48 86 C52 86 52 28 62 28 L90 28" fill="none" stroke="#000000" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/></svg>)svg"},
    {"OddHarmonics", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 84 L8 10 L20 10 L20 84 Z M30 84 L30 52 L40 52 L40 84 Z M50 84 L50 36 L62 36 L62 84 Z M72 84 L72 64 L82 64 L82 84 Z M4 88 L92 88 L92 92 L4 92 Z" fill="#000000"/></svg>)svg"},
    {"OpenFile", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 18 L38 18 L46 28 L90 28 L90 82 L6 82 Z" fill="#000000"/></svg>)svg"},
    {"OpenLock", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M14 44 L82 44 L82 90 L14 90 Z M26 44 L26 30 Q26 8 48 8 Q70 8 70 30 L60 30 Q60 18 48 18 Q36 18 36 30 L36 44 Z" fill="#000000"/></svg>)svg"},
    {"PaintBrush", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M80 6 L90 16 L50 62 L40 52 Z M36 56 L46 66 Q44 90 10 90 Q26 82 24 68 Q26 56 36 56 Z" fill="#000000"/></svg>)svg"},
    {"Paste", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M36 4 L60 4 L60 12 L80 12 L80 90 L16 90 L16 12 L36 12 Z M26 22 L26 80 L70 80 L70 22 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Pause", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M22 14 L42 14 L42 82 L22 82 Z M54 14 L74 14 L74 82 L54 82 Z" fill="#000000"/></svg>)svg"},
    {"Pencil", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M66 8 L88 30 L34 84 L8 90 L14 64 Z" fill="#000000"/></svg>)svg"},
    {"PencilCursor", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M62 8 L88 34 L34 88 L8 88 L8 62 Z M16 66 L16 80 L30 80 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Play", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M24 12 L80 48 L24 84 Z" fill="#000000"/></svg>)svg"},
    {"Plug", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M30 6 L38 6 L38 28 L58 28 L58 6 L66 6 L66 28 L76 28 L76 46 Q76 68 54 70 L54 90 L42 90 L42 70 Q20 68 20 46 L20 28 L30 28 Z" fill="#000000"/></svg>)svg"},
    {"Plus", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M40.00 10.00 L56.00 10.00 L56.00 40.00 L86.00 40.00 L86.00 56.00 L56.00 56.00 L56.00 86.00 L40.00 86.00 L40.00 56.00 L10.00 56.00 L10.00 40.00 L40.00 40.00 Z" fill="#000000"/></svg>)svg"},
    {"PlusSquare", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 10 L86 10 L86 86 L10 86 Z M42 24 L42 42 L24 42 L24 54 L42 54 L42 72 L54 72 L54 54 L72 54 L72 42 L54 42 L54 24 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"PowerOff", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M30.4 22.6 A32 32 0 1 0 65.6 22.6 L60.1 31.1 A22 22 0 1 1 35.9 31.1 Z M42 8 L54 8 L54 48 L42 48 Z" fill="#000000"/></svg>)svg"},
    {"Question", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M26 34 Q26 10 48 10 Q72 10 72 32 Q72 46 56 54 L56 64 L40 64 L40 48 Q56 42 56 32 Q56 24 48 24 Q42 24 42 34 Z M40 72 L56 72 L56 88 L40 88 Z" fill="#000000"/></svg>)svg"},
    {"Refresh", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 12 A36 36 0 1 0 84 48 L72 48 A24 24 0 1 1 48 24 L48 36 L70 18 L48 0 Z" fill="#000000"/></svg>)svg"},
    {"Reset", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 12 A36 36 0 1 0 84 48 L72 48 A24 24 0 1 1 48 24 L48 36 L70 18 L48 0 Z" fill="#000000"/></svg>)svg"},
    {"RetouchTool", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M60 4 L92 36 L84 44 L52 12 Z M50 16 L80 46 L40 86 L24 88 L8 72 L10 56 Z M20 62 L18 70 L26 78 L34 76 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Scope", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 48 A40 40 0 1 0 88 48 A40 40 0 1 0 8 48 Z M16 48 A32 32 0 1 1 80 48 A32 32 0 1 1 16 48 Z M46 4 L50 4 L50 92 L46 92 Z M4 46 L92 46 L92 50 L4 50 Z M48 26 A22 22 0 1 0 48.01 26 Z M48 34 A14 14 0 1 1 47.99 34 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Shuffle", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 24 L28 24 Q42 24 52 40 L60 52 Q66 62 74 62 L74 50 L92 68 L74 86 L74 74 Q58 74 50 62 L42 50 Q36 36 28 36 L6 36 Z M6 60 L28 60 Q32 60 36 56 L44 66 Q36 72 28 72 L6 72 Z M60 32 Q66 24 74 24 L74 12 L92 30 L74 48 L74 36 Q68 36 66 40 Z" fill="#000000"/></svg>)svg"},
    {"Sine", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 48 C20 6 34 6 48 48 C62 90 76 90 90 48" fill="none" stroke="#000000" stroke-width="10"/></svg>)svg"},
    {"SnowFlake", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 48 L90.0 48.0" stroke="#000000" stroke-width="7" stroke-linecap="round"/><path d="M74.0 48.0 L82.7 37.0" stroke="#000000" stroke-width="6" stroke-linecap="round"/><path d="M74.0 48.0 L82.7 59.0" stroke="#000000" stroke-width="6" stroke-linecap="round"/><path d="M48 48 L69.0 84.4" stroke="#000000" stroke-width="7" stroke-linecap="round"/><path d="M61.0 70.5 L74.8 72.6" stroke="#000000" stroke-width="6" stroke-linecap="round"/><path d="M61.0 70.5 L55.9 83.5" stroke="#000000" stroke-width="6" stroke-linecap="round"/><path d="M48 48 L27.0 84.4" stroke="#000000" stroke-width="7" stroke-linecap="round"/><path d="M35.0 70.5 L40.1 83.5" stroke="#000000" stroke-width="6" stroke-linecap="round"/><path d="M35.0 70.5 L21.2 72.6" stroke="#000000" stroke-width="6" stroke-linecap="round"/><path d="M48 48 L6.0 48.0" stroke="#000000" stroke-width="7" stroke-linecap="round"/><path d="M22.0 48.0 L13.3 59.0" stroke="#000000" stroke-width="6" stroke-linecap="round"/><path d="M22.0 48.0 L13.3 37.0" stroke="#000000" stroke-width="6" stroke-linecap="round"/><path d="M48 48 L27.0 11.6" stroke="#000000" stroke-width="7" stroke-linecap="round"/><path d="M35.0 25.5 L21.2 23.4" stroke="#000000" stroke-width="6" stroke-linecap="round"/><path d="M35.0 25.5 L40.1 12.5" stroke="#000000" stroke-width="6" stroke-linecap="round"/><path d="M48 48 L69.0 11.6" stroke="#000000" stroke-width="7" stroke-linecap="round"/><path d="M61.0 25.5 L55.9 12.5" stroke="#000000" stroke-width="6" stroke-linecap="round"/><path d="M61.0 25.5 L74.8 23.4" stroke="#000000" stroke-width="6" stroke-linecap="round"/></svg>)svg"},
    {"Solo", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M62 16 Q30 10 30 32 Q30 46 52 50 Q66 53 66 62 Q66 72 50 72 Q36 72 30 64 L22 74 Q32 86 50 86 Q80 86 80 62 Q80 44 56 38 Q44 36 44 30 Q44 24 54 24 Q62 24 68 28 Z" fill="#000000"/></svg>)svg"},
    {"Speaker", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 34 L28 34 L52 12 L52 84 L28 62 L8 62 Z M62 30 Q76 48 62 66 L68 72 Q88 48 68 24 Z" fill="#000000"/></svg>)svg"},
    {"Spectrogram", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 60 L16 60 L16 90 L8 90 Z M20 34 L28 34 L28 90 L20 90 Z M32 10 L40 10 L40 90 L32 90 Z M44 26 L52 26 L52 90 L44 90 Z M56 46 L64 46 L64 90 L56 90 Z M68 20 L76 20 L76 90 L68 90 Z M80 64 L88 64 L88 90 L80 90 Z" fill="#000000"/></svg>)svg"},
    {"Square", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M12 12 L84 12 L84 84 L12 84 Z M22 22 L22 74 L74 74 L74 22 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Star", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48.00 6.00 L58.86 35.05 L89.85 36.40 L65.58 55.71 L73.86 85.60 L48.00 68.48 L22.14 85.60 L30.42 55.71 L6.15 36.40 L37.14 35.05 Z" fill="#000000"/></svg>)svg"},
    {"Stop", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M18 18 L78 18 L78 78 L18 78 Z" fill="#000000"/></svg>)svg"},
    {"Tilt", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 74 L30 74 C48 74 48 22 66 22 L90 22" fill="none" stroke="#000000" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/><path d="M6 86 L90 86 L90 90 L6 90 Z" fill="#000000"/></svg>)svg"},
    {"TimeFrequencySelection", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><rect x="24" y="26" width="48" height="44" fill="none" stroke="#000000" stroke-width="7" stroke-dasharray="10 7"/><path d="M6 88 L90 88 L90 82 L6 82 Z M6 6 L12 6 L12 88 L6 88 Z" fill="#000000"/></svg>)svg"},
    {"Top", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 8 L86 8 L86 18 L10 18 Z M48 26 L78 58 L58 58 L58 90 L38 90 L38 58 L18 58 Z" fill="#000000"/></svg>)svg"},
    {"Trash", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M30 8 L66 8 L66 16 L86 16 L86 26 L10 26 L10 16 L30 16 Z M16 32 L80 32 L74 90 L22 90 Z M32 40 L35 82 L41 82 L39 40 Z M45 40 L45 82 L51 82 L51 40 Z M57 40 L55 82 L61 82 L64 40 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"TriangleRight", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M30 14 L74 48 L30 82 Z" fill="#000000"/></svg>)svg"},
    {"Vertical", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 4 L74 30 L56 30 L56 66 L74 66 L48 92 L22 66 L40 66 L40 30 L22 30 Z" fill="#000000"/></svg>)svg"},
    {"Waveform", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M4 44 L14 44 L14 30 L22 30 L22 10 L30 10 L30 34 L38 34 L38 22 L46 22 L46 4 L54 4 L54 28 L62 28 L62 14 L70 14 L70 36 L78 36 L78 26 L86 26 L86 44 L92 44 L92 52 L86 52 L86 70 L78 70 L78 60 L70 60 L70 82 L62 82 L62 68 L54 68 L54 92 L46 92 L46 74 L38 74 L38 62 L30 62 L30 86 L22 86 L22 66 L14 66 L14 52 L4 52 Z" fill="#000000"/></svg>)svg"},
    {"Wrench", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M64 6 Q90 6 90 30 L76 44 L66 34 L76 24 Q72 16 64 16 Q50 16 50 30 Q50 36 52 38 L12 78 Q8 84 12 88 Q16 92 22 88 L62 48 Q64 50 70 50 Q76 50 80 46 L88 38 Q90 44 86 52 Q76 62 62 58 L28 92 Q16 98 6 88 Q-2 78 8 66 L42 32 Q38 6 64 6 Z" fill="#000000"/></svg>)svg"},
    {"Zoom", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 40 A32 32 0 1 0 72 40 A32 32 0 1 0 8 40 Z M18 40 A22 22 0 1 1 62 40 A22 22 0 1 1 18 40 Z M60 53 L90 83 L83 90 L53 60 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"ZoomIn", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 40 A32 32 0 1 0 72 40 A32 32 0 1 0 8 40 Z M18 40 A22 22 0 1 1 62 40 A22 22 0 1 1 18 40 Z M60 53 L90 83 L83 90 L53 60 Z M36 28 L44 28 L44 36 L52 36 L52 44 L44 44 L44 52 L36 52 L36 44 L28 44 L28 36 L36 36 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"ZoomOut", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 40 A32 32 0 1 0 72 40 A32 32 0 1 0 8 40 Z M18 40 A22 22 0 1 1 62 40 A22 22 0 1 1 18 40 Z M60 53 L90 83 L83 90 L53 60 Z M28 36 L52 36 L52 44 L28 44 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Play", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M4 48 A44 44 0 1 0 92 48 A44 44 0 1 0 4 48 Z M10 48 A38 38 0 1 1 86 48 A38 38 0 1 1 10 48 Z" fill="#000000" fill-rule="evenodd"/><path d="M38 30 L68 48 L38 66 Z" fill="#000000"/></svg>)svg", 1},
    {"Pause", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M4 48 A44 44 0 1 0 92 48 A44 44 0 1 0 4 48 Z M10 48 A38 38 0 1 1 86 48 A38 38 0 1 1 10 48 Z" fill="#000000" fill-rule="evenodd"/><path d="M34 30 L44 30 L44 66 L34 66 Z M52 30 L62 30 L62 66 L52 66 Z" fill="#000000"/></svg>)svg", 1},
    {"Reset", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M4 48 A44 44 0 1 0 92 48 A44 44 0 1 0 4 48 Z M10 48 A38 38 0 1 1 86 48 A38 38 0 1 1 10 48 Z" fill="#000000" fill-rule="evenodd"/><path d="M48 30 L48 36 A12 12 0 1 1 36 48 L30 48 A18 18 0 1 0 48 30 Z M46 22 L46 44 L60 33 Z" fill="#000000"/></svg>)svg", 1},
    {"Stop", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M4 48 A44 44 0 1 0 92 48 A44 44 0 1 0 4 48 Z M10 48 A38 38 0 1 1 86 48 A38 38 0 1 1 10 48 Z" fill="#000000" fill-rule="evenodd"/><path d="M33 33 L63 33 L63 63 L33 63 Z" fill="#000000"/></svg>)svg", 1},
};
} // namespace
// Finds the SVG source for an exact name and variant. There is no fallback to the plain form:
// "Play" with 1 gives the ringed symbol, while "Add" with 1 gives an empty view because "Add"
// exists only as variant 0. The returned view points into a string literal, so it stays valid for
// the whole run and the caller has nothing to free. The name argument is only read during the call
// and may refer to temporary text.
std::string_view getSvg(std::string_view name, int variant)
{
    // A linear scan is enough for a table this small, and the drawable cache further down keeps it
    // from being repeated for an icon that has already been parsed. The comparison is on the
    // characters, not on addresses, so a name built at run time matches too. The first match wins,
    // which means a second row with the same name and variant would never be reached.
    for (const auto& entry : entries)
        if (entry.name == name && entry.variant == variant)
            return entry.svg;
    // An empty view is the signal for "no such icon", and it covers an unknown name as well as a
    // known name with a variant it lacks, including negative numbers. This works because every row
    // in the table has text, so empty can't be confused with a real result. Keep it that way when
    // adding rows.
    return {};
}

// Lists each icon once, in table order, starting with "Add" and ending with "ZoomOut". The vector
// belongs to the caller, but its elements are views into the table's literals, so they remain
// valid after the vector is gone. Passing any of these names on with variant 0 is certain to find
// an entry.
std::vector<std::string_view> getNames()
{
    // Built afresh on every call, so a caller that needs the list repeatedly may prefer to keep
    // it. Only small views are stored here; the characters of the names are not copied.
    std::vector<std::string_view> names;
    // Variant 0 stands for the icon as a whole. Without this filter "Play", "Pause", "Reset" and
    // "Stop" would appear twice, once for each form. It also sets a rule for the table: an icon
    // that had only a variant 1 row would be missing from the list even though it could still be
    // looked up, so every name needs a variant 0 row.
    for (const auto& entry : entries)
        if (entry.variant == 0)
            names.push_back(entry.name);
    // The order is simply that of the rows, with no sorting step here, so moving a row in the
    // table changes what callers see.
    return names;
}

// Tells how many forms an icon has by counting the rows that share its name. Because variants are
// numbered from 0 without gaps, the valid numbers run from 0 to one less than the result: "Play"
// gives 2, so 0 and 1 can be requested, and "Add" gives 1, so only 0 can. A gap in the numbering
// would break that reading, since the count doesn't say which numbers are present.
int getVariantCount(std::string_view name)
{
    // Starts at zero and stays there for a name that isn't in the table, so the result can also
    // serve as a test for whether an icon exists.
    int count = 0;
    // The loop has to run to the end of the table and can't stop at the first match, because the
    // forms of one icon are not next to each other: the plain "Stop" sits among the sorted names,
    // while its ringed form is the last row.
    for (const auto& entry : entries)
        if (entry.name == name)
            ++count;
    // With the present table this is 0, 1 or 2. Callers that step through the forms with a modulo
    // must check for 0 first, as an unknown name would otherwise lead to a division by zero.
    return count;
}

// Returns the one parsed drawable kept for this name and variant, parsing it on the first request
// and reusing it afterwards. The cache keeps ownership, so the caller must not delete the pointer,
// and it is const because everyone who asks for the same icon gets the same object. It suits code
// that only draws the icon; code that wants to recolour it or place it in a component tree needs
// its own copy from the function below. The result is null when the icon is unknown or its text
// can't be parsed.
const juce::Drawable* shared(std::string_view name, int variant)
{
    // Lives inside the function, so nothing else can reach it, and it is created on the first
    // call. Nothing here erases or replaces an entry, which is what lets callers hold on to a
    // returned pointer between calls. Each drawable sits on the heap behind a unique_ptr, so
    // adding more icons doesn't move those handed out earlier. The size is bounded by the number
    // of table rows, because unknown names are never stored.
    static std::map<std::pair<std::string, int>, std::unique_ptr<juce::Drawable>> parsed;
    // The key owns a copy of the name, since the caller's view may refer to text that is gone by
    // the next call. The variant has to be part of it: otherwise whichever form of "Play" was
    // requested first would be returned for both. The map compares full keys, so this string is
    // built even when the icon is already cached.
    const auto key = std::make_pair(std::string(name), variant);
    // The usual path once an icon has been used: it returns before the table scan and the parsing.
    // The test is whether an entry exists, not whether its pointer is set, so a stored null from
    // an earlier failed parse is returned as it is and the parse isn't tried again.
    if (auto found = parsed.find(key); found != parsed.end())
        return found->second.get();
    // Reached only on the first request for a valid pair, or on every request for an invalid one.
    // The lookup applies the same exact matching as for direct callers, so a drawable can be
    // obtained for precisely those pairs that have SVG text.
    const auto svg = getSvg(name, variant);
    // Leaving here, before anything is stored, keeps wrong names out of the cache, so a caller
    // that keeps asking for names that don't exist can't make it grow. The price is a full table
    // scan for each such request. It also means the parser is never given empty data.
    if (svg.empty())
        return nullptr;
    // JUCE takes a pointer and a byte count, so the view's length is passed along and no
    // terminating zero is relied on. It recognises SVG from the content itself and builds a tree
    // of drawables from it, which is the costly step that the cache avoids repeating. If it can't
    // make sense of the data it returns null.
    auto drawable = juce::Drawable::createFromImageData(svg.data(), svg.size());
    // The raw pointer must be taken before the move below, because the local unique_ptr is empty
    // afterwards and would give null. Moving the owner doesn't move the drawable itself, so this
    // address is still right once the cache holds it.
    auto* result = drawable.get();
    // Ownership passes to the cache here and stays there. The lookup above found no entry for this
    // key, so the insertion does take place and the drawable isn't dropped as a duplicate, which
    // would leave the saved pointer dangling. A null result is stored as well, so that text which
    // fails to parse is tried only once.
    parsed.emplace(key, std::move(drawable));
    // The same address that later calls with this name and variant get from the cache, so first
    // and repeated requests can't be told apart by their result.
    return result;
}

// Gives the caller an independent drawable to own and change. A JUCE drawable is a component and
// can have only one parent at a time, so an icon shown in two places needs two objects, and
// recolouring a copy leaves the cached original black for everyone else. The result is null under
// the same conditions as for the shared version, so callers should check it before use.
std::unique_ptr<juce::Drawable> create(std::string_view name, int variant)
{
    // Going through the cache means the SVG is parsed once however many copies are made: ten
    // buttons showing "Play" cost one parse and ten copies. The first call also leaves the
    // original in the cache, ready for later shared use.
    const auto* drawable = shared(name, variant);
    // The null check is needed because the copy is made by a member call on the cached object,
    // which isn't there for an unknown icon. The two branches have different types, and the
    // nullptr becomes an empty unique_ptr. The copy keeps no tie to the cache, so it can be
    // altered or destroyed at any time.
    return drawable != nullptr ? drawable->createCopy() : nullptr;
}
} // namespace velk::images
