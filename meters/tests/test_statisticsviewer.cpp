// The statistics window: its texts against sox and ffmpeg over a sox-made
// file, cell clicks that move the editor's cursor, the five report files read
// back by Python, cmark-gfm and unrtf, a write that fails, and the clipboard
// read by xclip.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/StatisticsTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "formats/tests/CodecTestSupport.h"
#include "support/ClipTestEditor.h"
#include "meters/StatisticsViewer.h"
#include "support/MeterTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

using namespace velk;
using codectest::quoted;
using editing::StatisticsTask;

namespace
{
// The clipboard needs the X server before JUCE first reaches for a display.
const std::string displayProblem = uitest::startPrivateDisplay();

using metertest::ClipTestEditor;

// Runs the measurement on the calling thread, so the results are complete on return. Callers keep
// the returned pointer, since the viewer is handed only a raw one.
std::shared_ptr<StatisticsTask> measure(const std::shared_ptr<audio::AudioClip>& clip, long long begin, long long end)
{
    auto task = std::make_shared<StatisticsTask>(clip, Selection::fromTimeRange(begin, end));
    task->run();
    return task;
}

// Reads the leading number of a cell and ignores the unit after it, so "-3.01 dB" gives -3.01.
double number(const juce::String& text)
{
    return text.getDoubleValue();
}

// sox stats rows by name, one value per channel.
std::map<std::string, std::vector<double>> soxStats(const std::string& wav, int channels)
{
    // The stats effect prints its table on standard error, not on standard output.
    const auto r = codectest::run("sox " + quoted(wav) + " -n stats", true);
    std::map<std::string, std::vector<double>> rows;
    std::istringstream lines(r.out);
    std::string line;
    // Naming a key creates an empty entry. The loop below fills only these rows, and a row sox did
    // not print stays present with no values.
    for (const char* name : { "DC offset", "Max level", "Min level", "RMS lev dB", "Pk lev dB" })
        rows[name];
    while (std::getline(lines, line))
        for (auto& [name, values] : rows)
            if (line.rfind(name, 0) == 0)
            {
                std::istringstream numbers(line.substr(name.size()));
                std::vector<double> all;
                double v;
                while (numbers >> v)
                    all.push_back(v);
                // With several channels sox puts an overall figure before the channel values, so
                // two channels give three numbers and the first is dropped. A mono file gives one
                // number, which is kept.
                values.assign(all.begin() + (all.size() > size_t(channels) ? 1 : 0), all.end());
            }
    return rows;
}

// ffmpeg's ebur128 summary: integrated loudness, range, true peak.
std::map<std::string, double> ffmpegLoudness(const std::string& wav)
{
    const auto r = codectest::run("ffmpeg -nostats -hide_banner -i " + quoted(wav) + " -af ebur128=peak=true -f null -", true);
    std::map<std::string, double> m;
    // The running log lines carry the same labels as the final block, so parsing starts at the
    // last "Summary:". Without one the map stays empty, and the caller notices the missing keys.
    const auto summary = r.out.rfind("Summary:");
    std::istringstream lines(summary == std::string::npos ? std::string() : r.out.substr(summary));
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream words(line);
        std::string key;
        double value;
        // Only lines of a word followed by a number are kept, such as "I: -20.0 LUFS", stored
        // under "I:" with its colon. Headings fail the numeric read. A label that occurs twice
        // keeps its last value.
        if (words >> key >> value)
            m[key] = value;
    }
    return m;
}

// Replaces the viewer's static warning function with one that records "title|text", so a failing
// save shows up in a list the test can read. The recorder captures the fixture, so TearDown must
// restore the earlier function before the fixture is gone.
class StatisticsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousWarning = StatisticsViewer::showWarning;
        StatisticsViewer::showWarning = [this](const juce::String& title, const juce::String& text) {
            warnings.push_back(title + "|" + text);
        };
    }
    void TearDown() override { StatisticsViewer::showWarning = previousWarning; }

    std::function<void(const juce::String&, const juce::String&)> previousWarning;
    std::vector<juce::String> warnings;
    metertest::ThemeScope theme;
};
} // namespace

