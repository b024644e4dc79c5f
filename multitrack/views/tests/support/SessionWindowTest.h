#pragma once

// What the session tab's window tests share: a private X display with the
// tools that drive it, the ten-second tone they place, the session view
// gallery started under a title of its own, and the report lines it prints
// once everything sent so far was handled.

#include "GuiTestSupport.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velk::sessionviewtest
{
// The fields most reports carry; a test's own report adds what it reads.
struct SessionReport
{
    int tracks = 0;
    std::string undo;
    int undos = 0;
    bool modified = false;
    int tasks = 0;
};

class SessionWindowTest : public ::testing::Test
{
protected:
    // kind names the titles ("velk-<kind>-...") and the screenshots
    // ("<kind>-<name>.png"); programs are what the test needs besides sox,
    // xdotool and import.
    explicit SessionWindowTest(std::string kind, std::vector<const char*> programs = {})
        : kind(std::move(kind)), programs(std::move(programs))
    {
    }

    // The display and the tone.
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        ASSERT_NO_FATAL_FAILURE(startDisplay());
        ASSERT_NO_FATAL_FAILURE(makeTone());
    }

    // The private display, xdotool, import and the further programs.
    void startDisplay()
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        std::vector<const char*> tools{"xdotool", "/usr/bin/import"};
        tools.insert(tools.end(), programs.begin(), programs.end());
        for (const char* tool : tools)
            ASSERT_NE(uitest::findProgram(tool), "") << tool << " is not installed";
    }

    // Ten seconds of a stereo sine at half scale, made by sox.
    void makeTone()
    {
        tone = folder.file("Tone.wav");
        ASSERT_EQ(std::system(("sox -V1 -n -r 48000 -c 2 -b 16 '" + tone + "' synth 10 sine 440 vol 0.5").c_str()), 0);
    }

    void TearDown() override
    {
        if (child != nullptr)
            child->stop();
    }

    // Starts the gallery with the arguments, then the extra ones, after its
    // title; false, with the gallery's output as a failure, when its window
    // never showed.
    bool launch(const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::string>& extra = {})
    {
        title = "velk-" + kind + "-" + (name.empty() ? std::string() : name + "-") + std::to_string(::getpid());
        std::vector<std::string> command{std::string(VELK_GALLERY_DIR) + "/velk-sessionviewgallery", "--title", title};
        command.insert(command.end(), args.begin(), args.end());
        command.insert(command.end(), extra.begin(), extra.end());
        child = std::make_unique<uitest::Child>(command);
        window = uitest::waitForReadyWindow(*child, title);
        if (window.empty())
            ADD_FAILURE() << name << ": " << child->output();
        return !window.empty();
    }

    using LineReader = std::function<void(const std::string& first, std::istringstream& words, const std::string& line)>;

    // Waits until the gallery handled everything sent so far, then hands each
    // line it printed since, split after its first word.
    void readReport(const LineReader& each, const std::string& when = {})
    {
        const size_t before = child->lines().size();
        if (when.empty())
            EXPECT_TRUE(uitest::waitForInputMarker(*child, window)) << child->output();
        else
            EXPECT_TRUE(uitest::waitForInputMarker(*child, window)) << when << "\n" << child->output();
        const auto all = child->lines();
        for (size_t i = before; i < all.size(); ++i)
        {
            std::istringstream words(all[i]);
            std::string first;
            words >> first;
            each(first, words, all[i]);
        }
    }

    // The same, reading the shared fields into shared and handing on the
    // other lines.
    void readReport(SessionReport& shared, const LineReader& each, const std::string& when = {})
    {
        readReport(
            [&](const std::string& first, std::istringstream& words, const std::string& line) {
                if (!readShared(first, words, shared))
                    each(first, words, line);
            },
            when);
    }

    // Reads a line of the shared fields into r; false for any other line.
    static bool readShared(const std::string& first, std::istringstream& words, SessionReport& r)
    {
        if (first == "tracks")
            words >> r.tracks;
        else if (first == "undo")
            r.undo = rest(words);
        else if (first == "undos")
            words >> r.undos;
        else if (first == "modified")
            r.modified = flag(words);
        else if (first == "tasks")
            words >> r.tasks;
        else
            return false;
        return true;
    }

    // A 0 or 1 word.
    static bool flag(std::istream& words)
    {
        int on = 0;
        words >> on;
        return on == 1;
    }

    // The rest of the line after the blanks.
    static std::string rest(std::istream& words)
    {
        std::string text;
        std::getline(words >> std::ws, text);
        return text;
    }

    // Where a screenshot of this test is kept, beside the gallery.
    std::string shotPath(const std::string& name) const
    {
        return std::string(VELK_GALLERY_DIR) + "/" + kind + "-" + name + ".png";
    }

    void saveShot(const juce::Image& shot, const std::string& name)
    {
        juce::FileOutputStream out(juce::File(shotPath(name)));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }

    // The window's (or another window's) screenshot, kept beside the gallery.
    juce::Image shoot(const std::string& name, const std::string& of = {})
    {
        auto shot = uitest::screenshot(of.empty() ? window : of);
        if (shot.isValid())
            saveShot(shot, name);
        return shot;
    }

    // The component bounds the gallery wrote to <name>.json with --bounds.
    std::map<std::string, std::vector<int>> bounds(const std::string& name)
    {
        std::map<std::string, std::vector<int>> result;
        const auto json = juce::JSON::parse(juce::File(folder.file(name + ".json")).loadFileAsString());
        if (auto* object = json.getDynamicObject())
            for (const auto& entry : object->getProperties())
                if (auto* array = entry.value.getArray())
                    for (const auto& v : *array)
                        result[entry.name.toString().toStdString()].push_back(int(v));
        return result;
    }

    const std::string kind;
    const std::vector<const char*> programs;
    testsupport::TemporaryFolder folder;
    std::string tone, title, window;
    std::unique_ptr<uitest::Child> child;
};
} // namespace velk::sessionviewtest
