// The audit trail: the report of a clip's steps, the selection and processor
// state files beside it, and what those files give back when reopened.

#include "Applications/Tessiva/ShellFiles.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/ClipCommand.h"
#include "document/tests/support/ClipTestSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "effects/more/VolumeProcessor.h"
#include "formats/tests/CodecTestSupport.h"
#include "waveeditor/AuditTrail.h"
#include "waveeditor/SelectionFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>


using namespace velk;
using testsupport::TemporaryFolder;
using audio::AudioClipCommandId;
using audio::AudioClipCommandInfo;

namespace
{
juce::File inFolder(const TemporaryFolder& folder, const char* name)
{
    return juce::File(folder.file(name));
}

// Opens a change under the given name and commits it at once, with no edit of the samples in
// between. The clip thus gains an undo step that carries the name and the command description,
// which is what the report is expected to print.
void record(audio::AudioClip& clip, const std::string& name, const PropertyContainer& info)
{
    clip.initChange(true, name, info);
    clip.commitChange();
}

// The last but one vertex, 12345.678 Hz, lies far above the frequency range's upper end of 2000
// Hz. It gives the selection file a value that must be rounded to one decimal (12345.7) and gives
// the drawing a point outside its box.
Selection retouchSelection()
{
    Selection s = Selection::fromTimeRange(1000, 5000);
    s.hasFrequencyRange = true;
    s.frequencyRange = {100.0f, 2000.0f};
    audio::TimeFrequencyGeometry shape;
    shape.startPath(1000, 100.0f);
    shape.addLineTo(5000, 100.0f);
    shape.addLineTo(5000, 12345.678f);
    shape.addLineTo(1000, 2000.0f);
    shape.endPath();
    s.setFilterShape(shape);
    return s;
}

// Builds an effect whose one changed setting can be looked for in two places: as text in the
// report and as a parameter value after the state file is loaded again. The step recorded with it
// is the one that gets a .tvstate file.
std::shared_ptr<audio::VolumeProcessor> volumeAt(float decibels)
{
    auto volume = std::make_shared<audio::VolumeProcessor>();
    volume->setParameterValue(audio::VolumeProcessor::VolumeLevel, decibels, nullptr, true);
    return volume;
}

// A clip with a volume change on a time range, a cut of the right channel,
// a retouch and one undone step.
std::shared_ptr<audio::AudioClip> editedClip()
{
    // The tests rely on this exact history. The three steps that remain give three .tvsel files,
    // and the one processor gives one .tvstate file, so an export adds four files beside the
    // report. A change in the number or names of the steps must be carried into the file names and
    // counts the tests expect.
    auto clip = cliptest::makeClip(cliptest::testSignal(2, 20000), 44100.0);
    record(*clip, "Volume",
           AudioClipCommandInfo::create(AudioClipCommandId::ApplyProcessor, Selection::fromTimeRange(100, 4100),
                                        volumeAt(-6.0f)));
    Selection right = Selection::fromTimeRange(200, 300);
    // The flags go by channel index, left first, so this picks the right channel of the stereo
    // clip. It comes back as a lone Right tag in the selection file.
    right.setChannelSelection(ChannelSelection{false, true});
    record(*clip, "Cut", AudioClipCommandInfo::create(AudioClipCommandId::Cut, right, nullptr));
    record(*clip, "Retouch", AudioClipCommandInfo::create(AudioClipCommandId::SpectralRetouch, retouchSelection(),
                                                          nullptr));
    // Recorded and then taken back, so that the step exists in the history but is no longer among
    // those that can be undone. Its name must not turn up in the report.
    record(*clip, "Undone", AudioClipCommandInfo::create(AudioClipCommandId::Mute, Selection(), nullptr));
    clip->undo(1);
    return clip;
}

std::string load(const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}
} // namespace

