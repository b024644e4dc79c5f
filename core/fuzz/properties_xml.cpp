// Parses outside bytes as XML, as settings files are read, and reads the
// element into a property map with entries of every kind of value. Reading
// must never add an entry or change a value's type, and what it read must
// write out and read back unchanged.
#include "core/PropertiesXml.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
enum class Mode
{
    Off = 0,
    On = 3
};

struct Opaque
{
    int x = 0;
};

void fill(velk::PropertyContainer& map)
{
    map.setProperty(0, 7, false);
    map.setProperty(1, 7u, false);
    map.setProperty(2, short(7), false);
    map.setProperty(3, true, false);
    map.setProperty(4, 7ll, false);
    map.setProperty(5, 7ull, false);
    map.setProperty(6, 0.5f, false);
    map.setProperty(7, 0.5, false);
    map.setProperty(8, std::string("seven"), false);
    map.setProperty(9, Mode::On, false);
    map.setProperty(10, Opaque{7}, false);
    map.setProperty(11, Variant(), false);
    map.setProperty(2147483647, static_cast<signed char>(7), false);
}

bool sameKinds(const velk::PropertyContainer& a, const velk::PropertyContainer& b)
{
    if (a.getValues().size() != b.getValues().size())
        return false;
    for (const auto& [id, value] : a.getValues())
    {
        const Variant other = b.getVariant(id);
        if (!b.hasProperty(id) || value.isEmpty() != other.isEmpty())
            return false;
        if (value.isType<float>() != other.isType<float>() || value.isType<std::string>() != other.isType<std::string>()
            || value.isType<Mode>() != other.isType<Mode>() || value.isType<Opaque>() != other.isType<Opaque>())
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    std::unique_ptr<juce::XmlElement> element = velk::PropertiesXml::parseXml(text);

    velk::PropertyContainer map;
    fill(map);
    velk::PropertyContainer reference;
    fill(reference);
    velk::PropertiesXml::propertiesFromXml(element.get(), &map);
    if (!sameKinds(map, reference))
        std::abort();

    // Write, parse and read again, twice: the first pass may replace what XML
    // cannot hold (control characters in strings); from then on every value
    // except the floating-point ones (whose six-decimal text is not a fixed
    // point) comes back as it was.
    auto roundTrip = [](const velk::PropertyContainer& from, velk::PropertyContainer& to) {
        std::unique_ptr<juce::XmlElement> written(velk::PropertiesXml::propertiesToXml("SETTINGS", &from));
        std::unique_ptr<juce::XmlElement> reparsed = velk::PropertiesXml::parseXml(written->toString());
        if (reparsed == nullptr)
            std::abort();
        fill(to);
        velk::PropertiesXml::propertiesFromXml(reparsed.get(), &to);
    };
    velk::PropertyContainer once, twice;
    roundTrip(map, once);
    roundTrip(once, twice);
    for (const auto& [id, value] : map.getValues())
    {
        if (value.isType<float>() || value.isType<double>())
            continue;
        const std::string first = once.getVariant(id).toString();
        if (twice.getVariant(id).toString() != first)
            std::abort();
        // Only strings change at all, and only where XML had no form for them.
        if (!value.isType<std::string>() && first != value.toString())
            std::abort();
    }
    std::unique_ptr<juce::XmlElement> written;
    std::unique_ptr<juce::XmlElement> reparsed;

    // The same bytes as a string value (any bytes, not only UTF-8): the
    // document written with it stays well-formed and its neighbours read back.
    velk::PropertyContainer raw;
    fill(raw);
    raw.setProperty(8, std::string(reinterpret_cast<const char*>(data), size), false);
    raw.setProperty(0, -5, false);
    written.reset(velk::PropertiesXml::propertiesToXml("SETTINGS", &raw));
    reparsed = velk::PropertiesXml::parseXml(written->toString());
    if (reparsed == nullptr)
        std::abort();
    velk::PropertyContainer back;
    fill(back);
    velk::PropertiesXml::propertiesFromXml(reparsed.get(), &back);
    if (back.getProperty<int>(0) != -5 || !sameKinds(back, reference))
        std::abort();
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto add = [seeds](const char* s) { seeds->emplace_back(s, s + std::strlen(s)); };
    add(R"(<SETTINGS><PROPERTY ID="0" VALUE="-12"/><PROPERTY ID="6" VALUE="0.250000"/><PROPERTY ID="8" VALUE="a&amp;b&lt;c&#10;d"/></SETTINGS>)");
    add(R"(<?xml version="1.0" encoding="UTF-8"?>
<S><property ID=" +5x" VALUE="1"/><PROPERTY ID="abc" VALUE="99999999999"/><PROPERTY ID="-1" VALUE="x"/>
<PROPERTY ID="9" VALUE="3"/><PROPERTY ID="10" VALUE="q"/><PROPERTY ID="11"/><PROPERTY ID="2147483647" VALUE="300"/>
<PROPERTY ID="2147483648" VALUE="1"/><PROPERTY ID="3" value="0"/><WRAP><PROPERTY ID="4" VALUE="1"/></WRAP></S>)");
    add(R"(<!DOCTYPE S [<!ENTITY e "&#x4e2d;">]><S><PROPERTY ID="8" VALUE="&e;&#x1F600;"/><![CDATA[x]]><!-- c --></S>)");
    add("<S><PROPERTY ID=\"8\" VALUE=\"a\xc8" "0&#x4e2d;\xed\xa0\x80\"/><PROPERTY ID=\"0\" VALUE=\"\xff" "1\"/></S>");
    add("\xef\xbb\xbf<?xml version=\"1.0\"?><!-- c --><?x?>\n<S><?pi?>text<PROPERTY ID=\"0\" VALUE=\"1\"/></S>");
    add(R"(<S><PROPERTY ID="5" VALUE="18446744073709551615"/><PROPERTY ID="7" VALUE="1e308"/><PROPERTY ID="1" VALUE="4294967296"/></S>)");
}
