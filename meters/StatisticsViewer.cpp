/*
 * Shows the results of a statistics task and exports them as text. The constructor turns the
 * results into strings once, in summaryRows and channelRows, and the table, the fields and getText
 * all read those, so screen and export agree. The task itself is not kept: only the peak positions
 * and the oversampling factor are copied, for moving the editor's cursor on a click. Saving and
 * copying both go through getText with a chosen encoder; saving then converts the text to bytes
 * and replaces the target file.
 */
#include "meters/StatisticsViewer.h"

#include "document/AudioClip.h"
#include "meters/ClipHolder.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/TimeString.h"
#include "workspace/NativeFileChooser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velk
{
// A replaceable function, so the warning can be redirected; the default box is asynchronous and
// does not hold up the caller.
std::function<void(const juce::String&, const juce::String&)> StatisticsViewer::showWarning =
    [](const juce::String& title, const juce::String& text) {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text);
    };

namespace
{
// Takes the size without the sign, as minimum peaks are usually negative: -0.5 gives -6.02 dB.
// Zero gives minus infinity without calling the logarithm.
float decibels(double value)
{
    const float magnitude = std::fabs(float(value));
    return magnitude == 0.0f ? -std::numeric_limits<float>::infinity() : 20.0f * std::log10(magnitude);
}

juce::String fixed(double value, int decimals)
{
    return juce::String(value, decimals, false);
}

juce::String decibelText(double value)
{
    return fixed(decibels(value), 2) + " dB";
}

// Gives zero for an index outside the list, so a task with fewer entries than the format has
// channels still fills the table.
template <typename T>
T at(const std::vector<T>& values, int k)
{
    return k >= 0 && k < int(values.size()) ? values[size_t(k)] : T{};
}

// The order is fixed: the constructor fills cells by these row numbers and cellClicked picks
// positions by them, so a change here must be made in both.
const char* const channelRowNames[StatisticsViewer::numChannelRows] = {
    "Global RMS (AES17)",
    "Global RMS (Mathematical)",
    "Maximum sample peak level",
    "Maximum sample peak position",
    "Minimum sample peak level",
    "Minimum sample peak position",
    "Maximum true peak level",
    "Maximum true peak position",
    "Minimum true peak level",
    "Minimum true peak position",
    "Maximum short-term RMS level",
    "Maximum short-term RMS position",
    "Average short-term RMS level",
    "DC offset (average)",
    "Number of zero crossings",
    "Zero crossing rate",
};
} // namespace

