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
} // namespace velk::files