// One set of samples reaches both sides: as a float WAV for sox and ffmpeg, and as a clip for the
// statistics task. The viewer's cells are then read as text and compared with what the tools
// print.
TEST_F(StatisticsWindow, RowsAgreeWithSoxAndFfmpegOnASoxMadeFile)
{
    for (const char* tool : { "sox", "ffmpeg" })
        ASSERT_TRUE(testsupport::haveTool(tool)) << tool << " is not installed";
    testsupport::TemporaryFolder folder("velk-statisticsviewer");
    const std::string made = folder.file("made.wav"), raw = folder.file("samples.f32"), wav = folder.file("f.wav");
    // A sine with a DC offset on the left, another on the right; then one
    // sample of the left clipped to full scale.
    ASSERT_EQ(codectest::run("sox -n -r 48000 -c 2 -e floating-point -b 32 " + quoted(made) +
                             " synth 6 sine 997 sine 440 remix 1 2 vol 0.5 dcshift 0.05").status, 0);
    ASSERT_EQ(codectest::run("sox " + quoted(made) + " -t f32 " + quoted(raw)).status, 0);
    // Six seconds of two interleaved channels at 48 kHz, 576000 floats in all.
    std::vector<float> interleaved(size_t(48000 * 6 * 2));
    {
        std::ifstream in(raw, std::ios::binary);
        in.read(reinterpret_cast<char*>(interleaved.data()), std::streamsize(interleaved.size() * 4));
        ASSERT_TRUE(in.good());
    }
    // Even indices hold the left channel, so this is frame 100000 on the left. Its value of 1.0
    // fixes both the level and the position of that channel's maximum.
    interleaved[size_t(2 * 100000)] = 1.0f;
    {
        // Closing the stream at the end of the scope flushes the samples before sox reads the file
        // again.
        std::ofstream out(raw, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(interleaved.size() * 4));
    }
    ASSERT_EQ(codectest::run("sox -t f32 -r 48000 -c 2 " + quoted(raw) + " -e floating-point -b 32 " + quoted(wav)).status, 0);

    audio::Signal32 samples(2, 48000 * 6);
    for (int k = 0; k < samples.getNumOfSamples(); ++k)
        for (int c = 0; c < 2; ++c)
            samples.getWritePointer(c)[k] = interleaved[size_t(2 * k + c)];
    auto clip = cliptest::makeClip(samples, 48000.0);
    ClipTestEditor editor(clip);
    editor.setSelection(Selection::fromTimeRange(0, samples.getNumOfSamples()));
    auto task = measure(clip, 0, samples.getNumOfSamples());
    StatisticsViewer viewer(clip->getAudioFormat(), task.get(), &editor);
    const auto& rows = viewer.getChannelRows();

    const auto sox = soxStats(wav, 2);
    for (int c = 0; c < 2; ++c)
    {
        ASSERT_EQ(sox.at("Max level").size(), 2u);
        // sox gives the highest and lowest sample as linear values. The larger magnitude of the
        // two is the peak, to be compared with the larger of the viewer's maximum and minimum peak
        // rows.
        const double soxPeak = 20.0 * std::log10(std::max(std::fabs(sox.at("Max level")[size_t(c)]),
                                                          std::fabs(sox.at("Min level")[size_t(c)])));
        const double ours = std::max(number(rows[2][size_t(c) + 1]), number(rows[4][size_t(c) + 1]));
        EXPECT_NEAR(ours, soxPeak, 0.01) << c;
        EXPECT_NEAR(number(rows[1][size_t(c) + 1]), sox.at("RMS lev dB")[size_t(c)], 0.01) << c;
        // Row 0 is the RMS on a scale where a full-scale sine reads 0 dB. That lies 20 *
        // log10(sqrt(2)) = 3.0103 dB above the plain RMS in row 1.
        EXPECT_NEAR(number(rows[0][size_t(c) + 1]), sox.at("RMS lev dB")[size_t(c)] + 3.0103, 0.01) << c;
        // sox reports the offset as a fraction of full scale and the viewer as a percentage, so
        // 0.05 there is 5 here.
        EXPECT_NEAR(number(rows[13][size_t(c) + 1]), sox.at("DC offset")[size_t(c)] * 100.0, 0.002) << c;
        EXPECT_TRUE(rows[13][size_t(c) + 1].endsWith("%"));
    }
    EXPECT_EQ(rows[2][1], "0.00 dB") << "the clipped sample";
    // 100000 / 48000 is 2.0833 seconds, and the last field of the time text counts milliseconds.
    EXPECT_EQ(rows[3][1], "00:00:02:083") << "frame 100000 at 48 kHz";

    const auto ebu = ffmpegLoudness(wav);
    ASSERT_TRUE(ebu.count("I:") && ebu.count("LRA:") && ebu.count("Peak:"));
    const auto& summary = viewer.getSummaryRows();
    EXPECT_EQ(summary[0][0], "Loudness (EBU R-128)");
    // ffmpeg prints its summary with one decimal, which limits how closely the values can agree.
    // The true peak gets a wider margin because it also depends on the interpolation filter.
    EXPECT_NEAR(number(summary[0][1]), ebu.at("I:"), 0.1);
    EXPECT_NEAR(number(summary[1][1]), ebu.at("LRA:"), 0.1);
    EXPECT_NEAR(number(summary[2][1]), ebu.at("Peak:"), 0.2);
    EXPECT_EQ(viewer.getSummaryLabels()[2]->getText(), "True peak (EBU R-128):");
    EXPECT_EQ(viewer.getSummaryFields()[0]->getText(), summary[0][1]);
    EXPECT_TRUE(viewer.getSummaryFields()[0]->isReadOnly());
}

