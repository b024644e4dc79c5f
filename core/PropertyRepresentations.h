#pragma once

// Descriptions of the settings of a property map, from which a settings
// dialog builds one control per setting: text fields and choice lists.

#include "core/PropertyContainer.h"
#include "core/Variant.h"

#include <functional>
#include <list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velk
{
class BasePropertyRepresentation
{
public:
    enum Type : int
    {
        TextEditor = 0,
        MultipleChoice = 2,
        Button = 3,
        Header = 4,
        TimeCode = 5
    };

    // `label` is shown as given (its maker translates it).
    BasePropertyRepresentation(int propertyId, std::string label);
    virtual ~BasePropertyRepresentation() = default;

    // One of Type.
    virtual int getType() const = 0;

    int getPropertyId() const noexcept { return m_propertyId; }
    const std::string& getLabel() const noexcept { return m_label; }

protected:
    int m_propertyId;
    std::string m_label;
};

// A text field. It shows the property's value as text and stores entered
// text as a value of the type the property already holds.
class TextEditorRepresentation : public BasePropertyRepresentation
{
public:
    TextEditorRepresentation(int propertyId, const std::string& label, const std::list<std::string>& suggestions);

    int getType() const override { return TextEditor; }

    const std::list<std::string>& getSuggestions() const noexcept { return m_suggestions; }

    // A read-only row shows the value and takes no typing.
    bool readOnly = false;

    // The property's value as the field shows it: a bool as "On" or "Off",
    // numbers as decimal text, texts as they are; empty when the container
    // lacks the property.
    std::string getText(const PropertyContainer& container) const;

    // Converts `text` to the type of the value the property holds and stores
    // it with notification. False (nothing stored) when the property is
    // missing, its type has no text form, or the text does not convert.
    bool applyText(PropertyContainer& container, const std::string& text) const;

private:
    std::list<std::string> m_suggestions;
};

// A choice among fixed values, each with its text.
class MultipleChoiceBase : public BasePropertyRepresentation
{
public:
    using Choice = std::tuple<Variant, std::string>;

    int getType() const override { return MultipleChoice; }

    const std::vector<Choice>& getChoices() const noexcept { return m_choices; }
    int getNumChoices() const noexcept { return static_cast<int>(m_choices.size()); }

    // The value of choice number `choice`, counted from 1; empty outside 1..count.
    Variant convertToVariant(int choice) const;

    // The number (from 1) of the first choice equal to the container's value of
    // the property; -1 when the container lacks it or no choice matches. A
    // stored value of another type throws the Variant type error.
    int getChoiceId(PropertyContainer* container) const;

    // Stores the value of choice number `choice` (from 1) with notification;
    // false for a number outside 1..count or a null container.
    bool applyChoice(PropertyContainer* container, int choice) const;

protected:
    MultipleChoiceBase(int propertyId, std::string label);

    // Throws the Variant type error unless `value` holds the choices' type.
    virtual void requireValueType(const Variant& value) const = 0;
    // True when `value` holds the same type and value as `choiceValue`.
    virtual bool isEqualValue(const Variant& choiceValue, const Variant& value) const = 0;
    // A new value equal to `choiceValue` that shares nothing with it.
    virtual Variant copyValue(const Variant& choiceValue) const = 0;

    std::vector<Choice> m_choices;
};

template <typename T>
class MultipleChoiceRepresentation : public MultipleChoiceBase
{
public:
    MultipleChoiceRepresentation(int propertyId, const std::string& label,
                                 const std::vector<std::tuple<T, std::string>>& choices)
        : MultipleChoiceBase(propertyId, label)
    {
        m_choices.reserve(choices.size());
        for (const auto& [value, text] : choices)
            m_choices.emplace_back(Variant(value), text);
    }

protected:
    bool isEqualValue(const Variant& choiceValue, const Variant& value) const override
    {
        if (!choiceValue.isType<T>() || !value.isType<T>())
            return false;
        return choiceValue.getReference<T>() == value.getReference<T>();
    }

    Variant copyValue(const Variant& choiceValue) const override { return Variant(choiceValue.get<T>()); }
    void requireValueType(const Variant& value) const override { (void)value.getReference<T>(); }
};

// A row with a button that runs an action; it edits no property (id -1).
// The image data (an encoded image or SVG document, or null) is not copied:
// it must live as long as the program.
class ButtonRepresentation : public BasePropertyRepresentation
{
public:
    ButtonRepresentation(const void* imageData, int imageDataSize, std::function<void()> action,
                         const std::string& label, const std::string& buttonText);
    int getType() const override { return Button; }

    std::function<void()> action;
    std::string buttonText;
    const void* imageData;
    int imageDataSize;
};

// A bold caption line; edits no property (id -1).
class HeaderRepresentation : public BasePropertyRepresentation
{
public:
    explicit HeaderRepresentation(const std::string& label);
    int getType() const override { return Header; }
};

// A time position (a long long or unsigned long long sample count) shown
// and typed as clock text at the sample rate (48,000 Hz for a rate not
// above 0).
class TimeCodeRepresentation : public BasePropertyRepresentation
{
public:
    TimeCodeRepresentation(int propertyId, const std::string& label, double sampleRate);
    int getType() const override { return TimeCode; }
    double getSampleRate() const noexcept { return m_sampleRate; }

private:
    double m_sampleRate;
};
} // namespace velk
