#pragma once

// The plug-in's tests: the editor's end of the pipe played by editor_end.py
// (beside the editor's transfer_client.py), a pipe in a private folder of the
// test, and a host that records what the processor asks of it.

#include "PlugIns/Transfer/AudioSuite/AudioSuite.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/ScopedGuards.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk::transfertest
{
namespace fs = std::filesystem;

inline std::string editorEndScript()
{
    return VELK_SOURCE_DIR "/Applications/Tessiva/tests/support/editor_end.py";
}

// The editor's end: serves the FIFOs of the pipe and logs what it gets.
class EditorEnd
{
public:
    EditorEnd(const std::string& pipe, const fs::path& log, const std::vector<std::string>& options = {})
        : logFile(log)
    {
        std::vector<std::string> args{"/usr/bin/python3", editorEndScript(), pipe, log.string()};
        args.insert(args.end(), options.begin(), options.end());
        child = std::make_unique<uitest::Child>(args);
    }
    // Ready once its FIFOs are there and it reads "_in".
    bool waitReady(int timeoutMs = 15000) { return !waitForLine("ready", timeoutMs).empty(); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::ifstream in(logFile);
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
    // The first logged line that starts with the prefix, waiting for it.
    std::string waitForLine(const std::string& prefix, int timeoutMs = 15000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do
        {
            for (const auto& line : lines())
                if (line.rfind(prefix, 0) == 0)
                    return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < until);
        return {};
    }
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& line : lines())
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    uitest::Child& process() { return *child; }
    // The script's process id, found by its log file's name.
    int pid() const
    {
        std::string out;
        uitest::run({"pgrep", "-f", logFile.string()}, &out);
        return out.empty() ? -1 : std::stoi(out);
    }

private:
    fs::path logFile;
    std::unique_ptr<uitest::Child> child;
};

// The host's controller and delegate: notices and requests are recorded.
class RecordingHost : public audiosuite::Controller, public audiosuite::HostProcessorDelegate
{
public:
    audiosuite::Result GetSampleRate(float* value) const override
    {
        *value = rate;
        return rateResult;
    }
    audiosuite::Result SendNotification(uint32_t type) override
    {
        std::lock_guard<std::mutex> lock(m);
        notices.push_back(type);
        return audiosuite::success;
    }
    audiosuite::Result ForceAnalyze() override
    {
        ++analyses;
        return audiosuite::success;
    }
    audiosuite::Result ForceProcess() override
    {
        ++renders;
        return audiosuite::success;
    }
    std::vector<uint32_t> getNotices()
    {
        std::lock_guard<std::mutex> lock(m);
        return notices;
    }

    float rate = 48000.0f;
    audiosuite::Result rateResult = audiosuite::success;
    std::atomic<int> analyses{0}, renders{0};
    audiosuite::HostInterface interface{this, this};

private:
    std::mutex m;
    std::vector<uint32_t> notices;
};

// A private runtime folder, the pipe's path in it, and the editor's
// executable pointed at a program that does nothing.
class PipeFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::havePythonModules("numpy")) << "/usr/bin/python3";
        folder = temp.path() / "velk-digital";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        pipe = (folder / "velk-digital-tessiva-transfer").string();
        editorSetting = std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_TRANSFER_EDITOR", "/bin/true");
    }

    // A new editor end; each logs into a file of its own.
    std::unique_ptr<EditorEnd> serve(const std::vector<std::string>& options = {})
    {
        log = temp.path() / ("editor" + std::to_string(++ends) + ".log");
        auto end = std::make_unique<EditorEnd>(pipe, log, options);
        EXPECT_TRUE(end->waitReady()) << "editor_end.py did not start";
        return end;
    }

    uitest::TempFolder temp;
    fs::path folder, log;
    std::string pipe;
    int ends = 0;
    std::unique_ptr<testsupport::ScopedEnvironmentVariable> editorSetting;
};

template <typename Condition>
bool waitFor(Condition condition, int milliseconds = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition() && std::chrono::steady_clock::now() < until)
        uitest::pump(10);
    return condition();
}

inline std::vector<uint8_t> fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
} // namespace velk::transfertest
