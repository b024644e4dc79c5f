/*
 * Turns layout XML into a plain Description in stages. The nesting of the raw text is measured
 * before the XML parser sees it; findMain can then locate the MAIN element, and readMain reads it
 * into nodes and floating windows. One node budget is passed by reference through the recursion,
 * so it covers the whole tree. Unknown elements are dropped without failing the rest.
 */
#include "workspace/DockingLayout.h"

#include "core/PropertiesXml.h"

#include <cstring>

namespace velk::layout
{

namespace
{
// The deepest element nesting of the text, stopping early above the limit.
// Comments, CDATA, declarations and quoted attribute values are skipped.
bool nestingWithin(const juce::String& text, int limit)
{
    const auto utf8 = text.toStdString();
    const size_t n = utf8.size();
    int depth = 0;
    size_t i = 0;
    auto skipTo = [&](const char* end) {
        const auto at = utf8.find(end, i);
        i = at == std::string::npos ? n : at + std::strlen(end);
    };
    while (i < n)
    {
        if (utf8[i] != '<')
        {
            ++i;
            continue;
        }
        // The longer prefixes are tested before the bare "<!", which would match them too and end
        // a comment containing > at that character.
        if (utf8.compare(i, 4, "<!--") == 0)
            skipTo("-->");
        else if (utf8.compare(i, 9, "<![CDATA[") == 0)
            skipTo("]]>");
        else if (utf8.compare(i, 2, "<?") == 0)
            skipTo("?>");
        else if (utf8.compare(i, 2, "<!") == 0)
            skipTo(">");
        else if (utf8.compare(i, 2, "</") == 0)
        {
            --depth;
            skipTo(">");
        }
        else
        {
            // A > inside a quoted value does not end the tag, as in NAME="a>b"; only the same kind
            // of quote closes the value.
            char quote = 0;
            size_t j = i + 1;
            for (; j < n; ++j)
            {
                const char c = utf8[j];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            // A self-closing tag opens no level. A tag cut off by the end of the text counts as an
            // opening one, and i then passes n, which ends the loop.
            const bool empty = j < n && j > i + 1 && utf8[j - 1] == '/';
            if (!empty && ++depth > limit)
                return false;
            i = j + 1;
        }
    }
    return true;
}

int intAttribute(const juce::XmlElement& e, const char* name, int low, int high, int fallback)
{
    if (!e.hasAttribute(name))
        return fallback;
    // With bounds 0 and 65536, "70000" gives 65536 and "-5" gives 0; the fallback is not clamped.
    return juce::jlimit(low, high, e.getIntAttribute(name));
}

ResizeMode resizeModeOf(const juce::XmlElement& e)
{
    return intAttribute(e, "RESIZE-MODE", 0, 1, 0) == 1 ? ResizeMode::fill : ResizeMode::proportional;
}
} // namespace

// The limit of 36 leaves room for the two wrappers, 32 levels of nodes and the CONTENT elements of
// a tabs node at the deepest level.
std::unique_ptr<juce::XmlElement> parseText(const juce::String& text)
{
    // Node elements sit inside WORKSPACE-LAYOUT and MAIN.
    if (!nestingWithin(text, maximumDepth + 4))
        return nullptr;
    return PropertiesXml::parseXml(text);
}

std::optional<Node> readNode(const juce::XmlElement& element, int depth, int& nodesLeft)
{
    // The root has depth 0, so 31 is the deepest level accepted.
    if (depth >= maximumDepth || nodesLeft <= 0)
        return std::nullopt;
    Node node;
    const auto tag = element.getTagName();
    if (tag.equalsIgnoreCase("CONTENT"))
    {
        node.kind = Node::Kind::content;
        node.name = element.getStringAttribute("NAME");
    }
    else if (tag.equalsIgnoreCase("TABS"))
    {
        node.kind = Node::Kind::tabs;
        for (auto* child : element.getChildIterator())
            if (child->getTagName().equalsIgnoreCase("CONTENT") && static_cast<int>(node.tabNames.size()) < maximumNodes)
                node.tabNames.push_back(child->getStringAttribute("NAME"));
        if (element.hasAttribute("SELECTEDINDEX"))
            node.selectedIndex = element.getIntAttribute("SELECTEDINDEX");
    }
    else if (tag.equalsIgnoreCase("HORIZONTAL-SPLIT") || tag.equalsIgnoreCase("VERTICAL-SPLIT"))
        node.kind = tag.equalsIgnoreCase("HORIZONTAL-SPLIT") ? Node::Kind::horizontalSplit : Node::Kind::verticalSplit;
    else
        return std::nullopt;
    // Taken only once the tag is known, so unknown elements cost nothing, and before the children
    // are read, which share what remains in document order.
    --nodesLeft;
    node.resizeMode = resizeModeOf(element);
    node.width = intAttribute(element, "WIDTH", 0, maximumExtent, 0);
    node.height = intAttribute(element, "HEIGHT", 0, maximumExtent, 0);
    if (node.kind == Node::Kind::horizontalSplit || node.kind == Node::Kind::verticalSplit)
        for (auto* child : element.getChildIterator())
            if (auto c = readNode(*child, depth + 1, nodesLeft))
                node.children.push_back(std::move(*c));
    return node;
}

std::optional<Description> readMain(const juce::XmlElement& element)
{
    if (element.getTagName() != "MAIN")
        return std::nullopt;
    Description d;
    int nodesLeft = maximumNodes;
    // Only the first child element can become the root, whereas FLOATING elements are picked up at
    // any position.
    if (auto* first = element.getFirstChildElement())
        d.root = readNode(*first, 0, nodesLeft);
    for (auto* child : element.getChildIterator())
        if (child->getTagName().equalsIgnoreCase("FLOATING") && static_cast<int>(d.floating.size()) < maximumNodes)
            d.floating.push_back({child->getStringAttribute("NAME"), child->getStringAttribute("POSITION")});
    return d;
}

// Looks at direct children only; the returned element still belongs to the document.
juce::XmlElement* findMain(juce::XmlElement& document)
{
    for (auto* child : document.getChildIterator())
        if (child->getTagName().equalsIgnoreCase("MAIN"))
            return child;
    return nullptr;
}

} // namespace velk::layout
