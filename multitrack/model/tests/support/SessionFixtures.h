#pragma once

// What the session tests share: the stereo render format, clip files made by
// sox and clips placed on a session's tracks from them.

#include "formats/WaveDecoder.h"
#include "multitrack/model/Timeline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace velk::editing::sessiontest
{
// Made on first use: the speaker tables are not there during static set-up.
inline const audio::AudioFormat& stereoFormat()
{
    static const audio::AudioFormat format(2, 48000.0);
    return format;
}

// A 32-bit float WAV at 48 kHz made by sox from its synth arguments (-R:
// repeatable noise).
inline std::string makeSoxFile(const std::string& path, int channels, const std::string& synth)
{
    EXPECT_EQ(std::system(("sox -V1 -R -n -r 48000 -c " + std::to_string(channels) + " -e float -b 32 '" + path + "' "
                           + synth)
                              .c_str()),
              0)
        << synth;
    return path;
}

// What a shell command prints, without its trailing line ends and blanks.
inline std::string commandOutput(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A clip of the whole file at the start on the track, in the file's format.
inline std::shared_ptr<TimelineClip> clipOfFile(int track, int64_t start, const std::string& path)
{
    files::WaveDecoder probe;
    EXPECT_TRUE(probe.openFile(path)) << path;
    return std::make_shared<TimelineClip>(track, start, files::File(path), files::File(path + ".peaks"),
                                          probe.getFormat(), probe.getNumOfSourceSamples(), nullptr);
}

// The same clip inserted into the session without an undo step.
inline std::shared_ptr<TimelineClip> placeClip(Timeline& session, int track, int64_t start, const std::string& path)
{
    auto clip = clipOfFile(track, start, path);
    session.insertClip(clip, false);
    return clip;
}
} // namespace velk::editing::sessiontest
