#pragma once

// Fixtures made by sox and judged by ffmpeg: running a command line, opening
// a file as a clip, writing a clip with the formats' WAV writer and decoding
// a file to 32-bit float frames.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "waveeditor/tests/support/ClipFileIO.h"
#include "document/SegmentFileSource.h"
#include "document/tests/support/ClipTestSupport.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace velk::soxclips
{
// Runs the line in a shell; true when it exited with 0.
inline bool run(const std::string& line)
{
    return std::system(line.c_str()) == 0;
}

inline std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

inline std::shared_ptr<audio::AudioClip> openClip(const std::string& path, const files::MediaFileFormatManager& formats)
{
    std::string error;
    auto clip = clipfileio::openClip(path, formats, error);
    if (clip == nullptr)
        ADD_FAILURE() << "cannot open " << path << ": " << error;
    return clip;
}

// The whole clip as a WAV file of 32-bit floats.
inline bool writeWav(audio::AudioClip& clip, const std::string& path, const files::MediaFileFormatManager& formats)
{
    return clipfileio::writeFloatWav(clip, path, formats);
}

// The file's frames as ffmpeg decodes them to interleaved 32-bit floats;
// empty with a test failure when ffmpeg refuses it.
inline std::vector<float> decodeF32(const std::string& path, const testsupport::TemporaryFolder& scratch)
{
    const std::string out = scratch.file("decoded.f32");
    if (!run("ffmpeg -v error -y -i " + quoted(path) + " -f f32le " + quoted(out)))
    {
        ADD_FAILURE() << "ffmpeg could not decode " << path;
        return {};
    }
    std::ifstream in(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> frames(bytes.size() / sizeof(float));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(float));
    return frames;
}
} // namespace velk::soxclips
