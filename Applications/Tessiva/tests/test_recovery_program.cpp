// The built editor killed with SIGKILL after an edit, then started again: it
// asks "Crash Recovery" before its main window; Escape keeps every file and
// the question comes back; "Recover" gives a modified tab named after the
// file whose saved samples equal sox's cut; "Delete" removes the record and
// the files it names and a session copy nobody holds, while a session copy
// and a temporary file that another holder has open stay.

#include "Applications/Tessiva/tests/support/EditorProgramFixture.h"
#include "core/tests/support/ExternalTools.h"
#include "document/ClipRecovery.h"
#include "document/TemporaryAudioFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velk
{
namespace
{
namespace fs = std::filesystem;

std::vector<char> bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecoveryProgram : public editortest::EditorProgramTest
{
protected:
    void SetUp() override
    {
        editortest::EditorProgramTest::SetUp();
        VELK_NEED_TOOLS("sox");
        dumpFile = temp.path() / "components.txt";
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_COMPONENT_DUMP", dumpFile.string()));
        cache = temp.path() / "cache" / "Velk Digital";
    }

    juce::Rectangle<int> waitForComponent(const std::string& name)
    {
        return EditorProgramTest::waitForComponent(dumpFile, name);
    }

    std::vector<fs::path> family(const std::string& prefix) const
    {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(cache, error))
        {
            const auto name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
                found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // The one non-empty record, when there is exactly one.
    fs::path onlyRecord() const
    {
        fs::path record;
        int count = 0;
        for (const auto& path : family("clip"))
            if (fs::file_size(path) > 0)
            {
                record = path;
                ++count;
            }
        return count == 1 ? record : fs::path();
    }

    // Waits until the one record has stopped changing for a second; its bytes.
    std::vector<char> settledRecord()
    {
        std::vector<char> last;
        int quiet = 0;
        jacktest::waitFor(
            [&] {
                uitest::pump(250);
                const auto record = onlyRecord();
                const auto now = record.empty() ? std::vector<char>() : bytesOf(record);
                quiet = !now.empty() && now == last ? quiet + 1 : 0;
                last = now;
                return quiet >= 4;
            },
            30000);
        return last;
    }

    // Starts the editor without files and waits for the question.
    std::string startToQuestion()
    {
        std::error_code ignored;
        fs::remove(dumpFile, ignored);
        editor = std::make_unique<uitest::Child>(std::vector<std::string>{editortest::editorPath()});
        const auto id = uitest::findWindow("Crash Recovery", 30000);
        uitest::pump(800);
        return id;
    }

    // Raw 16-bit samples of a sound file, as sox reads it.
    std::vector<char> samplesOf(const fs::path& file, const std::string& stem)
    {
        const auto raw = temp.path() / (stem + ".raw");
        EXPECT_EQ(uitest::run({"sox", file.string(), "-t", "s16", raw.string()}), 0) << file;
        return bytesOf(raw);
    }

    fs::path dumpFile;
    fs::path cache;
};

TEST_F(RecoveryProgram, AKilledEditorsCutComesBackAsAModifiedTabOrIsDeleted)
{
    const auto wav = temp.path() / "a.wav";
    const auto original = temp.path() / "original.wav";
    const auto expected = temp.path() / "expected.wav";
    ASSERT_EQ(uitest::run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", original.string(), "synth", "3", "sine",
                           "440", "sine", "660", "vol", "0.5"}),
              0);
    fs::copy_file(original, wav);
    // The cut of 1 s to 2 s as sox makes it: copy, skip, copy.
    ASSERT_EQ(uitest::run({"sox", original.string(), expected.string(), "trim", "0s", "=44100s", "=88200s"}), 0);

    // A plain cut, without the smoothing of the splice.
    setSetting("SpliceTaskel", "0");
    const auto id = start({wav.string()});
    ASSERT_FALSE(id.empty()) << editor->output();
    ASSERT_FALSE(waitForComponent("a.wav").isEmpty()) << editor->output();
    const auto area = waitForComponent("editor");
    ASSERT_FALSE(area.isEmpty());
    // The import's record first, then the record of the cut.
    const auto beforeCut = settledRecord();
    ASSERT_FALSE(beforeCut.empty()) << "no recovery record";

    const auto selection = temp.path() / "middle.tvsel";
    std::ofstream(selection) << "<selection><timerange begin=\"44100\" end=\"88200\"/></selection>";
    ASSERT_EQ(uitest::run({editortest::editorPath(), selection.string()}), 0);
    uitest::pump(1500);
    uitest::xdotool({"windowactivate", "--sync", id});
    uitest::xdotool({"mousemove", std::to_string(area.getCentreX()), std::to_string(area.getY() + 20)});
    uitest::pump(300);
    uitest::xdotool({"key", "ctrl+x"});
    ASSERT_TRUE(jacktest::waitFor(
        [&] {
            const auto record = onlyRecord();
            return !record.empty() && bytesOf(record) != beforeCut;
        },
        20000))
        << "the cut wrote no record";
    settledRecord();
    const auto record = onlyRecord();
    // The running editor holds its record.
    EXPECT_EQ(audio::ClipRecovery::inspect(record.string()).status, audio::ClipRecovery::Status::InUse);
    killEditor(id);
    const auto named = audio::ClipRecovery::inspect(record.string());
    ASSERT_EQ(named.status, audio::ClipRecovery::Status::Recovered);
    ASSERT_FALSE(named.files.empty());

    // Escape: nothing is touched, and the next start asks again.
    const auto recordBytes = bytesOf(record);
    {
        const auto alert = startToQuestion();
        ASSERT_FALSE(alert.empty()) << "no question after the crash\n" << editor->output();
        editortest::keepScreenshot("recovery-alert", uitest::screenshot(alert));
        uitest::xdotool({"windowactivate", "--sync", alert});
        uitest::xdotool({"key", "Escape"});
        const auto main = uitest::findWindow("Tessiva", 30000);
        ASSERT_FALSE(main.empty()) << editor->output();
        uitest::pump(1000);
        EXPECT_EQ(bytesOf(record), recordBytes);
        for (const auto& file : named.files)
            EXPECT_TRUE(fs::exists(file)) << file;
        ASSERT_TRUE(quitWithKeys(main)) << editor->output();
    }

    // "Recover" (Return): one tab named after the file, modified; saved, it
    // holds sox's cut.
    {
        const auto alert = startToQuestion();
        ASSERT_FALSE(alert.empty()) << "the question did not come again\n" << editor->output();
        uitest::xdotool({"windowactivate", "--sync", alert});
        uitest::xdotool({"key", "Return"});
        const auto main = uitest::findWindow("Tessiva", 30000);
        ASSERT_FALSE(main.empty()) << editor->output();
        ASSERT_FALSE(waitForComponent("a").isEmpty()) << "no tab named a\n" << editor->output();
        EXPECT_FALSE(fs::exists(record)) << "the record that was read stays";
        EXPECT_FALSE(onlyRecord().empty()) << "the recovered clip keeps no record of its own";
        uitest::pump(1000);
        editortest::keepScreenshot("recovery-recovered", uitest::screenshot(main));
        const auto view = waitForComponent("editor");
        uitest::xdotool({"windowactivate", "--sync", main});
        uitest::xdotool({"mousemove", std::to_string(view.getCentreX()), std::to_string(view.getY() + 20)});
        uitest::xdotool({"click", "1"});
        uitest::pump(300);

        // Modified: closing the tab asks first (Escape keeps it open).
        uitest::xdotool({"key", "ctrl+w"});
        const auto question = uitest::findWindow("You might lose some changes!", 15000);
        EXPECT_FALSE(question.empty()) << "the recovered tab closed without asking";
        if (!question.empty())
        {
            uitest::xdotool({"windowactivate", "--sync", question});
            uitest::xdotool({"key", "Escape"});
            uitest::pump(800);
        }
        ASSERT_FALSE(waitForComponent("a").isEmpty());

        const auto before = fs::last_write_time(wav);
        uitest::xdotool({"windowactivate", "--sync", main});
        uitest::xdotool({"key", "ctrl+s"});
        ASSERT_TRUE(jacktest::waitFor([&] { return fs::last_write_time(wav) != before; }, 20000)) << "not saved";
        uitest::pump(1500);
        const auto saved = samplesOf(wav, "saved");
        const auto cut = samplesOf(expected, "cut");
        EXPECT_EQ(saved.size(), cut.size());
        size_t differing = 0, first = saved.size();
        for (size_t i = 0; i + 1 < std::min(saved.size(), cut.size()); i += 2)
            if (saved[i] != cut[i] || saved[i + 1] != cut[i + 1])
            {
                first = std::min(first, i / 2);
                ++differing;
            }
        EXPECT_EQ(differing, 0u) << "samples differing from sox's cut, the first at " << first;
        uitest::pump(1000);
        killEditor(main);
    }

    // "Delete": the record, the files it names and a session copy nobody
    // holds go; a session copy and a temporary file another holder has
    // open stay.
    const auto second = onlyRecord();
    ASSERT_FALSE(second.empty());
    const auto secondNamed = audio::ClipRecovery::inspect(second.string());
    ASSERT_EQ(secondNamed.status, audio::ClipRecovery::Status::Recovered);
    const auto session = cache / "session1.tmp";
    std::ofstream(session) << "<session/>";
    const int sessionHolder = ::open(session.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(sessionHolder, 0);
    ASSERT_EQ(::flock(sessionHolder, LOCK_EX | LOCK_NB), 0);
    const auto looseSession = cache / "session2.tmp";
    std::ofstream(looseSession) << "<session/>";
    const auto held = cache / "audio1.tmp";
    const auto loose = cache / "envelope2.tmp";
    std::ofstream(held) << "held";
    std::ofstream(loose) << "loose";
    audio::TemporaryAudioFile holder;
    ASSERT_TRUE(holder.open(files::File(held.string())));
    {
        const auto alert = startToQuestion();
        ASSERT_FALSE(alert.empty()) << editor->output();
        const auto shot = uitest::screenshot(alert);
        // The buttons are centred at the bottom, "Recover" left of the
        // middle and "Delete" right of it.
        uitest::xdotool({"windowactivate", "--sync", alert});
        click(alert, shot.getWidth() / 2 + 8 + 20, int(shot.getHeight() * 0.95) - 14);
        const auto main = uitest::findWindow("Tessiva", 30000);
        ASSERT_FALSE(main.empty()) << editor->output();
        uitest::pump(1000);
        EXPECT_FALSE(fs::exists(second));
        for (const auto& file : secondNamed.files)
            EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_TRUE(fs::exists(session)) << "a held session copy was deleted";
        EXPECT_FALSE(fs::exists(looseSession)) << "a session copy nobody holds stays";
        EXPECT_TRUE(fs::exists(held)) << "a file another holder has open was deleted";
        EXPECT_FALSE(fs::exists(loose)) << "an unheld leftover stays";
        EXPECT_EQ(editortest::readComponentDump(dumpFile).count("a"), 0u) << "a tab was recovered after Delete";
        ASSERT_TRUE(quitWithKeys(main)) << editor->output();
    }
    // Only the held session copy is left: no question.
    editor = std::make_unique<uitest::Child>(std::vector<std::string>{editortest::editorPath()});
    const auto main = uitest::findWindow("Tessiva", 30000);
    ASSERT_FALSE(main.empty()) << editor->output();
    EXPECT_TRUE(quitWithKeys(main));
    ::close(sessionHolder);
}
} // namespace
} // namespace velk
