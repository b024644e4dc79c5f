#pragma once

// The session file: the whole structure of a session (render format,
// properties, buses and their chains, clip groups, anchors, tracks with
// their sends, chains, curves and clips) as one object container. No audio:
// clips name their audio and peak files by path.
//
// The reader takes outside bytes: every count is held against the bytes
// that are left, impossible clips are left out (and counted), and no
// exception leaves decode.

#include "core/UUID.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/ProcessorFactory.h"
#include "core/files/Streams.h"
#include "core/files/UBFReader.h"

#include <memory>
#include <string>

namespace velk::editing
{
class Timeline;

class TimelineCodec
{
public:
    struct DecodeReport
    {
        // Clips whose stored ranges were impossible or whose data was cut.
        int leftOutClips = 0;
    };

    // Writes the whole file at the stream's position. False when any write
    // failed (the stream then holds no usable file).
    static bool encode(Timeline* session, const std::shared_ptr<files::OutputStream>& stream);

    // A new session from the stream; empty when the stream is no session
    // file or a required part is missing or out of bounds (the caller says
    // "Unable to parse"). Clip paths that do not exist are looked for by
    // name under folder's "Audio Files" and "Peak Files".
    static std::shared_ptr<Timeline> decode(const std::shared_ptr<files::InputStream>& stream,
                                            audio::ProcessorFactory* factory, const std::string& folder,
                                            DecodeReport* report = nullptr);

    // The list audioFormat of the reader's current list; the empty format
    // when it holds no channel vector or an impossible one.
    static audio::AudioFormat decodeAudioFormat(files::UbfReader& reader);

    // The path itself when something exists there, else folder/<file name>.
    static std::string validatePath(const std::string& path, const std::string& folder);

    // The last component of a stored session file name; "." and ".." give
    // the empty name.
    static std::string plainFileName(const std::string& name);
};
} // namespace velk::editing