// The task is never run: its positions are filled in by hand, and cellClicked is called directly.
// Nearly every cell has its own number, so a swapped row or channel would send the cursor
// elsewhere.
TEST_F(StatisticsWindow, PeakAndMaximumCellsMoveTheCursorAndOtherCellsDoNothing)
{
    auto clip = cliptest::makeClip(audio::Signal32(2, 100, 0.0f), 48000.0);
    ClipTestEditor editor(clip);
    StatisticsTask task(clip, Selection::fromTimeRange(0, 100));
    // True peak positions count oversampled samples, four to each frame. A click divides by that
    // and rounds down: 1001 and 1003 both give frame 250, 2002 gives 500 and 7 gives 1.
    task.oversampling = 4;
    task.maxSamplePeakPosition = { 11, 12 };
    task.minSamplePeakPosition = { 21, 22 };
    task.maxTruePeakPosition = { 1001, 1003 };
    task.minTruePeakPosition = { 2002, 7 };
    task.maxShortTermRmsPosition = { 31, 32 };
    StatisticsViewer viewer(clip->getAudioFormat(), &task, &editor);
    // Columns count from 1, the description, so 2 and 3 are the left and right channels. The
    // entries expecting -1 cover the description column, rows without a position, and rows and
    // columns outside the table.
    struct Click
    {
        int row, column;
        long long expected; // -1: the cursor stays
    } clicks[] = {
        { 2, 2, 11 }, { 3, 3, 12 }, { 4, 2, 21 }, { 5, 3, 22 }, { 6, 2, 250 }, { 7, 3, 250 }, { 8, 2, 500 },
        { 9, 3, 1 }, { 10, 2, 31 }, { 11, 3, 32 }, { 6, 1, -1 }, { 0, 2, -1 }, { 1, 2, -1 }, { 12, 2, -1 },
        { 13, 2, -1 }, { 14, 3, -1 }, { 15, 2, -1 }, { 16, 2, -1 }, { 6, 4, -1 }, { -1, 2, -1 },
    };
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent event(source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &viewer, &viewer, juce::Time(), {},
                                 juce::Time(), 1, false);
    for (const auto& click : clicks)
    {
        // The cursor is parked before each click at 77, which is no cell's expected position. A
        // click that does nothing is thus told apart from one that moves, and an earlier move
        // cannot pass for the present one.
        editor.setCursorPosition(77, false, false);
        viewer.cellClicked(click.row, click.column, event);
        EXPECT_EQ(editor.getCursorPosition(), click.expected < 0 ? 77 : click.expected)
            << "row " << click.row << " column " << click.column;
    }
    // Four times 48 kHz gives 192 kHz, and 1001 / 192000 is 5.2 ms, shown as 005. The text keeps
    // the oversampled position, without rounding to a frame first.
    EXPECT_EQ(viewer.getChannelRows()[7][1], "00:00:00:005") << "oversampled position 1001 at 192 kHz";
}

