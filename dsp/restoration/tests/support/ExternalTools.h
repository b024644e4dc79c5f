#pragma once

// Running outside judges (python3 with numpy/scipy, sox, ffmpeg, espeak-ng)
// on raw 32-bit float files in a temporary folder of the test's own.
// A missing tool fails the calling test with the tool's name.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velk::testing
{
inline constexpr const char* python = "/usr/bin/python3";

// A fresh folder, removed with everything in it on destruction.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-restoration-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline void writeFloats(const std::string& path, const std::vector<float>& values)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

inline std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<float> values;
    if (!in)
        return values;
    const auto bytes = size_t(in.tellg());
    values.resize(bytes / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    return values;
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// True when the program can be run; otherwise records a failure naming it.
inline bool requireTool(const std::string& program)
{
    const std::string probe = "command -v '" + program + "' > /dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
    {
        ADD_FAILURE() << "required outside tool is missing: " << program;
        return false;
    }
    return true;
}

// Runs a shell command built only from the test's own paths; true on exit 0.
// Output goes to `log` (stdout and stderr together).
inline bool runCommand(const std::string& command, std::string* log = nullptr)
{
    const std::string full = command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::string text;
    char buffer[4096];
    while (size_t got = std::fread(buffer, 1, sizeof(buffer), pipe))
        text.append(buffer, got);
    const int status = ::pclose(pipe);
    if (log != nullptr)
        *log = text;
    if (status != 0)
        ADD_FAILURE() << "command failed: " << command << "\n" << text;
    return status == 0;
}

// Runs a Python script (written to the folder) with numpy/scipy; the script's
// printed output comes back in `log`.
inline bool runPython(const ScratchFolder& folder, const std::string& script, const std::string& arguments,
                      std::string* log = nullptr)
{
    if (!requireTool(python))
        return false;
    const std::string path = folder.file("judge.py");
    writeText(path, script);
    return runCommand(std::string(python) + " '" + path + "' " + arguments, log);
}

// Space-separated numbers printed by a judge.
inline std::vector<double> parseNumbers(const std::string& text)
{
    std::vector<double> values;
    std::istringstream in(text);
    double v;
    while (in >> v)
        values.push_back(v);
    return values;
}

// The folder of the judges' shared Python models (noise_model.py ...).
inline std::string modelFolder()
{
    return std::string(VELK_SOURCE_DIR) + "/dsp/restoration/tests/support";
}

// The RNNoise peer (tools/rnnoise-peer, installed by scripts/setup.sh):
// interleaved 48 kHz floats in, the same length out, time aligned. It fails
// the test when Node or the peer's module is missing.
inline bool runRnnoise(const std::string& input, const std::string& output, int channels)
{
    if (!requireTool("node"))
        return false;
    return runCommand("node '" + std::string(VELK_SOURCE_DIR) + "/tools/rnnoise-peer/denoise.mjs' " +
                      std::to_string(channels) + " '" + input + "' '" + output + "'");
}

// Raw float arguments for sox: rate and channel count.
inline std::string soxRaw(double rate, int channels)
{
    std::ostringstream s;
    s << "-t raw -e floating-point -b 32 -r " << rate << " -c " << channels;
    return s.str();
}
} // namespace velk::testing
