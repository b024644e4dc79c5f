/*
 * Builds planar float signals, passes them through an encoder or the ffmpeg tools, and brings the
 * result back as planar float so that it can be measured. A round trip can run from makeSignal
 * through writeSignal into an encoder, back through readAll or ffmpegDecode, and on to bestLag,
 * whose result fits the lag argument of snr. Outside programs are started by run when the exit
 * status is the answer and by capture when the printed bytes are. The two stream classes at the
 * end work on bytes in memory, so that missing seek support and a full output can be produced on
 * demand.
 */
#pragma once

// Helpers of the MP3 and MPEG-4 tests: test signals, running the outside
// tools, decoding with ffmpeg as the reference, comparing blocks.

#include "core/tests/support/ExternalTools.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "core/files/File.h"
#include "core/files/FileStream.h"
#include "formats/BaseAudioDecoder.h"
#include "formats/BaseAudioEncoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace velk::platformtest
{
using Bytes = std::vector<uint8_t>;
using Planar = std::vector<std::vector<float>>;

// Owns one fresh directory for the lifetime of the object; the destructor deletes it with
// everything in it.
class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/velk_platform_XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // A copy would hold the same path, and whichever object died first would delete the folder
    // under the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

using velk::testsupport::haveTool;

// Runs a shell command; its exit status.
inline int run(const std::string& command)
{
    // The redirection binds to the last command of the string, so pass a single command if all
    // output is to be silenced.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // A shell ended by a signal has no exit status. -1 lies outside the 0 to 255 of real ones, so
    // it cannot be taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command; what it prints on standard output.
inline std::string capture(const std::string& command)
{
    std::string out;
    // If the pipe cannot be opened the result is empty, just as for a command that prints nothing.
    // The exit status is dropped, so callers judge by the output alone.
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r"))
    {
        char buffer[4096];
        std::size_t got = 0;
        // Counted reads keep zero bytes, which ffmpegDecode needs because it receives raw sample
        // data through here.
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

// Single quotes switch off every shell expansion, spaces included. The path itself must not
// contain a single quote, which would end the quoting early.
inline std::string shellQuoted(const std::string& path)
{
    return "'" + path + "'";
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the content of an existing file, since an output stream opened this way truncates.
inline void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A signal without periodic structure, so that a correlation has one peak:
// a rising chirp and a tone, different per channel, peaks below 0.6.
// `sweep` sets how fast the chirp rises (Hz per second, halved).
inline Planar makeSignal(int channels, long long frames, double rate, double sweep = 900.0)
{
    Planar signal(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (long long i = 0; i < frames; ++i)
        {
            // The chirp's frequency is the derivative of its phase, start + 2 * sweep * t. Channel
            // 0 with the default sweep starts at 150 Hz and reaches 150 + 1800 = 1950 Hz after one
            // second.
            const double t = double(i) / rate;
            const double chirp = std::sin(2.0 * M_PI * ((150.0 + 40.0 * c) * t + sweep * t * t));
            const double tone = std::sin(2.0 * M_PI * (330.0 + 110.0 * c) * t + c);
            signal[std::size_t(c)][std::size_t(i)] = float(0.35 * chirp + 0.2 * tone);
        }
    return signal;
}

// One sine per channel (channel c at frequencies[c]).
inline Planar makeTones(const std::vector<double>& frequencies, long long frames, double rate)
{
    Planar signal(frequencies.size(), std::vector<float>(static_cast<std::size_t>(frames)));
    for (std::size_t c = 0; c < frequencies.size(); ++c)
        for (long long i = 0; i < frames; ++i)
            signal[c][std::size_t(i)] = float(0.4 * std::sin(2.0 * M_PI * frequencies[c] * double(i) / rate));
    return signal;
}

// Copies frames from..from+count-1 without a bounds check: every channel must reach from + count
// frames, which writeSignal ensures by clipping the last block.
inline audio::Signal32 toBlock(const Planar& signal, long long from, int count)
{
    audio::Signal32 block(int(signal.size()), count);
    for (std::size_t c = 0; c < signal.size(); ++c)
        for (int i = 0; i < count; ++i)
            block.getWritePointer(int(c))[i] = signal[c][std::size_t(from + i)];
    return block;
}

// Writes the signal through a started encoder in blocks of varying size.
inline void writeSignal(files::BaseAudioEncoder& encoder, const Planar& signal)
{
    const long long frames = signal.empty() ? 0 : (long long)signal[0].size();
    // The sizes are uneven on purpose of coverage, down to a single frame, so block borders drift
    // against any fixed frame size inside an encoder.
    static const int sizes[] = {1000, 4096, 1, 777, 10000, 333};
    long long at = 0;
    for (int k = 0; at < frames; ++k)
    {
        // The last block is clipped to what is left: 5000 frames go out as 1000 and then 4000
        // instead of 4096.
        const int n = int(std::min<long long>(sizes[k % 6], frames - at));
        encoder.write(toBlock(signal, at, n));
        at += n;
    }
}

// Every frame of an opened decoder, read in blocks of `blockSize`.
inline Planar readAll(files::BaseAudioDecoder& decoder, int blockSize = 4000)
{
    const int channels = decoder.getFormat().getNumOfChannels();
    Planar out(static_cast<std::size_t>(channels));
    audio::Signal32 block(channels, blockSize);
    // The counter bounds the loop, so a decoder that goes on returning full blocks cannot hang the
    // test.
    for (int guard = 0; guard < 1000000; ++guard)
    {
        const int got = decoder.read(block);
        for (int c = 0; c < channels; ++c)
            out[std::size_t(c)].insert(out[std::size_t(c)].end(), block.getReadPointer(c),
                                       block.getReadPointer(c) + got);
        // A short block counts as the end, so a decoder under test must fill each block but the
        // last. A total that is an exact multiple of blockSize takes one more read that returns 0.
        if (got < blockSize)
            break;
    }
    return out;
}

// The file decoded by ffmpeg to 32-bit float, deinterleaved.
inline Planar ffmpegDecode(const std::string& path, int channels)
{
    // The stream is interleaved little-endian float, reinterpreted below without swapping, so the
    // host must be little-endian too. ffmpeg is not told a channel count; `channels` has to match
    // the file.
    const std::string raw = capture("ffmpeg -v error -i " + shellQuoted(path) + " -f f32le -");
    // Integer division drops an incomplete frame at the end: with two channels a frame is 8 bytes,
    // so 8003 bytes give 1000 frames.
    const std::size_t frames = raw.size() / (sizeof(float) * std::size_t(channels));
    Planar out(static_cast<std::size_t>(channels), std::vector<float>(frames));
    const auto* samples = reinterpret_cast<const float*>(raw.data());
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[std::size_t(c)][i] = samples[i * std::size_t(channels) + std::size_t(c)];
    return out;
}

// Writes the signal as a 16-bit WAV file with ffmpeg (input for the tools).
inline bool writeWavWithTool(const std::string& path, const Planar& signal, int rate)
{
    // The raw samples lie beside the target for the time of the conversion and are removed whether
    // or not it succeeds.
    const std::string raw = path + ".f32";
    {
        // The inner scope closes and flushes the stream before ffmpeg opens the file; without it
        // the tail could still sit in the buffer. At least one channel is required, as signal[0]
        // sets the frame count.
        std::ofstream out(raw, std::ios::binary);
        for (std::size_t i = 0; i < signal[0].size(); ++i)
            for (const auto& row : signal)
                out.write(reinterpret_cast<const char*>(&row[i]), sizeof(float));
    }
    const bool ok = run("ffmpeg -v error -y -f f32le -ar " + std::to_string(rate) + " -ac "
                        + std::to_string(signal.size()) + " -i " + shellQuoted(raw) + " -c:a pcm_s16le " + shellQuoted(path))
                    == 0;
    std::remove(raw.c_str());
    return ok;
}

// One value of the first audio stream as ffprobe reports it.
inline std::string probeStream(const std::string& path, const std::string& entry)
{
    // The output options leave out section wrappers and key names, so after trimming the line end
    // only the bare value remains.
    std::string out = capture("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry
                              + " -of default=nw=1:nk=1 " + shellQuoted(path));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A container tag as ffprobe reports it.
inline std::string probeTag(const std::string& path, const std::string& tag)
{
    std::string out = capture("ffprobe -v error -show_entries format_tags=" + tag + " -of default=nw=1:nk=1 "
                              + shellQuoted(path));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Signal-to-error ratio of `test` against `reference` over their common
// frames, in dB, after shifting `test` by `lag` frames.
inline double snr(const std::vector<float>& reference, const std::vector<float>& test, long long lag = 0)
{
    double signal = 0.0, error = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        // A positive lag means `test` runs late: frame i of the reference is held against frame i
        // + lag. Frames without a partner count in neither sum.
        const long long j = (long long)i + lag;
        if (j < 0 || j >= (long long)test.size())
            continue;
        signal += double(reference[i]) * reference[i];
        const double d = double(reference[i]) - test[std::size_t(j)];
        error += d * d;
    }
    // An error of exactly zero would divide by zero, so it is reported as 200 dB; a lag that
    // leaves no common frames ends here too. A steady 1.0 against 0.9 gives a ratio of 100, which
    // is 20 dB.
    return error > 0.0 ? 10.0 * std::log10(signal / error) : 200.0;
}

// The lag (within +-range) at which `test` best matches `reference`.
inline long long bestLag(const std::vector<float>& reference, const std::vector<float>& test, int range)
{
    long long best = 0;
    double bestValue = -1e300;
    for (int lag = -range; lag <= range; ++lag)
    {
        // A plain correlation sum over every third reference frame, which cuts the work to a third
        // while lags are still tried one frame at a time.
        double sum = 0.0;
        for (std::size_t i = 0; i < reference.size(); i += 3)
        {
            const long long j = (long long)i + lag;
            if (j >= 0 && j < (long long)test.size())
                sum += double(reference[i]) * test[std::size_t(j)];
        }
        // The strict comparison keeps the first of equal sums, so silence yields -range and not 0.
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

// Looks at `count` frames at most and stops at the end of the shorter vector; with nothing to
// compare the result is 0.
inline float maxDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t count)
{
    float worst = 0.0f;
    for (std::size_t i = 0; i < count && i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// An input stream that cannot seek, over bytes.
class ForwardOnlyInput : public files::InputStream
{
public:
    explicit ForwardOnlyInput(Bytes bytes) : m_bytes(std::move(bytes)) {}
    int read(void* buffer, int count) override
    {
        // A negative count is treated as 0, and at the end of the data the remainder is 0, so
        // further reads return 0.
        const int n = int(std::min<std::size_t>(std::size_t(std::max(count, 0)), m_bytes.size() - m_position));
        std::copy_n(m_bytes.data() + m_position, n, static_cast<uint8_t*>(buffer));
        m_position += std::size_t(n);
        return n;
    }
    bool setPosition(long long) override { return false; }
    long long getPosition() const override { return (long long)m_position; }
    // The size is withheld, so a reader has to find the end by reading on until nothing comes.
    long long getLength() const override { return -1; }
    bool canSeek() const override { return false; }
    bool close() override { return true; }

private:
    Bytes m_bytes;
    std::size_t m_position = 0;
};

// An output stream that collects bytes, optionally without seeking, and
// fails every write after `limit` bytes.
class CollectingOutput : public files::OutputStream
{
public:
    explicit CollectingOutput(bool seekable = true, std::size_t limit = SIZE_MAX) : m_seekable(seekable), m_limit(limit) {}
    int write(const void* data, int count) override
    {
        if (count <= 0)
            return 0;
        // The limit applies to the position, not to the sum of bytes written. With a limit of 10
        // and position 8, a write of 4 stores 2 and the next one 0, yet after seeking back to 0
        // writes succeed again.
        const std::size_t room = m_position < m_limit ? m_limit - m_position : 0;
        const std::size_t n = std::min<std::size_t>(std::size_t(count), room);
        // Grows only when needed: rewriting an earlier part, such as a header, keeps what follows,
        // and a gap left by seeking past the end is filled with zeros.
        if (bytes.size() < m_position + n)
            bytes.resize(m_position + n);
        std::copy_n(static_cast<const uint8_t*>(data), n, bytes.data() + m_position);
        m_position += n;
        return int(n);
    }
    bool setPosition(long long position) override
    {
        // A refused seek leaves the position where it was.
        if (!m_seekable || position < 0)
            return false;
        m_position = std::size_t(position);
        return true;
    }
    long long getPosition() const override { return (long long)m_position; }
    bool canSeek() const override { return m_seekable; }
    bool close() override { return true; }

    Bytes bytes;

private:
    bool m_seekable;
    std::size_t m_limit;
    std::size_t m_position = 0;
};
} // namespace velk::platformtest
