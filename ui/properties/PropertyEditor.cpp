#include "ui/properties/PropertyEditor.h"

#include "ui/widgets/TimeString.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/IconButton.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velk
{
namespace
{
int leadingInt(const juce::String& text)
{
    return int(TimeString::readLeadingNumber(text, std::numeric_limits<int>::max()));
}

// Rows store a converted value; an empty one leaves the property alone.
void storeIfSet(PropertyContainer* container, int id, const Variant& value)
{
    if (container != nullptr && !value.isEmpty())
        container->setProperty(id, value, true);
}

bool sameBytes(const Variant& a, const Variant& b)
{
    return a.toBinary() == b.toBinary();
}

juce::String valueText(const Variant& v)
{
    if (v.isType<bool>())
        return juce::translate(v.get<bool>() ? "On" : "Off");
    if (v.isType<double>())
        return juce::String(v.get<double>());
    if (v.isType<float>())
        return juce::String(v.get<float>());
    if (v.isType<int>())
        return juce::String(v.get<int>());
    if (v.isType<juce::String>())
        return v.get<juce::String>();
    if (v.isType<std::string>())
        return juce::String::fromUTF8(v.get<std::string>().c_str());
    return {};
}

Variant valueOfText(const Variant& current, const juce::String& text)
{
    if (current.isType<bool>())
        return Variant(text.equalsIgnoreCase(juce::translate("On")));
    // A number beyond the type's range (or "inf") stores nothing.
    if (current.isType<double>())
    {
        const double value = text.getDoubleValue();
        return std::isfinite(value) ? Variant(value) : Variant();
    }
    if (current.isType<float>())
    {
        const float value = float(text.getDoubleValue());
        return std::isfinite(value) ? Variant(value) : Variant();
    }
    if (current.isType<int>())
        return Variant(leadingInt(text));
    if (current.isType<juce::String>())
        return Variant(text);
    if (current.isType<std::string>())
        return Variant(text.toStdString());
    return {};
}

class TextEditorUiElement : public BasePropertyUiElement,
                            private juce::TextEditor::Listener,
                            private juce::ComboBox::Listener
{
public:
    TextEditorUiElement(PropertyEditor* p, PropertyContainer* c, std::shared_ptr<BasePropertyRepresentation> r)
        : BasePropertyUiElement(p, c, r)
    {
        auto* text = static_cast<TextEditorRepresentation*>(r.get());
        if (!text->getSuggestions().empty())
        {
            box = std::make_unique<juce::ComboBox>();
            box->setEditableText(true);
            int id = 1;
            for (const auto& s : text->getSuggestions())
                box->addItem(juce::String::fromUTF8(s.c_str()), id++);
            box->addKeyListener(page);
            box->addListener(this);
        }
        else
        {
            editor = std::make_unique<juce::TextEditor>();
            editor->setReadOnly(text->readOnly);
            editor->addKeyListener(page);
            editor->addListener(this);
        }
        update();
    }
    ~TextEditorUiElement() override
    {
        if (box != nullptr)
        {
            box->removeKeyListener(page);
            box->removeListener(this);
        }
        if (editor != nullptr)
        {
            editor->removeKeyListener(page);
            editor->removeListener(this);
        }
    }
    juce::Component* getControlComponent() override
    {
        return box != nullptr ? static_cast<juce::Component*>(box.get()) : editor.get();
    }
    juce::String currentText() const { return box != nullptr ? box->getText() : editor->getText(); }
    Variant converted() const
    {
        return container != nullptr ? valueOfText(container->getVariant(propertyId), currentText()) : Variant();
    }
    void apply() override { storeIfSet(container, propertyId, converted()); }
    void update() override
    {
        const Variant stored = container != nullptr ? container->getVariant(propertyId) : Variant();
        if (editor != nullptr)
        {
            editor->setText(valueText(stored), false);
            return;
        }
        auto* text = static_cast<TextEditorRepresentation*>(representation.get());
        int id = 1;
        if (!stored.isEmpty())
            for (const auto& s : text->getSuggestions())
            {
                const Variant candidate = valueOfText(stored, juce::String::fromUTF8(s.c_str()));
                if (!candidate.isEmpty() && sameBytes(candidate, stored))
                {
                    box->setSelectedId(id, juce::sendNotificationAsync);
                    return;
                }
                ++id;
            }
        box->setText(valueText(stored), juce::dontSendNotification);
    }

private:
    void textEditorTextChanged(juce::TextEditor&) override { notifyValueChange(converted()); }
    void comboBoxChanged(juce::ComboBox*) override { notifyValueChange(converted()); }

    std::unique_ptr<juce::ComboBox> box;
    std::unique_ptr<juce::TextEditor> editor;
};

class MultipleChoiceUiElement : public BasePropertyUiElement, private juce::ComboBox::Listener
{
public:
    MultipleChoiceUiElement(PropertyEditor* p, PropertyContainer* c, std::shared_ptr<BasePropertyRepresentation> r)
        : BasePropertyUiElement(p, c, r), choices(std::static_pointer_cast<MultipleChoiceBase>(r))
    {
        int id = 1;
        for (const auto& choice : choices->getChoices())
            box.addItem(juce::String::fromUTF8(std::get<1>(choice).c_str()), id++);
        update();
        box.addListener(this);
    }
    ~MultipleChoiceUiElement() override { box.removeListener(this); }
    juce::Component* getControlComponent() override { return &box; }
    void apply() override
    {
        const int id = box.getSelectedId();
        if (container != nullptr && id >= 1 && id <= choices->getNumChoices())
            choices->applyChoice(container, id);
    }
    void update() override
    {
        const int id = choices->getChoiceId(container);
        if (id > 0)
            box.setSelectedId(id, juce::dontSendNotification);
        else
            box.setSelectedId(0, juce::dontSendNotification);
    }

private:
    void comboBoxChanged(juce::ComboBox*) override
    {
        const Variant v = choices->convertToVariant(box.getSelectedId());
        if (!v.isEmpty())
            notifyValueChange(v);
    }
    std::shared_ptr<MultipleChoiceBase> choices;
    juce::ComboBox box;
};

class ButtonUiElement : public BasePropertyUiElement, private juce::Button::Listener
{
public:
    ButtonUiElement(PropertyEditor* p, PropertyContainer* c, std::shared_ptr<BasePropertyRepresentation> r)
        : BasePropertyUiElement(p, c, r), button({}, {})
    {
        auto* b = static_cast<ButtonRepresentation*>(r.get());
        action = b->action;
        hasLabel = !b->getLabel().empty();
        juce::uint32 style = 0;
        if (!b->buttonText.empty())
        {
            button.setButtonText(juce::String::fromUTF8(b->buttonText.c_str()));
            style |= IconButton::textStyle;
        }
        if (b->imageData != nullptr && b->imageDataSize > 0)
        {
            button.setIcon(juce::Drawable::createFromImageData(b->imageData, size_t(b->imageDataSize)));
            style |= IconButton::iconStyle;
        }
        button.setStyleFlags(style);
        button.addListener(this);
    }
    ~ButtonUiElement() override { button.removeListener(this); }
    juce::Component* getControlComponent() override { return &button; }
    juce::Component* getLabelComponent() override { return hasLabel ? label.get() : nullptr; }

private:
    void buttonClicked(juce::Button*) override
    {
        if (action)
            action();
    }
    IconButton button;
    std::function<void()> action;
    bool hasLabel = false;
};

class HeaderUiElement : public BasePropertyUiElement
{
public:
    HeaderUiElement(PropertyEditor* p, PropertyContainer* c, std::shared_ptr<BasePropertyRepresentation> r)
        : BasePropertyUiElement(p, c, r)
    {
        if (label == nullptr)
            return;
        float scaling = 1.0f;
        if (auto* theme = dynamic_cast<BaseTheme*>(&page->getLookAndFeel()))
            scaling = theme->getFontScaling();
        label->setFont(juce::Font(16.0f * scaling, juce::Font::bold));
        const juce::Colour panel = page->findColour(BaseTheme::panelColourId);
        const float r2 = panel.getFloatRed(), g2 = panel.getFloatGreen(), b2 = panel.getFloatBlue();
        const float brightness = std::sqrt(0.241f * r2 * r2 + 0.691f * g2 * g2 + 0.068f * b2 * b2);
        label->setColour(juce::Label::textColourId, brightness >= 0.5f ? juce::Colours::black : juce::Colours::white);
    }
};

class TimeCodeUiElement : public BasePropertyUiElement, private juce::TextEditor::Listener
{
public:
    TimeCodeUiElement(PropertyEditor* p, PropertyContainer* c, std::shared_ptr<BasePropertyRepresentation> r)
        : BasePropertyUiElement(p, c, r), rate(static_cast<TimeCodeRepresentation*>(r.get())->getSampleRate())
    {
        editor.addKeyListener(page);
        editor.addListener(this);
        update();
    }
    ~TimeCodeUiElement() override
    {
        editor.removeKeyListener(page);
        editor.removeListener(this);
    }
    juce::Component* getControlComponent() override { return &editor; }
    Variant converted() const
    {
        if (container == nullptr)
            return {};
        const Variant stored = container->getVariant(propertyId);
        int64_t position = 0;
        if (!(stored.isType<long long>() || stored.isType<unsigned long long>()) ||
            !TimeString::parse(editor.getText(), rate, TimeFormatSettings(), position, false))
            return {};
        if (stored.isType<long long>())
            return Variant((long long)position);
        return Variant((unsigned long long)std::max<int64_t>(0, position));
    }
    void apply() override { storeIfSet(container, propertyId, converted()); }
    void update() override
    {
        const Variant stored = container != nullptr ? container->getVariant(propertyId) : Variant();
        juce::String text;
        if (stored.isType<long long>())
            text = TimeString::format(stored.get<long long>(), rate, TimeFormatSettings(), false);
        else if (stored.isType<unsigned long long>())
            text = TimeString::format(int64_t(std::min<unsigned long long>(stored.get<unsigned long long>(),
                                                                            (unsigned long long)INT64_MAX)),
                                      rate, TimeFormatSettings(), false);
        editor.setText(text, false);
    }

private:
    void textEditorTextChanged(juce::TextEditor&) override { notifyValueChange(converted()); }
    juce::TextEditor editor;
    double rate;
};
} // namespace

void PropertyPageComponent::removeListener(Listener* l)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
}

