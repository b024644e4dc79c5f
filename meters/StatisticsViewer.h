#pragma once

// The window content with the statistics of a finished statistics task over
// a clip selection: five loudness values and a table of sixteen measurements
// per channel. Clicking a peak or maximum cell moves the editor's play cursor
// to where it lies; the report can be saved as text, CSV, HTML, Markdown or
// RTF, or copied to the clipboard as tab-separated text. All texts are made
// once, in the constructor. Message thread only.

#include "core/FormattedTextEncoders.h"
#include "core/audio/AudioFormat.h"
#include "document/Selection.h"
#include "document/StatisticsTask.h"
#include "multitrack/views/base/BaseEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace velk
{
class StatisticsViewer : public juce::Component, public juce::TableListBoxModel, public juce::Button::Listener
{
public:
    static constexpr int numChannelRows = 16;

    // The task has finished; its results are copied here. The editor (not
    // owned) may be null; the clip and selection come from it when it holds
    // a clip.
    StatisticsViewer(const audio::AudioFormat& format, editing::StatisticsTask* task, BaseEditor* editor);
    ~StatisticsViewer() override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    void cellClicked(int row, int columnId, const juce::MouseEvent& e) override;
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The whole report in the encoder's format; empty without a clip.
    juce::String getText(BaseFormattedTextEncoder* encoder);

    // The report in the file type of the save dialog's filter index (0 text,
    // 1 CSV, 2 HTML, 3 Markdown, 4 RTF), written through a temporary file in
    // the same folder that replaces the target only once complete. False,
    // after the warning, when it cannot be written.
    bool saveToFile(const juce::File& file, int filterIndex);
    // The save dialog, then saveToFile.
    void saveWithDialog();
    void copyToClipboard();

    // The report's bytes as they are written: UTF-16 LE after FF FE for a
    // Unicode encoder, else UTF-8, line feeds as CR LF.
    static juce::MemoryBlock encodeForFile(const juce::String& text, bool unicode);
    static std::unique_ptr<BaseFormattedTextEncoder> createEncoder(int filterIndex);

    // Shows a warning (title, text); tests replace it.
    static std::function<void(const juce::String&, const juce::String&)> showWarning;

    const std::vector<std::vector<juce::String>>& getChannelRows() const { return channelRows; }
    const std::vector<std::vector<juce::String>>& getSummaryRows() const { return summaryRows; }
    juce::TableListBox* getTable() const { return table.get(); }
    juce::TextButton* getOkButton() const { return okButton.get(); }
    juce::TextButton* getSaveButton() const { return saveButton.get(); }
    juce::TextButton* getCopyButton() const { return copyButton.get(); }
    const std::vector<std::unique_ptr<juce::Label>>& getSummaryLabels() const { return summaryLabels; }
    const std::vector<std::unique_ptr<juce::TextEditor>>& getSummaryFields() const { return summaryFields; }

private:
    juce::String timeText(long long position, double rate) const;

    BaseEditor* editor = nullptr;
    audio::AudioFormat format;
    std::shared_ptr<audio::AudioClip> clip;
    Selection selection;
    int oversampling = 4;
    std::vector<long long> maxSamplePeakPositions, minSamplePeakPositions, maxTruePeakPositions,
        minTruePeakPositions, maxShortTermRmsPositions;
    std::unique_ptr<juce::TableListBox> table;
    std::vector<std::unique_ptr<juce::Label>> summaryLabels;
    std::vector<std::unique_ptr<juce::TextEditor>> summaryFields;
    std::unique_ptr<juce::TextButton> okButton, saveButton, copyButton;
    std::vector<std::vector<juce::String>> channelRows;
    std::vector<std::vector<juce::String>> summaryRows;
};
} // namespace velk