// Both task and sourceEditor may be null. Without a task the channel cells stay empty; without an
// editor that holds a clip, getText returns nothing.
StatisticsViewer::StatisticsViewer(const audio::AudioFormat& clipFormat, editing::StatisticsTask* task,
                                   BaseEditor* sourceEditor)
    : editor(sourceEditor), format(clipFormat)
{
    // Works on the viewer's own copy of the format; the descriptions name the table columns below.
    format.updateSpeakerDescriptions();
    const double rate = format.sampleRate;
    // A dynamic_cast of a null pointer gives null, so a missing editor needs no test of its own.
    if (auto* holder = dynamic_cast<ClipHolder*>(editor))
    {
        clip = holder->getAudioClip();
        if (clip != nullptr)
            selection = editor->getSelection();
    }

    table = std::make_unique<juce::TableListBox>(juce::String(), this);
    addAndMakeVisible(*table);

    const int channels = format.getNumOfChannels();
    float truePeak = -std::numeric_limits<float>::infinity();
    // The overall true peak is the largest size in either direction over all channels: a maximum
    // of 0.5 and a minimum of -0.8 give -1.94 dB.
    if (task != nullptr)
        for (int k = 0; k < channels; ++k)
            truePeak = std::max({ truePeak, decibels(at(task->maxTruePeak, k)), decibels(at(task->minTruePeak, k)) });
    const float nothing = -std::numeric_limits<float>::infinity();
    const double summaryValues[5] = {
        task != nullptr ? task->integratedLoudness : nothing,
        task != nullptr ? task->loudnessRange : 0.0f,
        truePeak,
        task != nullptr ? task->loudness.getMaxShortTermLoudness() : nothing,
        task != nullptr ? task->loudness.getMaxMomentaryLoudness() : nothing,
    };
    const char* const summaryNames[5] = {
        "Loudness (EBU R-128)", "Loudness range (EBU R-128)", "True peak (EBU R-128)",
        "Maximum short-term loudness (EBU R-128)", "Maximum momentary loudness (EBU R-128)",
    };
    for (int i = 0; i < 5; ++i)
    {
        // Stored without the colon that the label adds, because getText writes these rows as they
        // are.
        summaryRows.push_back({ juce::translate(summaryNames[i]), fixed(summaryValues[i], 2) });
        auto label = std::make_unique<juce::Label>(juce::String(), summaryRows.back()[0] + ":");
        label->setEditable(false);
        addAndMakeVisible(*label);
        auto field = std::make_unique<juce::TextEditor>(juce::String());
        field->setReadOnly(true);
        field->setText(summaryRows.back()[1], false);
        addAndMakeVisible(*field);
        summaryLabels.push_back(std::move(label));
        summaryFields.push_back(std::move(field));
    }

    okButton = std::make_unique<juce::TextButton>(juce::translate("OK"));
    saveButton = std::make_unique<juce::TextButton>(juce::translate("Save to file..."));
    copyButton = std::make_unique<juce::TextButton>(juce::translate("Copy to Clipboard"));
    for (auto* b : { okButton.get(), saveButton.get(), copyButton.get() })
    {
        b->addListener(this);
        addAndMakeVisible(*b);
    }

    if (task != nullptr)
    {
        // At least 1, as cellClicked divides by it.
        oversampling = std::max(task->oversampling, 1);
        maxSamplePeakPositions = task->maxSamplePeakPosition;
        minSamplePeakPositions = task->minSamplePeakPosition;
        maxTruePeakPositions = task->maxTruePeakPosition;
        minTruePeakPositions = task->minTruePeakPosition;
        maxShortTermRmsPositions = task->maxShortTermRmsPosition;
    }

    // Entry 0 of each row is its name, and channel k is entry k + 1.
    channelRows.assign(numChannelRows, std::vector<juce::String>(size_t(channels) + 1));
    // True peak positions count oversampled frames, so they need the higher rate: frame 192000 at
    // 4 times 48000 Hz is one second.
    const double overRate = rate * double(oversampling);
    for (int row = 0; row < numChannelRows; ++row)
        channelRows[size_t(row)][0] = juce::translate(channelRowNames[row]);
    if (task != nullptr)
        for (int k = 0; k < channels; ++k)
        {
            auto cell = [&](int row) -> juce::String& { return channelRows[size_t(row)][size_t(k) + 1]; };
            const double rms = at(task->globalRms, k);
            // The factor is the square root of 2, which adds 3.01 dB. A full-scale sine has an RMS
            // of 0.7071, so it reads about 0 dB here and -3.01 dB in the next row.
            cell(0) = decibelText(rms * 1.4142135623730951);
            cell(1) = decibelText(rms);
            cell(2) = decibelText(at(task->maxSamplePeak, k));
            cell(3) = timeText(at(maxSamplePeakPositions, k), rate);
            cell(4) = decibelText(at(task->minSamplePeak, k));
            cell(5) = timeText(at(minSamplePeakPositions, k), rate);
            cell(6) = decibelText(at(task->maxTruePeak, k));
            cell(7) = timeText(at(maxTruePeakPositions, k), overRate);
            cell(8) = decibelText(at(task->minTruePeak, k));
            cell(9) = timeText(at(minTruePeakPositions, k), overRate);
            cell(10) = decibelText(at(task->maxShortTermRms, k));
            cell(11) = timeText(at(maxShortTermRmsPositions, k), rate);
            cell(12) = decibelText(at(task->averageShortTermRms, k));
            // The offset is a fraction of full scale, shown in percent: 0.001 becomes 0.100%.
            cell(13) = fixed(at(task->dcOffset, k) * 100.0, 3) + "%";
            const long long crossings = at(task->zeroCrossings, k);
            cell(14) = juce::String(crossings);
            // No analysed frames: no crossings per second either.
            const double perSecond =
                task->sampleCount > 0 ? double(crossings) * rate / double(task->sampleCount) : 0.0;
            // Counts crossings in both directions if the task does; 2000 of them in 48000 frames
            // at 48000 Hz read 2000.00 Hz.
            cell(15) = fixed(perSecond, 2) + " Hz";
        }

    auto& header = table->getHeader();
    // Column ids start at 1, as JUCE does not allow 0. Channel k has id k + 2, which paintCell,
    // cellClicked and getText rely on.
    header.addColumn(juce::translate("Description"), 1, 280, 30, -1, 15);
    for (int k = 0; k < channels; ++k)
    {
        const auto& d = format.speakerDescriptions;
        const juce::String name = k < int(d.size()) && d[size_t(k)] != nullptr
                                      ? juce::translate(juce::String::fromUTF8(d[size_t(k)]->name.c_str()))
                                      : juce::String();
        header.addColumn(name, k + 2, 100, 40, -1, 15);
    }
    // Comes last because it calls resized, which uses the table and the buttons.
    setSize(800, 624);
}