TEST(AuditTrail, ReportListsTheUndoStepsWithTheirFiles)
{
    TemporaryFolder folder("audittrail");
    auto clip = editedClip();
    // A property value is free text that ends up in the page. With markup in it, the test can tell
    // whether the value was escaped: the raw tag must be absent and its escaped form present,
    // since absence alone would also hold if the value were left out.
    clip->setProperty(0x1000, std::string("<script>alert(1)</script>"), true);
    const juce::File report = inFolder(folder, "report.html");
    juce::String error;
    ASSERT_TRUE(AuditTrail::exportAuditLog(clip, report, error)) << error;

    const std::string html = load(report);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("<h2>1. Volume</h2>"), std::string::npos);
    EXPECT_NE(html.find("<h2>2. Cut</h2>"), std::string::npos);
    EXPECT_NE(html.find("<h2>3. Retouch</h2>"), std::string::npos);
    EXPECT_EQ(html.find("Undone"), std::string::npos);
    EXPECT_NE(html.find("100.0 Hz - 2000.0 Hz"), std::string::npos);
    // Lines end in CR LF. An empty line would then read CR LF CR LF, so two line feeds in a row
    // could come only from lines ended without a CR.
    EXPECT_NE(html.find("\r\n"), std::string::npos);
    EXPECT_EQ(html.find("\n\n"), std::string::npos);
    // The link is percent-encoded while the file on disk keeps its blanks: "Step 3 -
    // Retouch.tvsel" is written as "Step%203%20-%20Retouch.tvsel" in the page.
    EXPECT_NE(html.find("href=\"Step%203%20-%20Retouch.tvsel\""), std::string::npos);
    EXPECT_NE(html.find("<td>VolumeLevel:</td><td>-6.00 dB</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<svg width=\"400\" height=\"200\"><polygon"), std::string::npos);

    for (const char* name : {"Step 1 - Volume.tvsel", "Step 2 - Cut.tvsel", "Step 3 - Retouch.tvsel",
                             "Step 1 - Volume.tvstate"})
        EXPECT_TRUE(inFolder(folder, name).existsAsFile()) << name;
    // The cut was recorded with a null processor, so it has a selection to save but no effect
    // state.
    EXPECT_FALSE(inFolder(folder, "Step 2 - Cut.tvstate").exists());

    // A second export never overwrites a step file and links the new one.
    ASSERT_TRUE(AuditTrail::exportAuditLog(clip, report, error)) << error;
    // The report itself is replaced at the same path, but the step files of the first export are
    // still there, so the second round takes the suffix " (2)". In the link the parentheses become
    // %28 and %29.
    EXPECT_TRUE(inFolder(folder, "Step 2 - Cut (2).tvsel").existsAsFile());
    EXPECT_NE(load(report).find("href=\"Step%203%20-%20Retouch%20%282%29.tvsel\""), std::string::npos);
}

