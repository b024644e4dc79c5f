#pragma once

// A clickable header with a power icon that switches a group of options on
// and off; the title is the component's name.

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <memory>

namespace velk
{
class OptionGroupComponent : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void toggleStateChanged(OptionGroupComponent* group, bool enabled) = 0;
    };

    OptionGroupComponent();
    ~OptionGroupComponent() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    bool enabledState = false;
    bool headerPressed = false;
    int headerHeight = 26;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

private:
    std::list<Listener*> listeners;
    std::unique_ptr<juce::Drawable> powerIcon;
    std::unique_ptr<juce::Drawable> iconCopy;
    bool iconCopyEnabled = false;
};
} // namespace velk