StatisticsViewer::~StatisticsViewer()
{
    // The table holds this object as its model, so it goes first, while the rows it may ask for
    // still exist.
    table.reset();
    summaryLabels.clear();
    summaryFields.clear();
}

// The rate must be the one that position is counted in. The other settings are fixed, so times
// look the same in the table and in exported text.
juce::String StatisticsViewer::timeText(long long position, double rate) const
{
    TimeFormatSettings settings;
    settings.timeMode = hourMinSecMs;
    settings.beatsPerMinute = 120.0;
    settings.beatsPerBar = 4;
    settings.sampleOffset = 0;
    return TimeString::format(position, rate, settings, false);
}

int StatisticsViewer::getNumRows()
{
    return numChannelRows;
}

void StatisticsViewer::paintRowBackground(juce::Graphics& g, int, int, int, bool selected)
{
    if (selected)
        g.fillAll(findColour(0x2001002));
}

void StatisticsViewer::paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
{
    g.setFont(15.0f);
    g.setColour(selected ? juce::Colours::black : juce::Colours::white);
    // JUCE may ask for rows past the last one, so the row is checked before it is used as an
    // index. Column ids start at 1 and the strings at 0.
    if (row < 0 || row >= numChannelRows || columnId < 1 || columnId > int(channelRows[size_t(row)].size()))
        return;
    g.drawText(channelRows[size_t(row)][size_t(columnId - 1)], 4, 0, width - 8, height,
               juce::Justification::centredLeft, true);
}

// Moves the editor's cursor to the peak behind the clicked cell. Only rows 2 to 11 have a
// position, and the level and position rows of a pair lead to the same frame. The description
// column does nothing.
void StatisticsViewer::cellClicked(int row, int columnId, const juce::MouseEvent&)
{
    const int channels = format.getNumOfChannels();
    if (editor == nullptr || columnId < 2 || columnId > channels + 1 || row < 2 || row > 11)
        return;
    const int k = columnId - 2;
    long long frame = 0;
    switch (row)
    {
        case 2:
        case 3: frame = at(maxSamplePeakPositions, k); break;
        case 4:
        case 5: frame = at(minSamplePeakPositions, k); break;
        case 6:
        // Converts oversampled frames back to frames of the clip, rounding down: 10003 at 4 times
        // gives 2500.
        case 7: frame = at(maxTruePeakPositions, k) / oversampling; break;
        case 8:
        case 9: frame = at(minTruePeakPositions, k) / oversampling; break;
        // The guard above leaves only rows 10 and 11 for this case.
        default: frame = at(maxShortTermRmsPositions, k); break;
    }
    editor->setCursorPosition(frame, true, true);
}