// Goes the way back from the exported files: selections through SelectionFile, the effect through
// shellfiles::readProcessorState and loadState. Some checks also look at the raw text or bytes,
// because a writer and a reader that changed together would still agree with one another.
TEST(AuditTrail, StepFilesReopenTheSelectionAndTheEffect)
{
    TemporaryFolder folder("audittrail");
    auto clip = editedClip();
    const juce::File report = inFolder(folder, "report.html");
    juce::String error;
    ASSERT_TRUE(AuditTrail::exportAuditLog(clip, report, error)) << error;
    const auto format = clip->getAudioFormat();

    // The format is passed along because the file names its channels by speaker, and such a name
    // becomes a channel index only for a given layout.
    const auto cut = SelectionFile::read(files::File(folder.file("Step 2 - Cut.tvsel")), format);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->timeRange, (types::Range<long long>{200, 300}));
    EXPECT_EQ(cut->getChannelSelection(), (ChannelSelection{false, true}));
    const std::string cutText = load(inFolder(folder, "Step 2 - Cut.tvsel"));
    EXPECT_NE(cutText.find("<channels>\r\n    <Right/>\r\n  </channels>"), std::string::npos) << cutText;
    // The cut has neither a frequency range nor a shape, and the file must leave both elements out
    // instead of writing empty ones.
    EXPECT_EQ(cutText.find("frequencyrange"), std::string::npos);
    EXPECT_EQ(cutText.find("filtershape"), std::string::npos);

    const std::string retouchText = load(inFolder(folder, "Step 3 - Retouch.tvsel"));
    EXPECT_NE(retouchText.find("begin=\"100.0\" end=\"2000.0\""), std::string::npos);
    // Frequencies are stored with one decimal, so the vertex at 12345.678 Hz does not come back
    // exactly. That is why the shapes are compared below by their number of commands, while the
    // range of 100.0 to 2000.0 Hz, which one decimal holds exactly, is compared by value.
    EXPECT_NE(retouchText.find("frequency=\"12345.7\""), std::string::npos);
    const auto retouch = SelectionFile::read(files::File(folder.file("Step 3 - Retouch.tvsel")), format);
    ASSERT_TRUE(retouch.has_value());
    EXPECT_TRUE(SelectionFile::spectrogramNeeded(*retouch));
    EXPECT_EQ(retouch->frequencyRange, (types::Range<float>{100.0f, 2000.0f}));
    EXPECT_EQ(retouch->getFilterShape().getCommandList().size(),
              retouchSelection().getFilterShape().getCommandList().size());

    // The state file holds the identifier and a state the effect loads.
    const juce::File stateFile = inFolder(folder, "Step 1 - Volume.tvstate");
    juce::MemoryBlock bytes;
    ASSERT_TRUE(stateFile.loadFileAsData(bytes));
    ASSERT_GT(bytes.getSize(), 4u);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes.getData()), 4), "UBRF");
    const auto stream = std::make_shared<files::MemoryStream>(bytes.getData(), int(bytes.getSize()));
    const auto state = shellfiles::readProcessorState(stream);
    ASSERT_TRUE(state.has_value());
    // A fresh effect, so the -6 dB checked below has to come from the loaded state and not from
    // the object that was exported.
    auto reopened = std::make_shared<audio::VolumeProcessor>();
    EXPECT_EQ(state->processorId, reopened->getUniqueIdentifier());
    ASSERT_NE(state->state, nullptr);
    ASSERT_TRUE(reopened->loadState(state->state));
    EXPECT_FLOAT_EQ(reopened->getParameterValue(audio::VolumeProcessor::VolumeLevel), -6.0f);
    // Count 2 right after the list's UUID in the list object's payload.
    const auto* raw = static_cast<const uint8_t*>(bytes.getData());
    // The offsets add up as 4 bytes of leading tag, 24 bytes before the list's payload, then 16
    // bytes of UUID and 4 of count. The UUID therefore fills bytes 28 to 43 and the count begins
    // at byte 44; this check must come before the raw reads.
    ASSERT_GT(bytes.getSize(), 4u + 24u + 20u);
    const auto fileId = processor_settings::fileUuid.getBytes();
    EXPECT_TRUE(std::equal(fileId.begin(), fileId.end(), raw + 4 + 24));
    EXPECT_EQ(raw[4 + 24 + 16], 2);
    // Pins the first byte as a literal. The comparison with fileUuid alone would still pass if
    // that constant were changed, although files written earlier would then no longer match.
    EXPECT_EQ(raw[4 + 24], 0x9f);
}

