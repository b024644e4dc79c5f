/*
 * Moves test signals between Signal32, rows (one float vector per channel) and raw float files,
 * and measures what comes back. Block helpers cut a signal up, feed the pieces in order to a
 * callable and join its outputs, so that results of different splits can be compared. The outside
 * programs get their data through files in a TempFolder, which must live until the results are
 * read, and all start through run(). When a program fails, its helper records a non-fatal test
 * failure and returns a fallback, so the calling test continues and has to cope with empty rows or
 * a false ok.
 */
#pragma once

// Test helpers of the dynamics algorithms: temporary folders, raw float
// files and running outside judges (python3 with numpy/scipy, sox).

#include "core/audio/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dyntest
{
// An absolute path, because access() in runPython tests this very file and does not search PATH.
// The other programs are looked up by the shell.
inline constexpr const char* kPython = "/usr/bin/python3";

// A unique folder removed with its contents at scope end.
class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp creates the folder and overwrites the six X characters in place, hence a mutable
        // string that is copied to path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-dyn-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempFolder()
    {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // A copy would name the same folder, and whichever object died first would delete it under the
    // other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return (path / name).string(); }

    std::filesystem::path path;
};

inline void writeFloats(const std::string& file, const std::vector<float>& values)
{
    std::ofstream out(file, std::ios::binary);
    // Four bytes per value in the machine's own byte order, with no header; a reader must be told
    // format, rate and channel count.
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

inline std::vector<float> readFloats(const std::string& file)
{
    // Opening at the end makes tellg() the file size, so the file must exist. Leftover bytes are
    // dropped: 10 bytes give 2 floats.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const auto size = static_cast<size_t>(in.tellg());
    std::vector<float> values(size / 4);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    return values;
}

// Runs a shell command; its standard output, exit status in status.
inline std::string run(const std::string& command, int& status)
{
    std::string result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        status = -1;
        return result;
    }
    char buffer[4096];
    size_t got = 0;
    // Reads until the command closes its output, so the command cannot stall on a full pipe before
    // pclose waits for it. Appending by count keeps zero bytes.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.append(buffer, got);
    const int raw = pclose(pipe);
    // A command ended by a signal has no exit status and gets -1, like a pipe that could not be
    // opened. Callers need only test for nonzero.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// Runs a python script (written to the folder) with numpy and scipy; fails
// the test when python3 or the modules are missing or the script fails.
inline std::string runPython(const TempFolder& folder, const std::string& script, bool& ok)
{
    // Stays false on every early return; only a script that exits with 0 sets it.
    ok = false;
    if (access(kPython, X_OK) != 0)
    {
        ADD_FAILURE() << "python3 (" << kPython << ") is not installed";
        return {};
    }
    const std::string file = folder.file("judge.py");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before python opens it. A second call with the same folder overwrites it.
    std::ofstream(file) << "import numpy as np\nimport scipy.signal as ss\n" << script;
    int status = 0;
    // Standard error is merged in so that a failure message can show the traceback. Warnings of a
    // successful script therefore land in the returned text too.
    std::string out = run(std::string(kPython) + " " + file + " 2>&1", status);
    if (status != 0)
    {
        ADD_FAILURE() << "python3 with numpy/scipy failed: " << out;
        return out;
    }
    ok = true;
    return out;
}

// Picks the numbers out of mixed text by skipping one character wherever strtod finds none: "gain
// 12.5, x3" gives 12.5 and 3. strtod also accepts nan and inf, so a word like "info" yields an
// infinity.
inline std::vector<double> parseNumbers(const std::string& text)
{
    std::vector<double> v;
    const char* p = text.c_str();
    char* end = nullptr;
    while (*p)
    {
        const double x = std::strtod(p, &end);
        if (end == p)
        {
            ++p;
            continue;
        }
        v.push_back(x);
        p = end;
    }
    return v;
}

inline std::vector<float> row(const velk::audio::Signal32& s, int c = 0)
{
    return std::vector<float>(s.getReadPointer(c), s.getReadPointer(c) + s.getNumOfSamples());
}

inline velk::audio::Signal32 fromRows(const std::vector<std::vector<float>>& rows)
{
    // Needs at least one row. The first sets the length, and no other may be longer, since each
    // row is copied whole.
    velk::audio::Signal32 s(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
    for (size_t c = 0; c < rows.size(); ++c)
        std::copy(rows[c].begin(), rows[c].end(), s.getWritePointer(static_cast<int>(c)));
    return s;
}

// Splits n samples into random block sizes from 1 to maxBlock.
inline std::vector<int> randomSplit(int n, int maxBlock, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> size(1, maxBlock);
    std::vector<int> blocks;
    for (int done = 0; done < n;)
    {
        // The last block is cut to fit, so the sizes add up to n: with n = 10 and draws of 3, 4
        // and 4 the result is 3, 4, 3.
        const int b = std::min(size(rng), n - done);
        blocks.push_back(b);
        done += b;
    }
    return blocks;
}

// Samples [start, start + n) of every channel.
inline velk::audio::Signal32 slice(const velk::audio::Signal32& s, int start, int n)
{
    // The range is not checked: start + n must stay within the signal, as runInBlocks ensures by
    // clamping its last block.
    velk::audio::Signal32 out(s.getNumOfChannels(), n);
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        std::copy_n(s.getReadPointer(c) + start, n, out.getWritePointer(c));
    return out;
}

// Rows appended one block after another.
class Collector
{
public:
    void add(const velk::audio::Signal32& s)
    {
        // Rows are added but never removed. A block with fewer channels extends only the first
        // rows, which leaves the others shorter.
        if (rows.size() < static_cast<size_t>(s.getNumOfChannels()))
            rows.resize(static_cast<size_t>(s.getNumOfChannels()));
        for (int c = 0; c < s.getNumOfChannels(); ++c)
            rows[static_cast<size_t>(c)].insert(rows[static_cast<size_t>(c)].end(), s.getReadPointer(c),
                                                s.getReadPointer(c) + s.getNumOfSamples());
    }
    std::vector<std::vector<float>> rows;
};

// The output of process for in, fed in blocks of the given lengths (cycled).
template <typename Process>
std::vector<std::vector<float>> runInBlocks(Process&& process, const velk::audio::Signal32& in,
                                            const std::vector<int>& lengths)
{
    Collector out;
    size_t k = 0;
    for (int at = 0; at < in.getNumOfSamples();)
    {
        // With lengths 64 and 100, 200 samples are fed as 64, 100 and 36. The list must not be
        // empty and needs a positive length, or `at` would never reach the end.
        const int b = std::min(lengths[k++ % lengths.size()], in.getNumOfSamples() - at);
        out.add(process(slice(in, at, b)));
        at += b;
    }
    return out.rows;
}

// The largest magnitude in rows, and the largest difference of two row sets
// of one shape.
inline float peakOf(const std::vector<std::vector<float>>& rows)
{
    // No samples give 0. A NaN leaves the peak as it is, because std::max keeps its first argument
    // when the comparison is false, so finiteness needs its own check.
    float peak = 0.0f;
    for (const auto& r : rows)
        for (float v : r)
            peak = std::max(peak, std::fabs(v));
    return peak;
}
inline float largestDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    float worst = 0.0f;
    for (size_t c = 0; c < a.size() && c < b.size(); ++c)
    {
        // A difference in shape fails the test without stopping it; the value returned then covers
        // only the part both sets share.
        EXPECT_EQ(a[c].size(), b[c].size()) << "row " << c;
        for (size_t i = 0; i < a[c].size() && i < b[c].size(); ++i)
            worst = std::max(worst, std::fabs(a[c][i] - b[c][i]));
    }
    EXPECT_EQ(a.size(), b.size());
    return worst;
}

// Repeats each length its count of times.
inline std::vector<int> blockRuns(const std::vector<std::pair<int, int>>& runs)
{
    // Runs of {64, 3} and {100, 1} become 64, 64, 64, 100, a list that runInBlocks can take as its
    // lengths.
    std::vector<int> out;
    for (const auto& [length, count] : runs)
        out.insert(out.end(), static_cast<size_t>(count), length);
    return out;
}

// A writer that keeps every block it is given.
class CollectingWriter : public velk::audio::BaseAudioWriter
{
public:
    void write(const velk::audio::Signal32& s) override { rows.add(s); }
    Collector rows;
};

inline std::vector<float> interleave(const std::vector<std::vector<float>>& rows)
{
    std::vector<float> out;
    out.reserve(rows.size() * rows[0].size());
    // Frame by frame: two rows give a0 b0 a1 b1. The first row sets the frame count, so there must
    // be one and the others must be at least as long.
    for (size_t i = 0; i < rows[0].size(); ++i)
        for (const auto& r : rows)
            out.push_back(r[i]);
    return out;
}

inline std::vector<std::vector<float>> deinterleave(const std::vector<float>& values, int channels)
{
    std::vector<std::vector<float>> rows(static_cast<size_t>(channels));
    // Only whole frames are taken: 7 values in 2 channels give 3 frames and the last value is
    // dropped.
    for (size_t i = 0; i + static_cast<size_t>(channels) <= values.size(); i += static_cast<size_t>(channels))
        for (int c = 0; c < channels; ++c)
            rows[static_cast<size_t>(c)].push_back(values[i + static_cast<size_t>(c)]);
    return rows;
}

// Runs rows (48 kHz float) through an ffmpeg audio filter; fails the test
// when ffmpeg is missing or refuses.
inline std::vector<std::vector<float>> ffmpegFilter(const TempFolder& folder,
                                                    const std::vector<std::vector<float>>& rows,
                                                    const std::string& filter)
{
    const int channels = static_cast<int>(rows.size());
    writeFloats(folder.file("ffmpeg-in.f32"), interleave(rows));
    int status = 0;
    // Raw input has no header, so format, rate and channels are stated before -i. -y lets a later
    // call replace the output in the same folder. The filter text enters the shell line unquoted,
    // so characters special to the shell need quoting by the caller.
    const std::string text = run("ffmpeg -nostdin -hide_banner -y -f f32le -ar 48000 -ac " + std::to_string(channels) +
                                     " -i " + folder.file("ffmpeg-in.f32") + " -af " + filter + " -f f32le " +
                                     folder.file("ffmpeg-out.f32") + " 2>&1",
                                 status);
    if (status != 0)
    {
        ADD_FAILURE() << "ffmpeg (" << filter << ") failed: " << text.substr(0, 300);
        return std::vector<std::vector<float>>(rows.size());
    }
    return deinterleave(readFloats(folder.file("ffmpeg-out.f32")), channels);
}
// Runs rows (48 kHz float) through an LV2 plug-in with lv2apply, controls
// given as "-c symbol value ..."; fails the test when sox, lv2apply or the
// plug-in is missing or refuses.
inline std::vector<std::vector<float>> lv2Apply(const TempFolder& folder, const std::vector<std::vector<float>>& rows,
                                                const std::string& controls, const std::string& uri)
{
    const std::string channels = std::to_string(rows.size());
    // Describes the headerless side of both sox calls: sox applies these options to the file name
    // that follows, the input in the first call and the output in the last.
    const std::string raw = " -t raw -r 48000 -e floating-point -b 32 -c " + channels + " ";
    writeFloats(folder.file("lv2-in.f32"), interleave(rows));
    int status = 0;
    std::string text = run("sox" + raw + folder.file("lv2-in.f32") + " " + folder.file("lv2-in.wav") + " 2>&1", status);
    if (status != 0)
    {
        ADD_FAILURE() << "sox failed: " << text.substr(0, 300);
        return std::vector<std::vector<float>>(rows.size());
    }
    // lv2apply works on sound files with a header, hence the detour from raw to WAV and back.
    text = run("lv2apply -i " + folder.file("lv2-in.wav") + " -o " + folder.file("lv2-out.wav") + " " + controls + " " +
                   uri + " 2>&1",
               status);
    if (status != 0)
    {
        ADD_FAILURE() << "lv2apply with " << uri << " failed: " << text.substr(0, 300);
        return std::vector<std::vector<float>>(rows.size());
    }
    // The stated channel count makes sox write as many channels as went in, even if the plug-in
    // returned a different number, so deinterleave below splits the frames correctly.
    text = run("sox " + folder.file("lv2-out.wav") + raw + folder.file("lv2-out.f32") + " 2>&1", status);
    if (status != 0)
    {
        ADD_FAILURE() << "sox failed: " << text.substr(0, 300);
        return std::vector<std::vector<float>>(rows.size());
    }
    return deinterleave(readFloats(folder.file("lv2-out.f32")), static_cast<int>(rows.size()));
}
} // namespace dyntest