// Writes a heading and three tables: source, summary and channels. The encoder must be given begin
// first and end before its string is fetched.
juce::String StatisticsViewer::getText(BaseFormattedTextEncoder* encoder)
{
    if (clip == nullptr || encoder == nullptr)
        return {};
    using A = BaseFormattedTextEncoder::TextAlignment;
    encoder->begin();
    encoder->writeHeader(1, juce::translate("Statistics"));
    const juce::String path =
        juce::String::fromUTF8(clip->getProperty<std::string>(audio::AudioClip::FilePathProperty, std::string()).c_str());
    const double rate = format.sampleRate;
    encoder->writeTable({ juce::translate("Source"), juce::String() }, { A::Left, A::Left },
                        { { juce::translate("File"), path },
                          { juce::translate("Selection"), timeText(selection.timeRange.start, rate) + " - " +
                                                              timeText(selection.timeRange.end, rate) } });
    encoder->writeTable({ juce::translate("Measurements"), juce::String() }, { A::Left, A::Right }, summaryRows);
    // Heading and alignments get one entry for the names and one per channel, the same width as
    // the rows in channelRows.
    std::vector<juce::String> header{ juce::translate("Channel Measurements") };
    std::vector<A> alignments{ A::Left };
    for (int k = 0; k < format.getNumOfChannels(); ++k)
    {
        // The names are taken from the table's header, so the table has to exist here.
        header.push_back(table->getHeader().getColumnName(k + 2));
        alignments.push_back(A::Right);
    }
    encoder->writeTable(header, alignments, channelRows);
    encoder->end();
    return encoder->getEncodedString();
}

// The index is the position in the filter list of saveWithDialog, so both must keep the same
// order. An unknown index gives tab-separated text.
std::unique_ptr<BaseFormattedTextEncoder> StatisticsViewer::createEncoder(int filterIndex)
{
    switch (filterIndex)
    {
        case 1: return std::make_unique<PureTextEncoder>("\n", ",");
        case 2: return std::make_unique<HTMLEncoder>();
        case 3: return std::make_unique<MarkDownEncoder>("\n");
        case 4: return std::make_unique<RTFEncoder>();
        case 0:
        default: return std::make_unique<PureTextEncoder>("\n", "\t");
    }
}

// Makes line ends CR LF and returns the bytes of the file: UTF-16 if unicode is set, otherwise
// UTF-8 without a mark.
juce::MemoryBlock StatisticsViewer::encodeForFile(const juce::String& text, bool unicode)
{
    juce::String lines;
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        // Adds CR only where it is absent: "a\nb" gains one, while "a\r\nb" stays as it is.
        if (c == '\n' && previous != '\r')
            lines << '\r';
        lines << juce::String::charToString(c);
        previous = c;
    }
    juce::MemoryOutputStream out;
    if (unicode)
    {
        // FF FE marks little-endian UTF-16, the byte order in which writeShort writes the units
        // below.
        out.writeByte(char(0xFF));
        out.writeByte(char(0xFE));
        const auto utf16 = lines.toUTF16();
        const juce::CharPointer_UTF16::CharType* units = utf16.getAddress();
        for (size_t i = 0; units[i] != 0; ++i)
            out.writeShort(short(units[i]));
    }
    else
    {
        const std::string utf8 = lines.toStdString();
        out.write(utf8.data(), utf8.size());
    }
    return out.getMemoryBlock();
}

// Returns whether the target was replaced. A failure to open, write or replace ends in the same
// warning.
bool StatisticsViewer::saveToFile(const juce::File& file, int filterIndex)
{
    auto encoder = createEncoder(filterIndex);
    const juce::MemoryBlock bytes = encodeForFile(getText(encoder.get()), encoder->supportsUnicode());
    // The old file stays until the new one is complete.
    juce::TemporaryFile temporary(file);
    bool written = false;
    {
        // The inner block closes the stream before the replacement, since Windows does not move a
        // file that is still open.
        juce::FileOutputStream out(temporary.getFile(), 32768);
        // Buffered bytes can still fail, so the status is read after the flush.
        if (out.openedOk())
            written = out.write(bytes.getData(), bytes.getSize()) && (out.flush(), out.getStatus().wasOk());
    }
    if (written)
        written = temporary.overwriteTargetFileWithTemporary();
    if (!written)
        showWarning(juce::translate("Statistics"),
                    juce::translate("Unable to open the file #FILE# for writing").replace("#FILE#", file.getFileName()));
    return written;
}

