/*
 * Builds a panel from a list of parameter indices, giving each one a label and a knob, switch or
 * choice box in a grid filled row by row. Knobs are attached to their parameters, while switches
 * and boxes report to the panel, which stores an undo state, writes the value and refreshes. The
 * cells own their components, and the processor stays the source of the values shown.
 */
#include "effects/creative/HalvaneParameterGrid.h"

#include "effects/creative/PanelFrame.h"

#include <cmath>

namespace velk::audio
{
// At least one column is kept because resized and the row count divide by columnCount.
ParameterGridUI::ParameterGridUI(BaseAudioProcessor* processor, std::vector<Control> controls, int columns)
    : ProcessorUI(processor), target(processor), columnCount(std::max(1, columns))
{
    cells.reserve(controls.size());
    for (const Control& c : controls)
    {
        // A cell ends up with its label and just one of the three controls; the other pointers
        // stay null, and the rest of the code tells the kinds apart by that.
        Cell cell{c, std::make_unique<juce::Label>(), nullptr, nullptr, nullptr};
        const ParameterDescription d = processor->getParameterDescription(c.index);
        const juce::String name = juce::String::fromUTF8(d.name.c_str());
        panel_frame::setUpLabel(*cell.label, name + " label", c.label, 13.0f,
                                juce::Justification::centred);
        addAndMakeVisible(*cell.label);
        switch (c.kind)
        {
        case Kind::Knob:
            cell.knob = std::make_unique<ProcessorParameterSlider>(name);
            panel_frame::setUpSlider(*cell.knob, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 72,
                                     20);
            addAndMakeVisible(*cell.knob);
            break;
        case Kind::Switch:
            cell.toggle = std::make_unique<juce::ToggleButton>();
            cell.toggle->setName(name);
            cell.toggle->addListener(this);
            addAndMakeVisible(*cell.toggle);
            break;
        case Kind::Choice:
        {
            cell.box = std::make_unique<juce::ComboBox>();
            std::vector<std::pair<const char*, int>> none;
            panel_frame::setUpComboBox(*cell.box, name, none);
            // Item ids are the value plus one, because a ComboBox uses id 0 for "nothing
            // selected". A range of 0 to 3 gives ids 1 to 4; a minimum of -1 would collide with 0.
            for (int v = int(std::lround(d.minValue)); v <= int(std::lround(d.maxValue)); ++v)
                cell.box->addItem(juce::String::fromUTF8(processor->formatParameterValue(c.index, float(v)).c_str()),
                                  v + 1);
            cell.box->addListener(this);
            addAndMakeVisible(*cell.box);
            break;
        }
        }
        cells.push_back(std::move(cell));
    }
    header.setName("header");
    addAndMakeVisible(header);
    // Rounded up so that a partly filled row counts: 7 cells in 3 columns give (7 + 2) / 3 = 3
    // rows, and a panel of 304 by 408.
    const int rows = (int(cells.size()) + columnCount - 1) / columnCount;
    setSize(columnCount * cellWidth + 16, top + rows * cellHeight + 16);
    header.attach(this);
    for (Cell& cell : cells)
        if (cell.knob != nullptr)
            cell.knob->attach(processor, cell.control.index);
    updateParameterControls();
}

ParameterGridUI::~ParameterGridUI()
{
    for (Cell& cell : cells)
    {
        if (cell.toggle != nullptr)
            cell.toggle->removeListener(this);
        if (cell.box != nullptr)
            cell.box->removeListener(this);
    }
    // The listeners are gone by now, and the controls are deleted while the panel they are
    // children of is still whole.
    cells.clear();
}

void ParameterGridUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void ParameterGridUI::resized()
{
    ProcessorUI::resized();
    header.setBounds(0, 0, getWidth(), 48);
    for (size_t i = 0; i < cells.size(); ++i)
    {
        // Column from the remainder, row from the quotient: in 3 columns cell 4 lands at x = 8 +
        // 96 = 104, y = 56 + 112 = 168.
        const int x = 8 + int(i) % columnCount * cellWidth, y = top + int(i) / columnCount * cellHeight;
        Cell& cell = cells[i];
        cell.label->setBounds(x, y, cellWidth - 8, 32);
        if (cell.knob != nullptr)
            cell.knob->setBounds(x, y + 32, cellWidth - 8, cellHeight - 40);
        if (cell.toggle != nullptr)
            cell.toggle->setBounds(x + cellWidth / 2 - 16, y + 40, 24, 24);
        if (cell.box != nullptr)
            cell.box->setBounds(x, y + 40, cellWidth - 8, 24);
    }
}

void ParameterGridUI::updateParameterControls()
{
    for (Cell& cell : cells)
    {
        // Switches and boxes are set without notification, so a refresh does not come back as a
        // write.
        const float value = target->getParameterValue(cell.control.index);
        if (cell.knob != nullptr)
            panel_frame::refreshSlider(*cell.knob, target);
        if (cell.toggle != nullptr)
            cell.toggle->setToggleState(panel_frame::isOn(value), juce::dontSendNotification);
        if (cell.box != nullptr)
            cell.box->setSelectedId(int(std::lround(value)) + 1, juce::dontSendNotification);
    }
}

void ParameterGridUI::buttonClicked(juce::Button* button)
{
    for (Cell& cell : cells)
        if (cell.toggle.get() == button)
        {
            // A ToggleButton flips before it reports the click, so the state read below is already
            // the new one: lit writes 1, unlit writes 0.
            panel_frame::storeUndoState(target);
            // The opposite of what the switch shows; it follows the value.
            target->setParameterValue(cell.control.index, cell.toggle->getToggleState() ? 1.0f : 0.0f, nullptr, true);
            updateParameterControls();
            return;
        }
}

void ParameterGridUI::comboBoxChanged(juce::ComboBox* box)
{
    panel_frame::storeUndoState(target);
    // An id of 0 means no item is chosen; nothing is written then, and the refresh below puts the
    // box back to the parameter's value.
    for (Cell& cell : cells)
        if (cell.box.get() == box && box->getSelectedId() > 0)
        {
            target->setParameterValue(cell.control.index, float(box->getSelectedId() - 1), nullptr, true);
            break;
        }
    updateParameterControls();
}

// The first cell with the index wins if it was listed twice. The panel keeps ownership of what is
// returned.
juce::Component* ParameterGridUI::getControl(int index) const
{
    for (const Cell& cell : cells)
        if (cell.control.index == index)
        {
            if (cell.knob != nullptr)
                return cell.knob.get();
            if (cell.toggle != nullptr)
                return cell.toggle.get();
            return cell.box.get();
        }
    return nullptr;
}
} // namespace velk::audio