BasePropertyUiElement::BasePropertyUiElement(PropertyEditor* p, PropertyContainer* c,
                                             std::shared_ptr<BasePropertyRepresentation> r)
    : page(p), container(c), representation(std::move(r)),
      labelText(juce::String::fromUTF8(representation->getLabel().c_str())), propertyId(representation->getPropertyId())
{
    if (labelText.isNotEmpty())
        label = std::make_unique<juce::Label>(labelText, representation->getType() == BasePropertyRepresentation::Header
                                                             ? labelText
                                                             : labelText + ":");
}

BasePropertyUiElement::~BasePropertyUiElement() = default;

void BasePropertyUiElement::notifyValueChange(const Variant& value)
{
    if (value.isEmpty())
        return;
    if (container != nullptr && container->hasProperty(propertyId) &&
        sameBytes(container->getVariant(propertyId), value))
        return;
    page->userChangedValue(propertyId, value);
}

PropertyEditor::PropertyEditor(const juce::String& name, PropertyContainer* c, UsageMode m)
    : container(c), mode(m)
{
    setName(name);
    autoSize = mode != embedded;
    if (container != nullptr)
        container->addListener(this);
    if (mode != embedded)
    {
        setSize(600, 100);
        auto make = [this](const char* text, const char* tip) {
            auto b = std::make_unique<juce::TextButton>(juce::translate(text), juce::translate(tip));
            b->addListener(this);
            addAndMakeVisible(*b);
            return b;
        };
        okButton = make("OK", "Applies changes and closes window");
        cancelButton = make("Cancel", "Closes window without applying any changes");
        applyButton = make("Apply", "Applies changes");
        applyButton->setVisible(false);
        setOpaque(true);
        addKeyListener(this);
    }
}

