/*
 * Turns a validation request into command-line arguments and back, and carries the outcome between
 * writer and reader as an XML document in a file. makeArguments and parseArguments are the two
 * ends of the command line. createResult builds the document that writeResultFile puts in place,
 * and readResultFile fetches the bytes that parseResult turns back into plugin descriptions. The
 * reading side uses its own small, bounded parser, ResultDocument, and accepts a document only
 * after the whole text has passed the UTF-8 check. Failures come back as values: an empty vector
 * or string, nullopt, false, or a Result left at its defaults.
 */
#include "engine/Validation.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::audio::validation
{
const char* const programName = "Vettler";
// parseResult searches for this text to find where the document starts, so it has to agree, apart
// from letter case, with the declaration that createResult emits.
const char* const xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

namespace
{
// Shared by createResult and parseResult. The success attribute is looked up with exact case,
// while the match element name is compared ignoring case.
const char* const successAttribute = "success";
const char* const matchElement = "match";

// The length is passed explicitly, so the conversion does not depend on a terminating null. The
// bytes are valid UTF-8 here: parseResult has checked the text, and decoded character references
// are encoded by appendUtf8.
juce::String toJuce(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), int(text.size()));
}
} // namespace

// Decodes each sequence to its code point and then checks the range. For example E2 82 AC gives
// 0x2, then 0x82, then 0x20AC, which needs three bytes and is accepted. An empty text is valid,
// and so is a null byte.
bool isValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size())
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        int extra = 0;
        uint32_t code = 0;
        if (byte < 0x80)
        {
            ++i;
            continue;
        }
        if ((byte & 0xE0) == 0xC0)
            extra = 1, code = byte & 0x1F;
        else if ((byte & 0xF0) == 0xE0)
            extra = 2, code = byte & 0x0F;
        else if ((byte & 0xF8) == 0xF0)
            extra = 3, code = byte & 0x07;
        else
            return false;
        // i + extra is the index of the last continuation byte, so it must lie inside the text
        // before the loop below reads up to it.
        if (i + size_t(extra) >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code that needs 1, 2 or 3 continuation bytes, indexed by extra. It rejects
        // overlong forms: C0 80 decodes to 0, which is below 0x80. Entry 0 only pads the table,
        // because single bytes have already been handled.
        const uint32_t lowest[] = {0, 0x80, 0x800, 0x10000};
        if (code < lowest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

// The rule for a single argument, applied both when arguments are made and when they are parsed:
// not empty, no control characters (tabs and line breaks included), valid UTF-8.
bool isPassableArgument(const std::string& value)
{
    if (value.empty())
        return false;
    // The cast matters where char is signed: without it the bytes from 0x80 up would be negative,
    // compare below 0x20 and make every non-ASCII path fail.
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return isValidUtf8(value);
}

// Returns seven entries with the program first, or an empty vector when any part is not passable,
// so callers must check for empty before using the first entry.
std::vector<std::string> makeArguments(const std::string& program, const Request& request)
{
    if (!isPassableArgument(program) || !isPassableArgument(request.formatName)
        || !isPassableArgument(request.fileOrIdentifier) || !isPassableArgument(request.resultFile))
        return {};
    return {program, "-f", request.formatName, "-id", request.fileOrIdentifier, "-out", request.resultFile};
}

// Expects what makeArguments returns without its leading program entry. The three options may come
// in any order.
std::optional<Request> parseArguments(const std::vector<std::string>& arguments)
{
    // Six entries are three option and value pairs. As a repeated or unknown option is refused
    // below, three accepted pairs mean that each field has been set exactly once, and no final
    // check of the flags is needed.
    if (arguments.size() != 6)
        return std::nullopt;
    Request request;
    bool haveFormat = false, haveIdentifier = false, haveResult = false;
    for (size_t i = 0; i < arguments.size(); i += 2)
    {
        const std::string& option = arguments[i];
        const std::string& value = arguments[i + 1];
        if (!isPassableArgument(value))
            return std::nullopt;
        if (option == "-f" && !haveFormat)
            request.formatName = value, haveFormat = true;
        else if (option == "-id" && !haveIdentifier)
            request.fileOrIdentifier = value, haveIdentifier = true;
        else if (option == "-out" && !haveResult)
            request.resultFile = value, haveResult = true;
        else
            return std::nullopt;
    }
    return request;
}

namespace
{
// The XML that results use: elements with attributes, comments, processing
// instructions, text and CDATA (both ignored). Anything else, and every
// malformed or unterminated piece, fails the whole document. Nesting and
// entity handling are bounded; nothing is read past the text.
class ResultDocument
{
public:
    struct Element
    {
        std::string name;
        std::vector<std::pair<std::string, std::string>> attributes;
        std::vector<Element> children;

        // Names are compared with exact case, and the first of several equal attributes wins. The
        // pointer refers into this element, so it must not outlive it or a change to its
        // attributes.
        const std::string* find(const char* attribute) const
        {
            for (const auto& [key, value] : attributes)
                if (key == attribute)
                    return &value;
            return nullptr;
        }
    };

    // Keeps only a view, so the text must outlive the parser; the elements hold their own copies.
    // The position and the element count are not reset, so one object parses one document.
    explicit ResultDocument(std::string_view text) : m_text(text) {}

    bool parse(Element& root)
    {
        // The result can be ignored. After an unterminated comment or instruction the position
        // still stands on its '<', and parseElement then fails because '!' and '?' cannot begin a
        // name.
        skipMisc();
        if (!parseElement(root, 0))
            return false;
        return true; // what follows the root element is not looked at
    }

private:
    // The root has depth 0, so 17 nested levels are accepted. This bounds the recursion of
    // parseElement; the limit below counts all elements of the document, the root included.
    static constexpr int maxDepth = 16;
    static constexpr int maxElements = 10000;

    bool atEnd() const { return m_pos >= m_text.size(); }
    // substr throws when the position is beyond the end, so m_pos may reach m_text.size() but
    // never pass it. At the end the piece is empty and the answer is false.
    bool startsWith(std::string_view prefix) const { return m_text.substr(m_pos, prefix.size()) == prefix; }
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // Bytes from 0x80 up are accepted, so names may hold any multi-byte character without being
    // decoded.
    static bool isNameChar(char c)
    {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '_' || c == ':' || c == '.' || c == '-' || u >= 0x80;
    }
    void skipBlanks()
    {
        while (!atEnd() && isBlank(m_text[m_pos]))
            ++m_pos;
    }
    // Leaves the position unchanged when the terminator is missing, which parse relies on.
    bool skipPast(std::string_view terminator)
    {
        const auto found = m_text.find(terminator, m_pos);
        if (found == std::string_view::npos)
            return false;
        m_pos = found + terminator.size();
        return true;
    }
    // Blanks, comments, processing instructions and a document type.
    bool skipMisc()
    {
        for (;;)
        {
            skipBlanks();
            if (startsWith("<!--"))
            {
                if (!skipPast("-->"))
                    return false;
            }
            else if (startsWith("<?"))
            {
                if (!skipPast("?>"))
                    return false;
            }
            else if (startsWith("<!DOCTYPE") || startsWith("<!doctype"))
            {
                if (!skipPast(">"))
                    return false;
            }
            else
                return true;
        }
    }
    bool parseName(std::string& name)
    {
        const size_t start = m_pos;
        while (!atEnd() && isNameChar(m_text[m_pos]))
            ++m_pos;
        name.assign(m_text.substr(start, m_pos - start));
        return !name.empty();
    }
    // Expects a code that decodeEntity has already limited to valid code points. For example 0xE9
    // takes two bytes: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9.
    static void appendUtf8(std::string& out, uint32_t code)
    {
        if (code < 0x80)
            out.push_back(char(code));
        else if (code < 0x800)
        {
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
        else if (code < 0x10000)
        {
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
        else
        {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }
    // Takes the text between '&' and ';'. Only the five predefined names and numeric references
    // are known, so one entity adds at most a single character and nothing can expand further.
    static bool decodeEntity(std::string_view entity, std::string& out)
    {
        if (entity == "lt")
            out.push_back('<');
        else if (entity == "gt")
            out.push_back('>');
        else if (entity == "amp")
            out.push_back('&');
        else if (entity == "quot")
            out.push_back('"');
        else if (entity == "apos")
            out.push_back('\'');
        else if (entity.size() >= 2 && entity[0] == '#')
        {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const auto digits = entity.substr(hex ? 2 : 1);
            // Eight digits, hexadecimal or decimal, fit in 32 bits, so code cannot wrap round to
            // an acceptable value before the range check below.
            if (digits.empty() || digits.size() > 8)
                return false;
            uint32_t code = 0;
            for (char c : digits)
            {
                const auto u = static_cast<unsigned char>(c);
                if (hex ? !std::isxdigit(u) : !std::isdigit(u))
                    return false;
                code = code * (hex ? 16u : 10u)
                       + uint32_t(std::isdigit(u) ? c - '0' : (std::tolower(u) - 'a' + 10));
            }
            // Null, surrogates and codes beyond Unicode are refused, so a reference cannot bring
            // in what isValidUtf8 would reject, nor a null character.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;
            appendUtf8(out, code);
        }
        else
            return false;
        return true;
    }
    bool parseAttributeValue(std::string& value)
    {
        if (atEnd() || (m_text[m_pos] != '"' && m_text[m_pos] != '\''))
            return false;
        const char quote = m_text[m_pos++];
        while (!atEnd() && m_text[m_pos] != quote)
        {
            const char c = m_text[m_pos];
            if (c == '<')
                return false;
            if (c == '&')
            {
                // The distance includes the '&': for "&amp;" it is 4 and the entity is the 3
                // characters after it. Twelve leaves room for the longest numeric form, "#x" with
                // eight digits.
                const auto end = m_text.find(';', m_pos);
                if (end == std::string_view::npos || end - m_pos > 12
                    || !decodeEntity(m_text.substr(m_pos + 1, end - m_pos - 1), value))
                    return false;
                m_pos = end + 1;
                continue;
            }
            value.push_back(c);
            ++m_pos;
        }
        if (atEnd())
            return false;
        ++m_pos; // closing quote
        return true;
    }
    // Expects the position on the '<' of a start tag and, on success, leaves it just past the
    // element. On failure the element may be partly filled, so the caller has to drop the whole
    // tree.
    bool parseElement(Element& element, int depth)
    {
        if (depth > maxDepth || ++m_elements > maxElements || atEnd() || m_text[m_pos] != '<')
            return false;
        ++m_pos;
        if (!parseName(element.name))
            return false;
        for (;;)
        {
            // Remembered to see whether blanks were skipped: a="1"b="2" fails, while the closing
            // "/>" or ">" tested first needs no blank before it.
            const size_t before = m_pos;
            skipBlanks();
            if (startsWith("/>"))
            {
                m_pos += 2;
                return true;
            }
            if (startsWith(">"))
            {
                ++m_pos;
                break;
            }
            if (m_pos == before)
                return false; // attributes are separated by blanks
            std::string name, value;
            if (!parseName(name))
                return false;
            skipBlanks();
            if (atEnd() || m_text[m_pos] != '=')
                return false;
            ++m_pos;
            skipBlanks();
            if (!parseAttributeValue(value))
                return false;
            element.attributes.emplace_back(std::move(name), std::move(value));
        }
        // Content up to the matching end tag.
        for (;;)
        {
            if (atEnd())
                return false;
            // The end tag, comments, CDATA and instructions also begin with '<', so they must be
            // tested before the branch that takes '<' as a child element.
            if (startsWith("</"))
            {
                m_pos += 2;
                std::string name;
                if (!parseName(name) || name != element.name)
                    return false;
                skipBlanks();
                if (atEnd() || m_text[m_pos] != '>')
                    return false;
                ++m_pos;
                return true;
            }
            if (startsWith("<!--"))
            {
                if (!skipPast("-->"))
                    return false;
            }
            else if (startsWith("<![CDATA["))
            {
                if (!skipPast("]]>"))
                    return false;
            }
            else if (startsWith("<?"))
            {
                if (!skipPast("?>"))
                    return false;
            }
            else if (m_text[m_pos] == '<')
            {
                element.children.emplace_back();
                // The reference to the new child stays valid during the recursion, because deeper
                // calls add to the child's own list and this list grows again only after they
                // return.
                if (!parseElement(element.children.back(), depth + 1))
                    return false;
            }
            else
            {
                // Text is skipped without decoding. With no further '<' the end tag cannot follow,
                // so the document is unterminated.
                const auto next = m_text.find('<', m_pos);
                if (next == std::string_view::npos)
                    return false;
                m_pos = next;
            }
        }
    }

    std::string_view m_text;
    size_t m_pos = 0;
    int m_elements = 0;
};

using Element = ResultDocument::Element;

juce::String stringAttribute(const Element& e, const char* name)
{
    const auto* value = e.find(name);
    return value != nullptr ? toJuce(*value) : juce::String();
}

// True when the value, after leading blanks, begins with 1, t, T, y or Y.
bool boolAttribute(const Element& e, const char* name)
{
    const auto* value = e.find(name);
    if (value == nullptr)
        return false;
    for (char c : *value)
    {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
    }
    // Absent, empty and all-blank values are false, so a root without the success attribute counts
    // as a failed result.
    return false;
}

// A decimal integer after leading blanks; 0 when there is none. Values
// beyond the int range are clamped.
int intAttribute(const Element& e, const char* name)
{
    const auto* value = e.find(name);
    if (value == nullptr)
        return 0;
    size_t i = 0;
    while (i < value->size() && ((*value)[i] == ' ' || (*value)[i] == '\t' || (*value)[i] == '\r' || (*value)[i] == '\n'))
        ++i;
    bool negative = false;
    if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+'))
        negative = (*value)[i++] == '-';
    long long number = 0;
    // Capping at 2^32 after each digit keeps the next multiplication by ten from overflowing,
    // however long the number is. The cap lies outside the int range, so 99999999999 still ends as
    // 2147483647 after the clamp. Reading stops at the first other character: "12abc" gives 12.
    for (; i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i])); ++i)
        number = std::min<long long>(number * 10 + ((*value)[i] - '0'), 1LL << 32);
    if (negative)
        number = -number;
    return int(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
}

bool equalsIgnoringCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

size_t findIgnoringCase(const std::string& text, const char* pattern)
{
    const size_t n = std::strlen(pattern);
    // Written as i + n rather than size - n, which would wrap round for a text shorter than the
    // pattern.
    for (size_t i = 0; i + n <= text.size(); ++i)
    {
        size_t k = 0;
        while (k < n
               && std::tolower(static_cast<unsigned char>(text[i + k])) == std::tolower(static_cast<unsigned char>(pattern[k])))
            ++k;
        if (k == n)
            return i;
    }
    return std::string::npos;
}
} // namespace

// Success and matches are filled in only once the whole root element has parsed and its success
// attribute is true; until then every exit returns the default Result.
Result parseResult(const std::string& text)
{
    Result result;
    if (!isValidUtf8(text))
        return result;
    // Anything before the declaration is skipped, though it has already had to pass the UTF-8
    // check. Without a declaration there is no result.
    const size_t start = findIgnoringCase(text, xmlDeclaration);
    if (start == std::string::npos)
        return result;

    Element root;
    ResultDocument document(std::string_view(text).substr(start));
    if (!document.parse(root) || !boolAttribute(root, successAttribute))
        return result;

    result.success = true;
    // Only direct children of the root are considered, and those with other names are passed over.
    // An attribute missing from a match gives an empty string, 0 or false instead of failing the
    // document.
    for (const auto& match : root.children)
    {
        if (!equalsIgnoringCase(match.name, matchElement))
            continue;
        juce::PluginDescription description;
        description.descriptiveName = stringAttribute(match, "descriptiveName");
        description.category = stringAttribute(match, "category");
        description.fileOrIdentifier = stringAttribute(match, "fileOrIdentifier");
        description.hasSharedContainer = boolAttribute(match, "hasSharedContainer");
        description.isInstrument = boolAttribute(match, "isInstrument");
        // A missing time leaves the description's default in place rather than parsing an empty
        // string.
        if (match.find("lastFileModTime") != nullptr)
            description.lastFileModTime = juce::Time::fromISO8601(stringAttribute(match, "lastFileModTime"));
        if (match.find("lastInfoUpdateTime") != nullptr)
            description.lastInfoUpdateTime = juce::Time::fromISO8601(stringAttribute(match, "lastInfoUpdateTime"));
        description.manufacturerName = stringAttribute(match, "manufacturerName");
        description.name = stringAttribute(match, "name");
        description.numInputChannels = intAttribute(match, "numInputChannels");
        description.numOutputChannels = intAttribute(match, "numOutputChannels");
        description.pluginFormatName = stringAttribute(match, "pluginFormatName");
        description.uniqueId = intAttribute(match, "uniqueId");
        description.version = stringAttribute(match, "version");
        result.matches.push_back(description);
    }
    return result;
}

// The attribute names must stay in step with those parseResult looks up, as a name changed on one
// side only is silently read as missing. Matches are written even when success is false, but
// parseResult then drops them.
std::string createResult(bool success, const std::vector<juce::PluginDescription>& matches)
{
    juce::XmlElement root("VALIDATION");
    root.setAttribute(successAttribute, success ? "1" : "0");
    for (const auto& d : matches)
    {
        auto* match = root.createNewChildElement(matchElement);
        match->setAttribute("descriptiveName", d.descriptiveName);
        match->setAttribute("category", d.category);
        match->setAttribute("fileOrIdentifier", d.fileOrIdentifier);
        match->setAttribute("hasSharedContainer", d.hasSharedContainer ? "1" : "0");
        match->setAttribute("isInstrument", d.isInstrument ? "1" : "0");
        match->setAttribute("lastFileModTime", d.lastFileModTime.toISO8601(true));
        match->setAttribute("lastInfoUpdateTime", d.lastInfoUpdateTime.toISO8601(true));
        match->setAttribute("manufacturerName", d.manufacturerName);
        match->setAttribute("name", d.name);
        match->setAttribute("numInputChannels", d.numInputChannels);
        match->setAttribute("numOutputChannels", d.numOutputChannels);
        match->setAttribute("pluginFormatName", d.pluginFormatName);
        match->setAttribute("uniqueId", d.uniqueId);
        match->setAttribute("version", d.version);
    }
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    return root.toString(format).toStdString();
}

// Writes to a neighbouring ".part" file and renames it, so a reader of path finds either the
// previous content or the complete new text. On false, errno holds the reason.
bool writeResultFile(const std::string& path, const std::string& text)
{
    if (path.empty())
    {
        errno = EINVAL;
        return false;
    }
    struct stat existing {};
    // A symbolic link at path is refused with the same error that O_NOFOLLOW gives. A path that
    // does not exist yet is fine, so a failing lstat is not an error here.
    if (::lstat(path.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode))
    {
        errno = ELOOP;
        return false;
    }

    const std::string partial = path + ".part";
    // O_EXCL makes the call fail when the partial file already exists, so two writers cannot share
    // it. That early return leaves the existing file alone; only a file created by this call is
    // unlinked below. Mode 0600 limits access to the owner.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    bool ok = true;
    while (written < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A write of zero bytes does not set errno, so a value is supplied here to keep a
            // stale one from being reported.
            if (n == 0)
                errno = EIO;
            ok = false;
            break;
        }
        written += size_t(n);
    }
    // Saved before close and unlink, which may both overwrite errno. A failing close counts as an
    // error of its own only when the writing went well.
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok)
    {
        error = errno;
        ok = false;
    }
    if (ok && ::rename(partial.c_str(), path.c_str()) != 0)
    {
        error = errno;
        ok = false;
    }
    if (!ok)
    {
        ::unlink(partial.c_str());
        errno = error; // the reason of the failure, for the caller
    }
    return ok;
}

// An empty string stands for every failure as well as for an empty file. parseResult finds no
// declaration in it and reports no success.
std::string readResultFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    struct stat info {};
    // The open descriptor is examined, not the path, so the checks apply to the very file that is
    // read. The size limit comes before the resize and so bounds the memory taken.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxResultFileSize)
    {
        text.resize(size_t(info.st_size));
        size_t done = 0;
        while (done < text.size())
        {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        // Cuts off the unread tail after an error or when the file has shrunk meanwhile. A
        // document cut inside its root element then fails in parseResult.
        text.resize(done);
    }
    ::close(fd);
    return text;
}
} // namespace velk::audio::validation