void StatisticsViewer::saveWithDialog()
{
    // The order decides the encoder, as createEncoder goes by the chosen index.
    std::list<files::FileFilter> filters{ files::FileFilter(juce::translate("Text files").toStdString(), "txt"),
                                          files::FileFilter(juce::translate("Comma separated files").toStdString(), "csv"),
                                          files::FileFilter(juce::translate("HTML files").toStdString(), "html"),
                                          files::FileFilter(juce::translate("Markdown files").toStdString(), "md"),
                                          files::FileFilter(juce::translate("Richt text format files").toStdString(), "rtf") };
    ui::NativeFileChooser chooser(juce::translate("Save Statistics to File").toStdString(), files::File(), filters);
    // A cancelled dialog or an empty result writes nothing and shows no warning.
    if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty())
        return;
    saveToFile(juce::File(juce::String::fromUTF8(chooser.results.front().c_str())), chooser.selectedFilterIndex);
}

void StatisticsViewer::copyToClipboard()
{
    // The same tab-separated form as the plain text file, which spreadsheets paste into columns.
    PureTextEncoder encoder("\n", "\t");
    juce::SystemClipboard::copyTextToClipboard(getText(&encoder));
    // On X11 the claim of the clipboard waits in the output buffer until the
    // next request; asking for the owner sends it now.
    (void)juce::SystemClipboard::getTextFromClipboard();
}

// OK only hides the viewer; it does not delete it.
void StatisticsViewer::buttonClicked(juce::Button* button)
{
    if (button == okButton.get())
        setVisible(false);
    else if (button == saveButton.get())
        saveWithDialog();
    else if (button == copyButton.get())
        copyToClipboard();
}

void StatisticsViewer::paint(juce::Graphics& g)
{
    // With a look and feel that is not a BaseTheme, nothing is painted here.
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
}

// Cuts strips from the bottom upwards and gives the table what is left. At 800 by 624 the inner
// area is 768 by 592; the buttons and their gap take 44, five summary rows 160 and a last gap 8,
// leaving 380 for the table. Each cut is limited to the space that remains, so a small window
// squeezes parts to zero size, the table first.
void StatisticsViewer::resized()
{
    auto area = getLocalBounds().reduced(16);
    area.setSize(std::max(area.getWidth(), 0), std::max(area.getHeight(), 0));
    auto buttons = area.removeFromBottom(std::min(28, area.getHeight()));
    okButton->setBounds(buttons.removeFromLeft(std::min(120, buttons.getWidth())));
    saveButton->setBounds(buttons.removeFromRight(std::min(152, buttons.getWidth())));
    buttons.removeFromRight(std::min(16, buttons.getWidth()));
    copyButton->setBounds(buttons.removeFromRight(std::min(152, buttons.getWidth())));
    area.removeFromBottom(std::min(16, area.getHeight()));
    // Runs backwards because the strips are cut from the bottom: the last row is placed first and
    // the first ends on top.
    for (int i = int(summaryLabels.size()) - 1; i >= 0; --i)
    {
        auto row = area.removeFromBottom(std::min(24, area.getHeight()));
        summaryLabels[size_t(i)]->setBounds(row.removeFromLeft(std::min(280, row.getWidth())));
        summaryFields[size_t(i)]->setBounds(row);
        area.removeFromBottom(std::min(8, area.getHeight()));
    }
    area.removeFromBottom(std::min(8, area.getHeight()));
    table->setBounds(area);
}
} // namespace velk
