#pragma once

// Fixtures of the renderer tests: clips opened from files made with sox,
// numpy scripts run as judges, and bitmap reading.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "core/graphics/BitmapData.h"
#include "document/AudioClip.h"
#include "document/SegmentFileSource.h"
#include "formats/MediaFileFormatManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velk::vistest
{
using audio::AudioClip;

// Runs a shell command; true on exit status 0.
inline bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The clip of a file: its segments over the file, with the file's peak
// envelope.
inline std::shared_ptr<AudioClip> openClip(const std::string& path)
{
    static files::MediaFileFormatManager formats;
    static bool registered = false;
    if (!registered)
    {
        formats.registerDefaultFileFormats();
        registered = true;
    }
    std::string error;
    auto source = audio::AudioFileSource::open(files::File(path), formats, error);
    if (source == nullptr)
        return nullptr;
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(source->getAudioFormat());
    const auto segments = source->getSegments();
    for (int c = 0; c < static_cast<int>(segments.size()); ++c)
        clip->insertSegment(clip->getSingleChannelSelection(c), 0, segments[static_cast<size_t>(c)], false);
    return clip;
}

// A sox-made 32-bit float WAV: "sox -D -n -r <rate> -c <channels> <file> <effects>".
inline std::shared_ptr<AudioClip> soxClip(const testsupport::TemporaryFolder& folder, const std::string& name,
                                          int rate, int channels, const std::string& effects,
                                          const std::string& options = "")
{
    const std::string path = folder.file(name);
    const std::string command = "sox -D " + options + " -n -r " + std::to_string(rate) + " -c " +
                                std::to_string(channels) + " -e floating-point -b 32 " + path + " " + effects +
                                " 2>/dev/null";
    if (!run(command))
    {
        ADD_FAILURE() << command;
        return nullptr;
    }
    return openClip(path);
}

// Runs a Python 3 script with the arguments; its standard output as numbers.
inline std::vector<double> python(const testsupport::TemporaryFolder& folder, const std::string& script,
                                  const std::string& arguments = "")
{
    const std::string scriptPath = folder.file("judge.py");
    const std::string outPath = folder.file("judge.out");
    {
        std::ofstream out(scriptPath);
        out << script;
    }
    std::vector<double> values;
    if (!run("/usr/bin/python3 " + scriptPath + " " + arguments + " > " + outPath))
    {
        ADD_FAILURE() << "python judge failed";
        return values;
    }
    std::ifstream in(outPath);
    double v = 0.0;
    while (in >> v)
        values.push_back(v);
    return values;
}

// The spectrogram's frequency scales written out here, apart from the
// product's mappings: the position of a frequency on each, and the lowest
// frequency of the default view (the view runs up to the Nyquist frequency;
// Bark 0 lies at 1038.8 / 26.28 Hz, and the scale is 0 below).
struct ScaleFormula
{
    int scale; // the FrequencyScale value
    const char* name;
    double (*position)(double hertz);
    double lowest;

    // Where f lies in the band [low, high] Hz, from 0 at low to 1 at high.
    double fraction(double f, double low, double high) const
    {
        return (position(f) - position(low)) / (position(high) - position(low));
    }
};

inline const std::vector<ScaleFormula>& scaleFormulas()
{
    static const std::vector<ScaleFormula> all = {
        {0, "Mel", [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); }, 0.0},
        {1, "logarithmic", [](double f) { return std::log10(f); }, 19.99999},
        {2, "linear", [](double f) { return f; }, 0.0},
        {3, "Bark", [](double f) { return std::max(0.0, 26.81 * f / (1960.0 + f) - 0.53); }, 1038.8 / 26.28},
    };
    return all;
}

// Pixel (x, y) of a 32-bit bitmap as 0xAARRGGBB; y from the top.
inline uint32_t pixel(graphics::BitmapImage& bitmap, int x, int y)
{
    const auto* words = reinterpret_cast<const uint32_t*>(bitmap.createBitmapDataPointer());
    return words[static_cast<size_t>(y) * static_cast<size_t>(bitmap.getWidth()) + static_cast<size_t>(x)];
}

// Coverage 0..255 of an Alpha8 bitmap at (x, y); y from the top.
inline int coverage(graphics::BitmapImage& bitmap, int x, int y)
{
    return bitmap.createBitmapDataPointer()[static_cast<size_t>(y) * static_cast<size_t>(bitmap.getWidth()) +
                                            static_cast<size_t>(x)];
}
} // namespace velk::vistest