TEST(AuditTrail, SelectionFilesRoundTripEveryLayout)
{
    TemporaryFolder folder("audittrail");
    for (int channels : {1, 2, 6})
    {
        SCOPED_TRACE(channels);
        const audio::AudioFormat format(channels, 48000.0);
        // The range starts before sample 0 on purpose: a negative start has to survive the round
        // trip unchanged.
        Selection s = Selection::fromTimeRange(-5, 9000);
        ChannelSelection all;
        all.resize(size_t(channels), true);
        // Every channel is marked explicitly, so the file must hold one tag per channel: 1, 2 and
        // then 6 children.
        s.setChannelSelection(all);
        juce::String error;
        // The name is the same in each pass, so from the second pass on the export has to replace
        // an existing file. Leftovers of the previous layout would upset the child count.
        const juce::File file = inFolder(folder, "all.tvsel");
        ASSERT_TRUE(AuditTrail::exportSelectionFile(file, s, format, error)) << error;
        // Every tag is an XML name: the text parses back as XML.
        const auto xml = juce::parseXML(file);
        ASSERT_NE(xml, nullptr);
        ASSERT_NE(xml->getChildByName("channels"), nullptr);
        EXPECT_EQ(xml->getChildByName("channels")->getNumChildElements(), channels);
        for (auto* child : xml->getChildByName("channels")->getChildIterator())
            EXPECT_FALSE(child->getTagName().containsChar(' ')) << child->getTagName();
        const auto back = SelectionFile::read(files::File(file.getFullPathName().toStdString()), format);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->timeRange, s.timeRange);
        EXPECT_EQ(back->getChannelSelection(), all);
    }
    // Names with blanks as older files wrote them still match.
    const audio::AudioFormat surround(6, 48000.0);
    // Index 4 is the fifth of six channels. The assertion that follows guards the premise: should
    // this speaker's name lose its blank, the case below would no longer test anything.
    const juce::String name = SelectionFile::speakerName(surround, 4);
    ASSERT_TRUE(name.containsChar(' ')) << name;
    // A blank would end the tag name in XML, so the text carries an underscore in its place, and
    // the parser has to match that spelling to channel 4. The text also has no time range, which
    // must not make parsing fail.
    const auto plain = SelectionFile::parse("<selection><channels><" + name.replaceCharacter(' ', '_').toStdString()
                                                + "/></channels></selection>",
                                            surround);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->getChannelSelection().isChannelSelected(4));
    EXPECT_FALSE(plain->getChannelSelection().isChannelSelected(0));
}

// Feeds the export awkward input: a selection with no extent in time or frequency, step names that
// do not work as file names, and a step without a selection.
TEST(AuditTrail, FileNamesAndDrawingsStayInBounds)
{
    TemporaryFolder folder("audittrail");
    auto clip = cliptest::makeClip(cliptest::testSignal(1, 1000), 44100.0);
    // Start and end coincide in both directions, so scaling a point into the drawing would divide
    // zero by zero. The report is expected to give an empty point list instead of nan or inf.
    Selection flat = Selection::fromTimeRange(10, 10);
    flat.hasFrequencyRange = true;
    flat.frequencyRange = {500.0f, 500.0f};
    audio::TimeFrequencyGeometry shape;
    shape.startPath(10, 500.0f);
    shape.addLineTo(10, 500.0f);
    shape.endPath();
    flat.setFilterShape(shape);
    record(*clip, "A/B", AudioClipCommandInfo::create(AudioClipCommandId::ApplyProcessor, flat, nullptr));
    // The name is joined to the prefix and the extension, so ".." gives "Step 2 - " + ".." +
    // ".tvsel", an ordinary file name with three dots in a row. In the step before, the slash has
    // to become an underscore, or it would point into a subfolder.
    record(*clip, "..", AudioClipCommandInfo::create(AudioClipCommandId::Cut, Selection::fromTimeRange(1, 2),
                                                     nullptr));
    record(*clip, "No selection", PropertyContainer());

    const juce::File report = inFolder(folder, "report.html");
    juce::String error;
    ASSERT_TRUE(AuditTrail::exportAuditLog(clip, report, error)) << error;
    EXPECT_TRUE(inFolder(folder, "Step 1 - A_B.tvsel").existsAsFile());
    EXPECT_TRUE(inFolder(folder, "Step 2 - ...tvsel").existsAsFile());
    const std::string html = load(report);
    // The search covers the whole page, not just the drawing. A step name or label that happens to
    // contain "nan" or "inf" in lower case would fail the test too.
    EXPECT_EQ(html.find("nan"), std::string::npos);
    EXPECT_EQ(html.find("inf"), std::string::npos);
    EXPECT_NE(html.find("points=\"\"/>"), std::string::npos);
    // A step without a selection has only its heading.
    const auto heading = html.find("<h2>3. No selection</h2>");
    ASSERT_NE(heading, std::string::npos);
    // Searching from the heading to the end of the page works because this is the last step; a
    // step recorded after it could bring a table of its own.
    EXPECT_EQ(html.find("<table>", heading), std::string::npos);
    // Three files: the report and the selections of the first two steps. None of the steps has a
    // processor, so there is no state file.
    EXPECT_EQ(juce::File(folder.path().string()).getNumberOfChildFiles(juce::File::findFiles), 3);
}

