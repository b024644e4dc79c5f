// Built-in vector images, drawn for this program: black shapes on a transparent canvas.
#include "ui/themes/BuiltInImages.h"

#include <map>
#include <string>

namespace velk::images
{
namespace
{
struct Entry
{
    std::string_view name;
    std::string_view svg;
};

constexpr Entry entries[] = {
    {"Add", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M40.00 10.00 L56.00 10.00 L56.00 40.00 L86.00 40.00 L86.00 56.00 L56.00 56.00 L56.00 86.00 L40.00 86.00 L40.00 56.00 L10.00 56.00 L10.00 40.00 L40.00 40.00 Z" fill="#000000"/></svg>)svg"},
    {"ArrowDown", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(180 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
    {"ArrowLeft", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(270 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
    {"ArrowRight", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(90 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
    {"ArrowUp", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(0 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
    {"Back", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(270 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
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
    {"Cog", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M91.47 41.19 L91.47 54.81 L81.05 55.99 L77.02 65.72 L83.56 73.92 L73.92 83.56 L65.72 77.02 L55.99 81.05 L54.81 91.47 L41.19 91.47 L40.01 81.05 L30.28 77.02 L22.08 83.56 L12.44 73.92 L18.98 65.72 L14.95 55.99 L4.53 54.81 L4.53 41.19 L14.95 40.01 L18.98 30.28 L12.44 22.08 L22.08 12.44 L30.28 18.98 L40.01 14.95 L41.19 4.53 L54.81 4.53 L55.99 14.95 L65.72 18.98 L73.92 12.44 L83.56 22.08 L77.02 30.28 L81.05 40.01 Z M34 48 A14 14 0 1 1 62 48 A14 14 0 1 1 34 48 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Copy", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 8 L60 8 L60 24 L50 24 L50 18 L18 18 L18 62 L26 62 L26 72 L8 72 Z M34 30 L88 30 L88 90 L34 90 Z M44 40 L44 80 L78 80 L78 40 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Cross", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M20.00 10.00 L48.00 38.00 L76.00 10.00 L86.00 20.00 L58.00 48.00 L86.00 76.00 L76.00 86.00 L48.00 58.00 L20.00 86.00 L10.00 76.00 L38.00 48.00 L10.00 20.00 Z" fill="#000000"/></svg>)svg"},
    {"Cut", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 72 A16 16 0 1 0 42 72 A16 16 0 1 0 10 72 Z M18 72 A8 8 0 1 1 34 72 A8 8 0 1 1 18 72 Z M54 72 A16 16 0 1 0 86 72 A16 16 0 1 0 54 72 Z M62 72 A8 8 0 1 1 78 72 A8 8 0 1 1 62 72 Z M32 58 L66 6 L74 12 L42 62 Z M64 58 L30 6 L22 12 L54 62 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Delete", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M20.00 10.00 L48.00 38.00 L76.00 10.00 L86.00 20.00 L58.00 48.00 L86.00 76.00 L76.00 86.00 L48.00 58.00 L20.00 86.00 L10.00 76.00 L38.00 48.00 L10.00 20.00 Z" fill="#000000"/></svg>)svg"},
    {"Exclamation", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M38 8 L58 8 L54 62 L42 62 Z M40 72 L56 72 L56 88 L40 88 Z" fill="#000000"/></svg>)svg"},
    {"Eye", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M4 48 Q48 0 92 48 Q48 96 4 48 Z M48 30 A18 18 0 1 0 48.01 30 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Fast forward", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 18 L46 48 L8 78 Z M46 18 L84 48 L46 78 Z M84 18 L90 18 L90 78 L84 78 Z" fill="#000000"/></svg>)svg"},
    {"FastBackward", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M88 18 L50 48 L88 78 Z M50 18 L12 48 L50 78 Z M12 18 L6 18 L6 78 L12 78 Z" fill="#000000"/></svg>)svg"},
    {"FastForward", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 18 L46 48 L8 78 Z M46 18 L84 48 L46 78 Z M84 18 L90 18 L90 78 L84 78 Z" fill="#000000"/></svg>)svg"},
    {"Flag", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M14 6 L22 6 L22 90 L14 90 Z M22 10 L84 10 L70 32 L84 54 L22 54 Z" fill="#000000"/></svg>)svg"},
    {"Floppy", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 8 L74 8 L88 22 L88 88 L8 88 Z M22 16 L22 38 L66 38 L66 16 Z M22 54 L22 80 L74 80 L74 54 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Folder", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 18 L38 18 L46 28 L90 28 L90 82 L6 82 Z" fill="#000000"/></svg>)svg"},
    {"Forward", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><g transform="rotate(90 48 48)"><path d="M48 10 L82 46 L58 46 L58 86 L38 86 L38 46 L14 46 Z" fill="#000000"/></g></svg>)svg"},
    {"Go to start", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M84 16 L34 48 L84 80 Z M14 16 L26 16 L26 80 L14 80 Z" fill="#000000"/></svg>)svg"},
    {"Link", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 38 L40 38 L40 48 L18 48 L18 58 L40 58 L40 68 L8 68 Z M56 38 L88 38 L88 68 L56 68 L56 58 L78 58 L78 48 L56 48 Z M30 48 L66 48 L66 58 L30 58 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"List", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 14 L20 14 L20 26 L8 26 Z M28 14 L88 14 L88 26 L28 26 Z M8 42 L20 42 L20 54 L8 54 Z M28 42 L88 42 L88 54 L28 54 Z M8 70 L20 70 L20 82 L8 82 Z M28 70 L88 70 L88 82 L28 82 Z" fill="#000000"/></svg>)svg"},
    {"Logo", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="24" viewBox="0 0 240 24"><path d="M2 1 L9 1 L15 16 L21 1 L28 1 L18 23 L12 23 Z" fill="#eeac18"/><path d="M34 12 C41 1 47 1 54 12 C61 23 67 23 74 12" fill="none" stroke="#ffffff" stroke-width="3.5"/></svg>)svg"},
    {"Minimize", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><path d="M3 7.25 L13 7.25 L13 8.75 L3 8.75 Z" fill="#000000"/></svg>)svg"},
    {"MinusSquare", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 10 L86 10 L86 86 L10 86 Z M24 42 L24 54 L72 54 L72 42 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Mono", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 48 A38 38 0 1 0 86 48 A38 38 0 1 0 10 48 Z M20 48 A28 28 0 1 1 76 48 A28 28 0 1 1 20 48 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"NewFile", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M18 6 L58 6 L80 28 L80 90 L18 90 Z M28 16 L28 80 L70 80 L70 34 L52 34 L52 16 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"OpenFile", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 18 L38 18 L46 28 L90 28 L90 82 L6 82 Z" fill="#000000"/></svg>)svg"},
    {"OpenLock", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M14 44 L82 44 L82 90 L14 90 Z M26 44 L26 30 Q26 8 48 8 Q70 8 70 30 L60 30 Q60 18 48 18 Q36 18 36 30 L36 44 Z" fill="#000000"/></svg>)svg"},
    {"Paste", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M36 4 L60 4 L60 12 L80 12 L80 90 L16 90 L16 12 L36 12 Z M26 22 L26 80 L70 80 L70 22 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Pause", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M22 14 L42 14 L42 82 L22 82 Z M54 14 L74 14 L74 82 L54 82 Z" fill="#000000"/></svg>)svg"},
    {"Pencil", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M66 8 L88 30 L34 84 L8 90 L14 64 Z" fill="#000000"/></svg>)svg"},
    {"Play", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M24 12 L80 48 L24 84 Z" fill="#000000"/></svg>)svg"},
    {"Plus", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M40.00 10.00 L56.00 10.00 L56.00 40.00 L86.00 40.00 L86.00 56.00 L56.00 56.00 L56.00 86.00 L40.00 86.00 L40.00 56.00 L10.00 56.00 L10.00 40.00 L40.00 40.00 Z" fill="#000000"/></svg>)svg"},
    {"PlusSquare", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M10 10 L86 10 L86 86 L10 86 Z M42 24 L42 42 L24 42 L24 54 L42 54 L42 72 L54 72 L54 54 L72 54 L72 42 L54 42 L54 24 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"PowerOff", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M30.4 22.6 A32 32 0 1 0 65.6 22.6 L60.1 31.1 A22 22 0 1 1 35.9 31.1 Z M42 8 L54 8 L54 48 L42 48 Z" fill="#000000"/></svg>)svg"},
    {"Question", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M26 34 Q26 10 48 10 Q72 10 72 32 Q72 46 56 54 L56 64 L40 64 L40 48 Q56 42 56 32 Q56 24 48 24 Q42 24 42 34 Z M40 72 L56 72 L56 88 L40 88 Z" fill="#000000"/></svg>)svg"},
    {"Refresh", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 12 A36 36 0 1 0 84 48 L72 48 A24 24 0 1 1 48 24 L48 36 L70 18 L48 0 Z" fill="#000000"/></svg>)svg"},
    {"Reset", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48 12 A36 36 0 1 0 84 48 L72 48 A24 24 0 1 1 48 24 L48 36 L70 18 L48 0 Z" fill="#000000"/></svg>)svg"},
    {"Sine", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M6 48 C20 6 34 6 48 48 C62 90 76 90 90 48" fill="none" stroke="#000000" stroke-width="10"/></svg>)svg"},
    {"Solo", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M62 16 Q30 10 30 32 Q30 46 52 50 Q66 53 66 62 Q66 72 50 72 Q36 72 30 64 L22 74 Q32 86 50 86 Q80 86 80 62 Q80 44 56 38 Q44 36 44 30 Q44 24 54 24 Q62 24 68 28 Z" fill="#000000"/></svg>)svg"},
    {"Speaker", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 34 L28 34 L52 12 L52 84 L28 62 L8 62 Z M62 30 Q76 48 62 66 L68 72 Q88 48 68 24 Z" fill="#000000"/></svg>)svg"},
    {"Square", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M12 12 L84 12 L84 84 L12 84 Z M22 22 L22 74 L74 74 L74 22 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"Star", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M48.00 6.00 L58.86 35.05 L89.85 36.40 L65.58 55.71 L73.86 85.60 L48.00 68.48 L22.14 85.60 L30.42 55.71 L6.15 36.40 L37.14 35.05 Z" fill="#000000"/></svg>)svg"},
    {"Stop", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M18 18 L78 18 L78 78 L18 78 Z" fill="#000000"/></svg>)svg"},
    {"Trash", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M30 8 L66 8 L66 16 L86 16 L86 26 L10 26 L10 16 L30 16 Z M16 32 L80 32 L74 90 L22 90 Z M32 40 L35 82 L41 82 L39 40 Z M45 40 L45 82 L51 82 L51 40 Z M57 40 L55 82 L61 82 L64 40 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"TriangleRight", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M30 14 L74 48 L30 82 Z" fill="#000000"/></svg>)svg"},
    {"Waveform", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M4 44 L14 44 L14 30 L22 30 L22 10 L30 10 L30 34 L38 34 L38 22 L46 22 L46 4 L54 4 L54 28 L62 28 L62 14 L70 14 L70 36 L78 36 L78 26 L86 26 L86 44 L92 44 L92 52 L86 52 L86 70 L78 70 L78 60 L70 60 L70 82 L62 82 L62 68 L54 68 L54 92 L46 92 L46 74 L38 74 L38 62 L30 62 L30 86 L22 86 L22 66 L14 66 L14 52 L4 52 Z" fill="#000000"/></svg>)svg"},
    {"Zoom", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 40 A32 32 0 1 0 72 40 A32 32 0 1 0 8 40 Z M18 40 A22 22 0 1 1 62 40 A22 22 0 1 1 18 40 Z M60 53 L90 83 L83 90 L53 60 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"ZoomIn", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 40 A32 32 0 1 0 72 40 A32 32 0 1 0 8 40 Z M18 40 A22 22 0 1 1 62 40 A22 22 0 1 1 18 40 Z M60 53 L90 83 L83 90 L53 60 Z M36 28 L44 28 L44 36 L52 36 L52 44 L44 44 L44 52 L36 52 L36 44 L28 44 L28 36 L36 36 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
    {"ZoomOut", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><path d="M8 40 A32 32 0 1 0 72 40 A32 32 0 1 0 8 40 Z M18 40 A22 22 0 1 1 62 40 A22 22 0 1 1 18 40 Z M60 53 L90 83 L83 90 L53 60 Z M28 36 L52 36 L52 44 L28 44 Z" fill="#000000" fill-rule="evenodd"/></svg>)svg"},
};
} // namespace
std::string_view getSvg(std::string_view name)
{
    for (const auto& entry : entries)
        if (entry.name == name)
            return entry.svg;
    return {};
}

std::vector<std::string_view> getNames()
{
    std::vector<std::string_view> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    return names;
}

const juce::Drawable* shared(std::string_view name)
{
    static std::map<std::string, std::unique_ptr<juce::Drawable>, std::less<>> parsed;
    if (auto found = parsed.find(name); found != parsed.end())
        return found->second.get();
    const auto svg = getSvg(name);
    if (svg.empty())
        return nullptr;
    auto drawable = juce::Drawable::createFromImageData(svg.data(), svg.size());
    auto* result = drawable.get();
    parsed.emplace(std::string(name), std::move(drawable));
    return result;
}

std::unique_ptr<juce::Drawable> create(std::string_view name)
{
    const auto* drawable = shared(name);
    return drawable != nullptr ? drawable->createCopy() : nullptr;
}
} // namespace velk::images
