#pragma once

// Settings pages built from property representations over one property
// container: a column of rows (label left, control right). Edits stay in the
// controls, announced to the page's listeners as they are made, until the
// page is applied (OK, Apply or Return). Message thread only.

#include "core/PropertyContainer.h"
#include "core/PropertyRepresentations.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <memory>
#include <vector>

namespace velk
{
class PropertyPageComponent : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onApply(PropertyPageComponent* page, PropertyContainer* container)
        {
            (void)page;
            (void)container;
        }
        virtual void onUserChangedValue(PropertyPageComponent* page, int propertyId, const Variant& value)
        {
            (void)page;
            (void)propertyId;
            (void)value;
        }
    };

    virtual void apply() = 0;
    virtual void addListener(Listener* l) { listeners.push_back(l); }
    virtual void removeListener(Listener* l);

protected:
    std::vector<Listener*> listeners;
};

class PropertyEditor;

// One row of a page.
class BasePropertyUiElement
{
public:
    BasePropertyUiElement(PropertyEditor* page, PropertyContainer* container,
                          std::shared_ptr<BasePropertyRepresentation> representation);
    virtual ~BasePropertyUiElement();
    virtual juce::Component* getControlComponent() { return nullptr; }
    virtual juce::Component* getLabelComponent() { return label.get(); }
    virtual void apply() {}
    virtual void update() {}
    // Tells the page's listeners of a value the user entered, unless it is
    // empty or equals the stored one.
    void notifyValueChange(const Variant& value);
    int getPropertyId() const { return propertyId; }

protected:
    PropertyEditor* page;
    PropertyContainer* container;
    std::shared_ptr<BasePropertyRepresentation> representation;
    juce::String labelText;
    std::unique_ptr<juce::Label> label;
    int propertyId;
};

class PropertyEditor : public PropertyPageComponent,
                       public juce::Button::Listener,
                       public juce::KeyListener,
                       public PropertyContainer::Listener
{
public:
    enum UsageMode
    {
        window = 0,
        modalDialog = 1,
        embedded = 2
    };
    enum Results
    {
        confirmed = 1,
        cancelled = 2
    };

    PropertyEditor(const juce::String& name, PropertyContainer* container, UsageMode mode);
    ~PropertyEditor() override;

    void addRepresentation(std::shared_ptr<BasePropertyRepresentation> representation);
    void addRepresentations(const std::list<std::shared_ptr<BasePropertyRepresentation>>& representations);
    void clearRepresentations();
    void updateLayout();

    void apply() override;
    void addListener(PropertyPageComponent::Listener* l) override;
    virtual void userChangedValue(int propertyId, const Variant& value);

    void buttonClicked(juce::Button* button) override;
    using juce::Component::keyPressed;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    void propertyChanged(int id, const Variant& value) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void userTriedToCloseWindow() override;

    // Runs the page as a modal window; 1 confirmed, 2 cancelled.
    static int showModalDialog(const juce::String& title, PropertyContainer* container, juce::Component* focus,
                               const std::list<std::shared_ptr<BasePropertyRepresentation>>& representations,
                               PropertyPageComponent::Listener* listener);

    // The dialog's rows: the representations, or one header row saying that
    // there is nothing to edit.
    static void addDialogRows(PropertyEditor& page,
                              const std::list<std::shared_ptr<BasePropertyRepresentation>>& representations);

    bool autoSize = true;
    PropertyContainer* getContainer() const { return container; }
    juce::TextButton* getOkButton() const { return okButton.get(); }
    juce::TextButton* getCancelButton() const { return cancelButton.get(); }
    juce::TextButton* getApplyButton() const { return applyButton.get(); }
    const std::vector<std::shared_ptr<BasePropertyUiElement>>& getRows() const { return rows; }

protected:
    PropertyContainer* container;

private:
    void finish(int result);

    UsageMode mode;
    std::vector<std::shared_ptr<BasePropertyUiElement>> rows;
    std::unique_ptr<juce::TextButton> okButton, cancelButton, applyButton;
};
} // namespace velk
