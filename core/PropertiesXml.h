#pragma once

// A property map as an XML element: one "PROPERTY" child per entry, in
// ascending id order, with the attributes "ID" (signed decimal) and "VALUE"
// (the value's text form). Types are not recorded: reading updates only the
// entries the target map already has, through their own text forms.
// Texts travel as well-formed UTF-8 both ways: a byte that begins no
// well-formed sequence becomes U+FFFD and NUL bytes are dropped, so every
// written document reads back.

#include "core/PropertyContainer.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace velk
{
class PropertiesXml
{
public:
    /** A new element named `name` holding every entry of `properties`; the
        caller owns it. A null map gives an element without children. */
    static juce::XmlElement* propertiesToXml(const juce::String& name, const PropertyContainer* properties);

    /** Updates the present entries of `properties` from the "PROPERTY"
        children of `element` (tag compared without case, attributes with).
        A child is skipped when its id is negative, does not fit an int, names
        no entry, or its value text does not convert; otherwise the shared
        value changes in place and the entry is announced with
        notifyPropertyChange. Never adds an entry or changes a value's type.
        A null element or map does nothing. */
    static void propertiesFromXml(juce::XmlElement* element, PropertyContainer* properties);

    /** Parses XML text from outside (a settings or preset file) for
        propertiesFromXml: null when it is malformed. The text is first made
        well-formed UTF-8, and a processing instruction after the start of the
        document element is refused, because JUCE's parser loops forever on
        one that is followed by text. A document type with declarations of
        its own (an internal subset) is refused too: JUCE expands the
        entities declared there without bound, so a few hundred bytes can
        ask for gigabytes. */
    static std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text);
};
} // namespace velk