PropertyEditor::~PropertyEditor()
{
    if (mode != embedded)
        removeKeyListener(this);
    if (container != nullptr)
        container->removeListener(this);
    okButton.reset();
    cancelButton.reset();
    applyButton.reset();
    rows.clear();
    listeners.clear();
}

void PropertyEditor::addRepresentation(std::shared_ptr<BasePropertyRepresentation> r)
{
    if (r == nullptr)
        return;
    std::shared_ptr<BasePropertyUiElement> row;
    switch (r->getType())
    {
    case BasePropertyRepresentation::TextEditor:
        row = std::make_shared<TextEditorUiElement>(this, container, r);
        break;
    case BasePropertyRepresentation::MultipleChoice:
        row = std::make_shared<MultipleChoiceUiElement>(this, container, r);
        break;
    case BasePropertyRepresentation::Button:
        row = std::make_shared<ButtonUiElement>(this, container, r);
        break;
    case BasePropertyRepresentation::Header:
        row = std::make_shared<HeaderUiElement>(this, container, r);
        break;
    case BasePropertyRepresentation::TimeCode:
        row = std::make_shared<TimeCodeUiElement>(this, container, r);
        break;
    default:
        return;
    }
    if (auto* control = row->getControlComponent())
        addAndMakeVisible(control);
    if (auto* label = row->getLabelComponent())
        addAndMakeVisible(label);
    rows.push_back(row);
    updateLayout();
}

void PropertyEditor::addRepresentations(const std::list<std::shared_ptr<BasePropertyRepresentation>>& list)
{
    for (const auto& r : list)
        addRepresentation(r);
    updateLayout();
}

void PropertyEditor::clearRepresentations()
{
    for (const auto& row : rows)
    {
        if (auto* c = row->getControlComponent())
            removeChildComponent(c);
        if (auto* l = row->getLabelComponent())
            removeChildComponent(l);
    }
    rows.clear();
}

