#pragma once

// Chooses which automation curves a multitrack track has: the targets
// without a curve on the left, the existing curves on the right, and arrow
// buttons that create or erase a curve as one change of the session each.
//
// Message thread only. Creating and erasing curves run under the session's
// track lock, which readers of the curves take too.

#include "multitrack/model/Timeline.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

class AutomationCurveChooser : public juce::Component, public juce::Button::Listener
{
public:
    using CurveId = velk::editing::TimelineTrack::AutomationCurveId;
    using Entry = std::pair<CurveId, juce::String>;

    class Model : public juce::ListBoxModel
    {
    public:
        explicit Model(AutomationCurveChooser& owner) : chooser(owner) {}
        int getNumRows() override { return int(entries.size()); }
        void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;

        std::vector<Entry> entries;

    private:
        AutomationCurveChooser& chooser;
    };

    // A track index that names no track leaves the chooser without a track:
    // empty lists and both arrows disabled.
    AutomationCurveChooser(std::shared_ptr<velk::editing::Timeline> session, int trackIndex);
    ~AutomationCurveChooser() override;

    void updateTables();
    static void addEntry(const std::set<CurveId>& existing, CurveId id, const juce::String& text,
                         std::vector<Entry>& targets, std::vector<Entry>& actives);
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::ListBox& getTargetList() { return targetList; }
    juce::ListBox& getActiveList() { return activeList; }
    juce::Button& getAddButton() { return addButton; }
    juce::Button& getRemoveButton() { return removeButton; }
    juce::Button& getCloseButton() { return closeButton; }
    const Model& getTargetModel() const { return targetModel; }
    const Model& getActiveModel() const { return activeModel; }

private:
    Model targetModel{*this}, activeModel{*this};
    juce::ListBox targetList, activeList;
    juce::Label targetLabel, activeLabel;
    velk::IconButton addButton, removeButton;
    juce::TextButton closeButton;
    std::shared_ptr<velk::editing::Timeline> session;
    int shownTrack;
    std::shared_ptr<velk::editing::TimelineTrack> track;
};
