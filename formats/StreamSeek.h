#pragma once

// Seeking for codec libraries that seek with an offset and an origin
// (SEEK_SET, SEEK_CUR, SEEK_END).

#include "core/files/Streams.h"

#include <cstdio>

namespace velk::files
{
// Moves the stream to offset from origin; false for an unseekable stream, an
// unknown origin, or a target before the start or past the end (some streams
// would grow to get there).
inline bool seekFromOrigin(InputStream& s, long long offset, int origin)
{
    if (!s.canSeek())
        return false;
    long long target = offset;
    if (origin == SEEK_CUR)
        target += s.getPosition();
    else if (origin == SEEK_END)
        target += s.getLength();
    else if (origin != SEEK_SET)
        return false;
    return target >= 0 && target <= s.getLength() && s.setPosition(target);
}

// The seek, tell and close callbacks of a codec library that reads through
// a decoder's stream; `Owner::stream(source)` gives the stream of the
// library's opaque pointer. Offset and Position are the library's types.
template <class Owner>
struct StreamCallbacks
{
    template <class Offset>
    static int seek(void* source, Offset offset, int origin)
    {
        return seekFromOrigin(Owner::stream(source), (long long)offset, origin) ? 0 : -1;
    }

    template <class Position>
    static Position tell(void* source)
    {
        InputStream& s = Owner::stream(source);
        return s.canSeek() ? Position(s.getPosition()) : Position(-1);
    }

    // The stream is closed with the decoder, not by the library.
    static int close(void*) { return 0; }
};
} // namespace velk::files
