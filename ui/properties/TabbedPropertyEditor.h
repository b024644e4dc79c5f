#pragma once

// Several settings pages in tabs with one row of OK, Cancel and Apply. Values
// reach the containers only on OK or Apply; the ids the user changed on any
// page are collected for the owner. Message thread only.

#include "ui/properties/PropertyEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <memory>
#include <set>

namespace velk
{
class TabbedPropertyEditor : public juce::Component,
                             public juce::Button::Listener,
                             public PropertyPageComponent::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Every page has been applied (Apply or OK).
        virtual void propertyEditorApply(TabbedPropertyEditor* editor) = 0;
        // From the dialog's destructor, after its pages are gone.
        virtual void propertyEditorClosed(TabbedPropertyEditor* editor) { (void)editor; }
    };

    enum Results
    {
        confirmed = 1,
        cancelled = 2
    };

    TabbedPropertyEditor();
    ~TabbedPropertyEditor() override;

    // A page over the container; the tabs own it.
    void addPage(const juce::String& name, PropertyContainer* container,
                 const std::list<std::shared_ptr<BasePropertyRepresentation>>& representations);
    // A ready-made page, named by its component name; the tabs own it.
    void addPage(PropertyPageComponent* page);
    void addListener(Listener* listener);

    // Puts the dialog on the desktop with a title bar and a close box and
    // runs it modally: 1 after OK, 2 after Cancel or the close box.
    int runModal(const juce::String& title);

    juce::TabbedComponent& getTabs() { return *tabs; }
    juce::TextButton& getOkButton() { return *okButton; }
    juce::TextButton& getCancelButton() { return *cancelButton; }
    juce::TextButton& getApplyButton() { return *applyButton; }

    void onUserChangedValue(PropertyPageComponent* page, int propertyId, const Variant& value) override;
    void buttonClicked(juce::Button* button) override;
    void userTriedToCloseWindow() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // Ids announced by any page since the dialog was made.
    std::set<int> changedPropertyIds;

private:
    void applyAll();
    void finish(int result);

    std::list<Listener*> listeners;
    std::unique_ptr<juce::TabbedComponent> tabs;
    std::unique_ptr<juce::TextButton> applyButton, okButton, cancelButton;
};
} // namespace velk
