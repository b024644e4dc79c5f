#pragma once

// Speech models made at test time by make_test_model.py (random weights, or
// a decoder with a fixed answer), and audio for the recogniser.

#include "core/audio/Signals.h"
#include "core/tests/support/ExternalTools.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace velk::speechtest
{
inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Writes a model to path: random weights, or with answer the fixed sequence
// (0.04 s, answer, 1.48 s, end of text); truncate cuts the file. False when
// the generator failed.
inline bool makeModel(const std::string& path, const std::string& answer = {},
                      std::optional<long> truncate = std::nullopt, int seed = 1)
{
    std::string command = "/usr/bin/python3 " + quoted(std::string(VELK_SOURCE_DIR) +
                                                       "/captions/speech/tests/support/make_test_model.py") +
                          " " + quoted(path) + " --seed " + std::to_string(seed);
    if (!answer.empty())
        command += " --answer " + quoted(answer);
    if (truncate)
        command += " --truncate " + std::to_string(*truncate);
    return std::system(command.c_str()) == 0;
}

// The generator needs Python with numpy; a missing one fails under
// VELK_REQUIRE_TOOLS.
#define VELK_NEED_MODEL_GENERATOR() VELK_NEED(::velk::testsupport::havePythonModules("numpy"), "numpy")

// A mono block of a quiet tone.
inline audio::Signal32 tone(int length, double rate = 16000.0, double frequency = 440.0)
{
    audio::Signal32 s(1, length);
    for (int i = 0; i < length; ++i)
        s.getWritePointer(0)[i] = float(0.2 * std::sin(2.0 * M_PI * frequency * i / rate));
    return s;
}
} // namespace velk::speechtest
