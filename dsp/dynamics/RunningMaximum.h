#pragma once

// Streaming sliding-window maximum per channel without data-dependent
// branches: the input is cut into segments of the window length; a window
// is the suffix maximum of the previous segment joined with the running
// maximum of the current one. Gives the same values as
// SlidingFilter<float> in Maximum mode for any block split and window
// change (a grown window reaches back only as far as the old one did), and
// costs about two comparisons per sample, four samples at a time.

#include <vector>

namespace velk::audio
{
class RunningMaximum
{
public:
    // Channel count, keeping the state of remaining channels.
    void setNumChannels(int channels);
    // Room for a window of this length on every channel (processing then
    // never allocates unless the window outgrows it).
    void reserve(int channels, int window);
    // Forgets every past sample (the rings keep their memory).
    void clear();
    // Channel c of a block: per sample the maximum of the last W inputs.
    void processRow(int channel, const float* in, float* out, int n);
    // Every row of the first channels in place (the same values as
    // processRow per channel).
    void processRows(float* const* rows, int channels, int n);
    void advance(int) noexcept {}

    int numChannels = 0;
    int windowLength = 1; // W; values below 1 act as 1

private:
    struct Channel
    {
        std::vector<float> history; // every recent input, a power-of-two ring
        std::vector<float> suffix;  // suffix maxima of the previous segment
        unsigned mask = 0;
        unsigned write = 0;     // ring index of the next input
        int window = 0;         // the window the segments are laid out for
        int phase = 0;          // index in the current segment
        float prefix = 0.0f;    // maximum of the current segment so far
        int filled = 0;         // inputs seen since the last clear, up to the window
    };

    static void prepare(Channel& ch, int window);
    static void relayout(Channel& ch, int window);
    static void run(Channel& ch, const float* in, float* out, int n);
    static void forget(Channel& ch);
    std::vector<Channel> channels;
};
} // namespace velk::audio