void PropertyEditor::updateLayout()
{
    const int w = getWidth();
    int y = 16;
    juce::Component* anchor = nullptr;
    for (const auto& row : rows)
    {
        auto* label = row->getLabelComponent();
        auto* control = row->getControlComponent();
        if (label != nullptr && control != nullptr)
        {
            const int h = std::max(control->getHeight(), 24);
            label->setBounds(16, y, 224, h);
            control->setBounds(240, y, std::max(0, w - 256), h);
            y += h + 8;
            anchor = control;
        }
        else if (label != nullptr)
        {
            label->setBounds(16, y, w, 32);
            y += 40;
            anchor = nullptr;
        }
        else if (control != nullptr && anchor != nullptr)
        {
            const auto a = anchor->getBounds();
            const int m = std::min(a.getWidth(), 32);
            control->setBounds(a.getRight() - m, a.getY(), m, a.getHeight());
            const int rest = a.getWidth() - m;
            anchor->setBounds(a.getX(), a.getY(), rest - std::min(rest, 8), a.getHeight());
        }
        else if (control != nullptr)
            control->setBounds(w - 48, y, 32, std::max(control->getHeight(), 24));
    }
    if (autoSize && (getWidth() != 600 || getHeight() != y + 48))
        setSize(600, y + 48); // lays out again through resized
}

void PropertyEditor::resized()
{
    updateLayout();
    const int y = getHeight() - 44;
    if (okButton != nullptr)
        okButton->setBounds(16, y, 96, 28);
    if (cancelButton != nullptr)
        cancelButton->setBounds(120, y, 96, 28);
    if (applyButton != nullptr)
        applyButton->setBounds(224, y, 96, 28);
}

void PropertyEditor::apply()
{
    for (const auto& row : rows)
        row->apply();
    const auto copy = listeners;
    for (auto* l : copy)
        l->onApply(this, container);
}

void PropertyEditor::addListener(PropertyPageComponent::Listener* l)
{
    if (applyButton != nullptr)
        applyButton->setVisible(true);
    PropertyPageComponent::addListener(l);
}

void PropertyEditor::userChangedValue(int propertyId, const Variant& value)
{
    const auto copy = listeners;
    for (auto* l : copy)
        l->onUserChangedValue(this, propertyId, value);
}

void PropertyEditor::propertyChanged(int id, const Variant&)
{
    for (const auto& row : rows)
        if (row->getPropertyId() == id)
            row->update();
}

void PropertyEditor::finish(int result)
{
    if (mode == modalDialog)
        exitModalState(result);
    else if (mode == window)
        setVisible(false);
}

void PropertyEditor::buttonClicked(juce::Button* button)
{
    if (button == applyButton.get())
        apply();
    else if (button == okButton.get())
    {
        apply();
        finish(confirmed);
    }
    else if (button == cancelButton.get())
        finish(cancelled);
}

bool PropertyEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    const bool plain = !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown() && !mods.isCommandDown();
    if (key.getKeyCode() == juce::KeyPress::returnKey && plain)
    {
        apply();
        finish(confirmed);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey && plain)
    {
        finish(cancelled);
        return true;
    }
    return false;
}

void PropertyEditor::userTriedToCloseWindow()
{
    if (mode == modalDialog)
        exitModalState(cancelled);
    else
        setVisible(false);
}

void PropertyEditor::paint(juce::Graphics& g)
{
    if (mode == embedded)
        return;
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
    else
        g.fillAll(findColour(juce::ResizableWindow::backgroundColourId));
}

void PropertyEditor::addDialogRows(PropertyEditor& page,
                                   const std::list<std::shared_ptr<BasePropertyRepresentation>>& representations)
{
    if (!representations.empty())
        page.addRepresentations(representations);
    else
        page.addRepresentation(
            std::make_shared<HeaderRepresentation>(juce::translate("No properties to edit... :(").toStdString()));
}

int PropertyEditor::showModalDialog(const juce::String& title, PropertyContainer* container, juce::Component* focus,
                                    const std::list<std::shared_ptr<BasePropertyRepresentation>>& representations,
                                    PropertyPageComponent::Listener* listener)
{
    PropertyEditor page(title, container, modalDialog);
    if (listener != nullptr)
        page.addListener(listener);
    addDialogRows(page, representations);
    page.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton |
                      juce::ComponentPeer::windowAppearsOnTaskbar);
    page.setAlwaysOnTop(true);
    page.centreWithSize(page.getWidth(), page.getHeight());
    page.setVisible(true);
    page.grabKeyboardFocus();
#if JUCE_MODAL_LOOPS_PERMITTED
    const int result = page.runModalLoop();
#else
    const int result = cancelled;
    jassertfalse;
#endif
    if (focus != nullptr && (focus->isShowing() || focus->isOnDesktop()))
        focus->grabKeyboardFocus();
    return result;
}
} // namespace velk