// Checks layout and texts at the edges: eight channels, silence, an empty selection, and a mono
// clip without an editor.
TEST_F(StatisticsWindow, ColumnsSummaryAndSelectionTexts)
{
    auto silent = cliptest::makeClip(audio::Signal32(8, 44100, 0.0f), 44100.0);
    ClipTestEditor editor(silent);
    editor.setSelection(Selection::fromTimeRange(0, 44100));
    auto task = measure(silent, 0, 44100);
    StatisticsViewer eight(silent->getAudioFormat(), task.get(), &editor);
    auto& header = eight.getTable()->getHeader();
    // One description column and one for each of the eight channels.
    ASSERT_EQ(header.getNumColumns(false), 9);
    EXPECT_EQ(header.getColumnName(1), "Description");
    EXPECT_EQ(header.getColumnName(2), "Left");
    EXPECT_EQ(header.getColumnName(3), "Right");
    EXPECT_EQ(header.getColumnWidth(1), 280);
    EXPECT_EQ(header.getColumnWidth(2), 100);
    // The logarithm of zero is minus infinity. The expected text is made by the same JUCE
    // conversion, so the test does not depend on how infinity is spelled.
    EXPECT_EQ(eight.getChannelRows()[1][1], juce::String(-INFINITY, 2) + " dB") << "a silent channel";
    EXPECT_EQ(eight.getNumRows(), 16);
    EXPECT_EQ(eight.getWidth(), 800);
    EXPECT_EQ(eight.getHeight(), 624);
    EXPECT_EQ(eight.getOkButton()->getBounds(), juce::Rectangle<int>(16, 580, 120, 28));
    // The right edge is 632 + 152 = 784, which leaves a margin of 16 in a width of 800. The copy
    // button next to it ends at 616, again 16 away.
    EXPECT_EQ(eight.getSaveButton()->getBounds(), juce::Rectangle<int>(632, 580, 152, 28));
    EXPECT_EQ(eight.getCopyButton()->getBounds(), juce::Rectangle<int>(464, 580, 152, 28));
    // The summary has five lines of 24 pixels with gaps of 8 and ends at 564, 16 above the
    // buttons. Its first line therefore starts at 412.
    EXPECT_EQ(eight.getSummaryLabels()[0]->getBounds(), juce::Rectangle<int>(16, 564 - 5 * 24 - 4 * 8, 280, 24));
    PureTextEncoder text("\n", "\t");
    const juce::String report = eight.getText(&text);
    EXPECT_TRUE(report.startsWith("Statistics\n\n")) << report;
    EXPECT_TRUE(report.contains("Selection\t00:00:00:000 - 00:00:01:000\n")) << report;

    // Nothing analysed: no crossings per second, not a division by zero.
    StatisticsTask empty(silent, Selection::fromTimeRange(0, 0));
    // This task is not run either, so the viewer needs one crossing count per channel set by hand.
    empty.zeroCrossings.assign(8, 0);
    empty.sampleCount = 0;
    StatisticsViewer none(silent->getAudioFormat(), &empty, &editor);
    EXPECT_EQ(none.getChannelRows()[15][1], "0.00 Hz");

    auto mono = cliptest::makeClip(audio::Signal32(1, 100, 0.25f), 44100.0);
    StatisticsViewer one(mono->getAudioFormat(), measure(mono, 0, 100).get(), nullptr);
    EXPECT_EQ(one.getTable()->getHeader().getNumColumns(false), 2);
    PureTextEncoder again("\n", "\t");
    // The text report needs the editor, and without one the result is empty.
    EXPECT_EQ(one.getText(&again), "") << "no editor: no report";
}