TEST(AuditTrail, ClipWithoutHistoryGivesTheSourceTableOnly)
{
    TemporaryFolder folder("audittrail");
    auto clip = cliptest::makeClip(cliptest::testSignal(1, 100), 44100.0);
    const juce::File report = inFolder(folder, "report.html");
    juce::String error;
    ASSERT_TRUE(AuditTrail::exportAuditLog(clip, report, error)) << error;
    const std::string html = load(report);
    // rfind with position 0 can match only at the very start, so this asks whether the page begins
    // with the doctype.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("<h1>Audit Trail</h1>"), std::string::npos);
    EXPECT_NE(html.find("Unknown"), std::string::npos);
    EXPECT_EQ(html.find("<h2>"), std::string::npos);
    EXPECT_EQ(juce::File(folder.path().string()).getNumberOfChildFiles(juce::File::findFiles), 1);
}

// A report that cannot be written says why and leaves what was there as it
// was: a folder in the report's place cannot be replaced by a file, and a
// folder of the process file system takes no file at all (even for root).
TEST(AuditTrail, UnwritableTargetKeepsWhatWasThere)
{
    TemporaryFolder folder("audittrail");
    const juce::File report = inFolder(folder, "report.html");
    // The folder gets a file inside it, so that a later look can tell whether the export removed
    // or emptied what stood at the report's path.
    ASSERT_TRUE(report.createDirectory());
    ASSERT_TRUE(report.getChildFile("old").replaceWithText("old report"));
    auto clip = editedClip();
    juce::String error;
    EXPECT_FALSE(AuditTrail::exportAuditLog(clip, report, error));
    EXPECT_TRUE(error.contains(report.getFullPathName())) << error;
    EXPECT_TRUE(report.isDirectory());
    EXPECT_EQ(report.getChildFile("old").loadFileAsString(), "old report");
    // No temporary sibling is left behind.
    EXPECT_EQ(juce::File(folder.path().string()).getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles), 4);
    // The four are the step files, three selections and one state, which stay although the report
    // failed; the report folder is not counted. This second count includes hidden files, so a
    // hidden temporary file would make it differ from the first.
    EXPECT_EQ(juce::File(folder.path().string()).getNumberOfChildFiles(juce::File::findFiles), 4);

    // Cleared so that the next check sees the message of the second failure and not what the first
    // one left.
    error.clear();
    EXPECT_FALSE(AuditTrail::exportAuditLog(clip, juce::File("/proc/self/report.html"), error));
    EXPECT_TRUE(error.contains("/proc/self/report.html")) << error;
}

