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

#include <cstddef>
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

    /** The bounds of every document parseXml reads: a document beyond any of
        them is refused as a whole. */
    struct Limits
    {
        // Bytes of the text as UTF-8: the largest file any reader takes. It
        // bounds each attribute too (references only shrink when expanded);
        // workspace and preset files keep a whole encoded state in one.
        static constexpr std::size_t documentBytes = std::size_t(64) << 20;
        // Elements open at once, the document element being the first.
        static constexpr int depth = 256;
        // Elements and text elements in the whole tree.
        static constexpr std::size_t elements = std::size_t(1) << 20;
        // Attributes of one element (JUCE's tree finds each by a linear search).
        static constexpr int attributesPerElement = 1024;
        // Distinct attribute names in the document (JUCE keeps each in a
        // global sorted list, inserting one by one).
        static constexpr std::size_t attributeNames = 4096;
        // Bytes JUCE's own reader may copy while it joins the pieces of the
        // document's texts (see suitsJuceReader).
        static constexpr std::size_t juceCopyBytes = std::size_t(1) << 30;
    };

    /** False when JUCE's XmlDocument would take far longer on the text than
        parseXml: it grows a text or attribute value to the next four bytes
        for each reference and each run between references, so its work on
        one value grows with the square of the value's length. Files that a JUCE
        class reads again after parseXml (the settings file) are checked with
        this first. Linear in the text. */
    static bool suitsJuceReader(const juce::String& text);

    /** Parses XML text from outside (a settings or preset file) for
        propertiesFromXml: null when it is malformed or beyond Limits. The
        time taken grows linearly with the text. The tree is the one JUCE's
        XmlDocument makes of a well-formed document: text between markup is
        one text element (comments inside it vanish, CR LF and CR become LF,
        white-space-only runs are dropped), each CDATA section is a text
        element of its raw content, attribute values keep their white space,
        processing instructions and the XML declaration before the document
        element are skipped unread, and nothing after it is read. The text is
        first made well-formed UTF-8 and read as UTF-8 whatever it declares.
        Refused
        beyond XML's own rules: a processing instruction inside the document
        element (JUCE's parser loops forever on one followed by text), a
        document type with declarations of its own (an internal subset, whose
        entities could ask for gigabytes), and a reference to any entity but
        the five predefined ones. */
    static std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text);
};
} // namespace velk