// Saves one report in five formats and has independent readers parse them. The path must come back
// unchanged from each, which fails if a format leaves its own special characters unescaped.
TEST_F(StatisticsWindow, ReportFilesReadBackWithTheirOwnReadersAlsoForAwkwardFileNames)
{
    for (const char* tool : { "cmark-gfm", "unrtf" })
        ASSERT_TRUE(testsupport::haveTool(tool)) << tool << " is not installed";
    ASSERT_TRUE(testsupport::havePythonModules("csv, html.parser")) << "/usr/bin/python3";
    testsupport::TemporaryFolder folder("velk-statisticsreport");
    // The path holds characters that carry meaning in the formats: the comma and quotes in CSV,
    // the pipe in a Markdown table, and the tags and ampersand in HTML.
    const std::string path = "/music/a, b | <b>bold</b> & \"c\".wav";
    auto clip = cliptest::makeClip(metertest::sine(2, 44100, 44100.0, 1000.0, 0.5), 44100.0);
    clip->setProperty(audio::AudioClip::FilePathProperty, path, false);
    ClipTestEditor editor(clip);
    editor.setSelection(Selection::fromTimeRange(0, 44100));
    auto task = measure(clip, 0, 44100);
    StatisticsViewer viewer(clip->getAudioFormat(), task.get(), &editor);
    // The position in this list is also the format number given to saveToFile, so the order must
    // match the viewer's own numbering.
    const char* extensions[] = { "txt", "csv", "html", "md", "rtf" };
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(viewer.saveToFile(juce::File(folder.file(std::string("report.") + extensions[i])), i));
    // The script reads the path from a file, which keeps its quotes and pipe out of the shell
    // command. The unnamed stream closes at the end of the statement.
    std::ofstream(folder / "path.txt") << path;
    // The text, CSV, HTML and Markdown files must be UTF-16 little-endian with a byte-order mark
    // and CR LF line ends, whereas RTF must be pure ASCII. Markdown and RTF first go through
    // cmark-gfm and unrtf, so the checks see what a reader would display. HTMLParser resolves
    // character references, so cells compare with the plain path.
    const std::string script = R"(
import sys, csv, io, subprocess
from html.parser import HTMLParser
d = sys.argv[1]
path = open(d + '/path.txt', encoding='utf-8').read()
class Cells(HTMLParser):
    def __init__(self):
        super().__init__(); self.cells = []; self.inside = False
    def handle_starttag(self, tag, attrs):
        if tag in ('td', 'th'): self.inside = True; self.cells.append('')
    def handle_endtag(self, tag):
        if tag in ('td', 'th'): self.inside = False
    def handle_data(self, data):
        if self.inside: self.cells[-1] += data
def unicode_text(name):
    raw = open(d + '/' + name, 'rb').read()
    assert raw[:2] == b'\xff\xfe', name + ' has no byte-order mark'
    text = raw[2:].decode('utf-16-le')
    assert text.count('\n') == text.count('\r\n') and text.count('\n') > 10, name + ' line ends'
    return text.replace('\r\n', '\n')
text = unicode_text('report.txt')
rows = list(csv.reader(io.StringIO(text), delimiter='\t'))
assert rows[0] == ['Statistics'], rows[0]
assert any(r[:2] == ['File', path] for r in rows), 'txt'
rows = list(csv.reader(io.StringIO(unicode_text('report.csv'))))
assert ['File', path] in rows, 'csv'
assert ['Channel Measurements', 'Left', 'Right'] in rows, 'csv header'
p = Cells(); p.feed(unicode_text('report.html'))
assert path in p.cells and 'Maximum true peak level' in p.cells, 'html'
md = unicode_text('report.md')
out = subprocess.run(['cmark-gfm', '-e', 'table'], input=md.encode(), capture_output=True).stdout.decode()
p = Cells(); p.feed(out)
assert path in p.cells and 'Left' in p.cells, 'markdown'
raw = open(d + '/report.rtf', 'rb').read()
assert raw[:5] == b'{\\rtf' and max(raw) < 128, 'rtf is ascii'
assert raw.count(b'\n') == raw.count(b'\r\n'), 'rtf line ends'
out = subprocess.run(['unrtf', '--text', d + '/report.rtf'], capture_output=True).stdout.decode('utf-8', 'replace')
assert path in out and 'Zero crossing rate' in out, 'rtf'
print('OK')
)";
    std::ofstream(folder / "check.py") << script;
    const auto checked = codectest::run("/usr/bin/python3 " + quoted(folder.file("check.py")) + " " +
                                        quoted(folder.path().string()), true);
    // A failed assertion ends the script before it prints OK, so this single comparison covers all
    // the checks above.
    EXPECT_EQ(checked.out, "OK\n");
}