TEST(AuditTrail, EscapingAndSiblingNames)
{
    EXPECT_EQ(AuditTrail::escapeHtml("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&#39;");
    // Encoding works on the UTF-8 bytes, so the accented letter, one character, becomes two
    // escapes, %C3%A9. Hyphen and dot stay as they are.
    EXPECT_EQ(AuditTrail::percentEncode(juce::String::fromUTF8("Step 1 - A\"B'<\xc3\xa9>.tvsel")), "Step%201%20-%20A%22B%27%3C%C3%A9%3E.tvsel");
    TemporaryFolder folder("audittrail");
    const juce::File report = inFolder(folder, "r.html");
    EXPECT_EQ(AuditTrail::getUniqueSiblingFile(report, "x", ".tvsel").getFileName(), "x.tvsel");
    // With a folder called x.tvsel and a file called x (2).tvsel in place, the next free name is x
    // (3).tvsel.
    inFolder(folder, "x.tvsel").createDirectory(); // any kind of entry counts
    inFolder(folder, "x (2).tvsel").create();
    EXPECT_EQ(AuditTrail::getUniqueSiblingFile(report, "x", ".tvsel").getFileName(), "x (3).tvsel");
}

// The outside judges: tidy finds no error in the report, xmllint takes every
// selection file, and Python's HTML parser finds no script element even with
// a title that holds one.
TEST(AuditTrail, ReportAndSelectionFilesPassTheirJudges)
{
    VELK_NEED_TOOLS("/usr/bin/tidy", "/usr/bin/xmllint", "/usr/bin/python3");
    using codectest::quoted;
    using codectest::run;
    TemporaryFolder folder("audittrail");
    auto clip = editedClip();
    clip->setProperty(0x1000, std::string("<script>alert(1)</script>"), true);
    clip->setProperty(0x1005, std::string("\"quoted\" & 'single'"), true);
    const juce::File report = inFolder(folder, "report.html");
    juce::String error;
    ASSERT_TRUE(AuditTrail::exportAuditLog(clip, report, error)) << error;
    const std::string path = report.getFullPathName().toStdString();
    const auto tidy = run("tidy -e -q " + quoted(path), true);
    // tidy exits with 1 for warnings and 2 for errors, so warnings pass; they are printed below
    // for a look.
    EXPECT_LT(tidy.status, 2) << tidy.out;
    std::cout << "tidy warnings:\n" << tidy.out << std::endl;
    for (const auto& file : juce::File(folder.path().string()).findChildFiles(juce::File::findFiles, false, "*.tvsel"))
    {
        const auto lint = run("xmllint --noout " + quoted(file.getFullPathName().toStdString()), true);
        EXPECT_EQ(lint.status, 0) << file.getFileName() << lint.out;
    }
    // The program stands in single quotes for the shell, so its own strings use double quotes.
    // HTMLParser hands over tag names in lower case, which makes one comparison cover any spelling
    // of the tag.
    const auto parsed = run("/usr/bin/python3 -c 'import sys,html.parser\n"
                            "class P(html.parser.HTMLParser):\n"
                            "  def handle_starttag(self,t,a):\n"
                            "    if t==\"script\": print(\"script\")\n"
                            "P().feed(open(sys.argv[1],encoding=\"utf-8\").read())' " + quoted(path),
                            true);
    // Needed beside the search below: a parser that failed to run might print nothing, and an
    // empty output would pass as "no script found".
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.out.find("script"), std::string::npos) << parsed.out;
}