TEST_F(StatisticsWindow, AWriteThatFailsKeepsTheOldFileAndNamesIt)
{
    testsupport::TemporaryFolder folder("velk-statisticsfail");
    auto clip = cliptest::makeClip(audio::Signal32(1, 1000, 0.5f), 44100.0);
    ClipTestEditor editor(clip);
    auto task = measure(clip, 0, 1000);
    StatisticsViewer viewer(clip->getAudioFormat(), task.get(), &editor);
    // A name at the length limit leaves no room for a temporary beside it.
    const std::string name = std::string(250, 'r') + ".txt";
    // The name has 254 characters, and common Linux file systems allow 255 bytes. The target
    // itself can exist, but a sibling with a longer name cannot be created.
    const juce::File target(folder.file(name));
    std::ofstream(target.getFullPathName().toStdString()) << "the old report";
    ASSERT_TRUE(target.existsAsFile());
    EXPECT_FALSE(viewer.saveToFile(target, 0));
    // The failure has to occur before the target is touched, so the earlier report is still whole.
    EXPECT_EQ(target.loadFileAsString(), "the old report");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Statistics|Unable to open the file " + juce::String(name) + " for writing");
    // A writable place replaces the old report.
    const juce::File good(folder.file("good.txt"));
    // The file exists beforehand, so this covers replacing a report as well as writing one.
    ASSERT_TRUE(good.replaceWithText("old"));
    EXPECT_TRUE(viewer.saveToFile(good, 0));
    EXPECT_TRUE(good.loadFileAsString().startsWith("Statistics"));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        files += entry.is_regular_file() ? 1 : 0;
    // The two files are the old report and good.txt. A temporary left by either save would make it
    // three.
    EXPECT_EQ(files, 2) << "no temporary file left behind";
}

// Copies the report, saves the same report as a text file, and compares the file's text with what
// a separate program reads from the clipboard.
TEST_F(StatisticsWindow, TheClipboardHoldsTheTextReport)
{
    ASSERT_EQ(displayProblem, "") << "private X server";
    ASSERT_TRUE(testsupport::haveTool("xclip")) << "xclip is not installed";
    testsupport::TemporaryFolder folder("velk-statisticsclip");
    auto clip = cliptest::makeClip(metertest::sine(2, 4410, 44100.0, 1000.0, 0.5), 44100.0);
    // The bytes c3 a9 are an accented e in UTF-8, so the comparison also covers text beyond ASCII.
    // The escape ends before the s, which is no hexadecimal digit.
    clip->setProperty(audio::AudioClip::FilePathProperty, std::string("/music/t\xc3\xa9st, 1.wav"), false);
    ClipTestEditor editor(clip);
    editor.setSelection(Selection::fromTimeRange(0, 4410));
    auto task = measure(clip, 0, 4410);
    StatisticsViewer viewer(clip->getAudioFormat(), task.get(), &editor);
    // The handler is called directly with the copy button as its argument, so no mouse click has
    // to be delivered.
    viewer.buttonClicked(viewer.getCopyButton());
    const juce::File txt(folder.file("r.txt"));
    ASSERT_TRUE(viewer.saveToFile(txt, 0));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(txt.loadFileAsData(bytes));
    // Skips the two bytes of the byte-order mark and reads the rest as 16-bit units, hence the
    // halved length. Line ends are reduced to LF, the form in which the clipboard text is
    // expected.
    const juce::String fileText =
        juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(
                                                 static_cast<const char*>(bytes.getData()) + 2)),
                     (bytes.getSize() - 2) / 2)
            .replace("\r\n", "\n");
    // The program serves the paste while xclip asks for it.
    uitest::Child xclip({ "/bin/sh", "-c", "/usr/bin/xclip -o -selection clipboard 2>&1" });
    // Under X11 the owner of a selection hands over the data only when asked. This process is the
    // owner, so a blocking wait for xclip would stall both sides. The message loop runs in steps
    // of 10 ms instead, for at most ten seconds.
    for (int waited = 0; waited < 10000 && xclip.running(); waited += 10)
        uitest::pump(10);
    uitest::pump(50);
    EXPECT_EQ(juce::String::fromUTF8(xclip.output().c_str()), fileText);
    // Equality alone would also hold if both texts had lost the accented letter in the same way,
    // so the path is looked for separately.
    EXPECT_TRUE(fileText.contains(juce::String::fromUTF8("/music/t\xc3\xa9st, 1.wav")));
}