// The drawing of a shape with a hole: every ring its own polygon, and each
// point as numpy places the command list's vertices in the 400 x 200 box,
// printed with six significant digits.
TEST(AuditTrail, DrawingPointsEqualNumpysFromTheCommandList)
{
    VELK_NEED_TOOLS("/usr/bin/python3");
    ASSERT_TRUE(testsupport::havePythonModules("numpy")) << "/usr/bin/python3 with numpy";
    TemporaryFolder folder("audittrail");
    Selection s = retouchSelection();
    audio::TimeFrequencyGeometry shape = s.getFilterShape(), hole;
    // The hole must lie wholly inside the outer shape to give a second ring. Its top at 1234.5 Hz
    // stays below the slanted upper edge, which starts at 2000 Hz and rises from there.
    hole.startPath(2000, 400.0f);
    hole.addLineTo(3333, 400.0f);
    hole.addLineTo(3333, 1234.5f);
    hole.addLineTo(2000, 1234.5f);
    hole.endPath();
    shape.subtractGeometry(hole);
    // shape is a copy, so the subtraction has not touched the selection yet; without this line the
    // report would draw the outer ring alone.
    s.setFilterShape(shape);
    auto clip = cliptest::makeClip(cliptest::testSignal(1, 8000), 44100.0);
    record(*clip, "Retouch", AudioClipCommandInfo::create(AudioClipCommandId::SpectralRetouch, s, nullptr));
    const juce::File report = inFolder(folder, "report.html");
    juce::String error;
    ASSERT_TRUE(AuditTrail::exportAuditLog(clip, report, error)) << error;

    // The commands, one a line: kind, sample index and frequency (exact).
    {
        // The enclosing block closes the stream, so the text is on disk before Python opens it.
        std::ofstream out(folder.file("commands.txt"));
        char line[96];
        for (const auto& c : s.getFilterShape().getCommandList())
        {
            // Nine significant digits are enough to restore a 32-bit float exactly, so numpy
            // starts from the same frequency as the report.
            std::snprintf(line, sizeof line, "%d %lld %.9g\n", int(c.type), c.sampleTime, double(c.frequency));
            out << line;
        }
    }
    // Kind 0 starts a ring, 1 adds a point and 2 closes the ring. Time runs from left to right and
    // frequency upwards, hence 200 minus the scaled value. For the hole's corner at 3333 and 400
    // Hz, with the box 1000 to 5000 and 100 to 2000 Hz, x is 2333 / 4000 * 400 = 233.3 and y is
    // 200 - 300 / 1900 * 200 = 168.421. The blank after each point is part of the text compared.
    const char* judge = R"(
import sys, numpy as np
t0, t1, f0, f1 = [float(v) for v in sys.argv[2:6]]
polygons, points = [], None
for line in open(sys.argv[1]):
    kind, t, f = line.split()
    kind = int(kind)
    if kind == 0:
        points = []
    if kind in (0, 1):
        x = (np.float64(int(t)) - t0) / (t1 - t0) * 400.0
        y = 200.0 - (np.float64(np.float32(f)) - f0) / (f1 - f0) * 200.0
        points.append('%.6g,%.6g ' % (x, y))
    if kind == 2:
        polygons.append(''.join(points))
for p in polygons:
    print(p)
)";
    {
        std::ofstream out(folder.file("judge.py"));
        out << judge;
    }
    const auto range = s.getFrequencyRange();
    const auto judged = codectest::run("/usr/bin/python3 " + codectest::quoted(folder.file("judge.py")) + " " +
                                           codectest::quoted(folder.file("commands.txt")) + " " +
                                           std::to_string(s.timeRange.start) + " " + std::to_string(s.timeRange.end) +
                                           " " + juce::String(range.start, 9).toStdString() + " " +
                                           juce::String(range.end, 9).toStdString(),
                                       true);
    ASSERT_EQ(judged.status, 0) << judged.out;
    std::vector<std::string> expected;
    std::istringstream lines(judged.out);
    for (std::string line; std::getline(lines, line);)
        expected.push_back(line);
    ASSERT_EQ(expected.size(), 2u) << "the outer ring and the hole";

    std::vector<std::string> drawn;
    const std::string html = load(report);
    // Must equal the report's markup to the letter. If the polygon's style or the order of its
    // attributes changes, nothing is found here and the comparison fails with an empty list.
    const std::string open = "<polygon style=\"fill:lightgrey;stroke:none\" points=\"";
    for (auto at = html.find(open); at != std::string::npos; at = html.find(open, at + 1))
    {
        const auto from = at + open.size();
        drawn.push_back(html.substr(from, html.find('"', from) - from));
    }
    // Compares text, not numbers, and in order: the rings must be drawn in the order of the
    // command list, with the same digits and the same trailing blank.
    EXPECT_EQ(drawn, expected);
}
