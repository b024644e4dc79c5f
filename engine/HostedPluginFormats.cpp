/*
 * Adds the VST3 and LV2 formats to a JUCE format manager and answers questions about LV2 plug-ins
 * by reading their bundles directly through the lilv C library. Search paths come from LV2_PATH or
 * fixed defaults, and loadExtraLv2Folders hands the format only the folders it does not search by
 * default. Lv2Catalogue builds a short-lived lilv world for the folders it is given and keeps
 * plain copies of what it read; findLv2Plugins uses it to filter the format's full list.
 * lv2PortUnit instead keeps one world and a cache for the whole process, both guarded by one
 * mutex.
 */
#include "engine/HostedPluginFormats.h"

#include "engine/Validation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

// The LV2 host library compiled into the framework's hosting module. Only
// the handful of its C functions that list plug-ins and their bundles are
// used here.
extern "C"
{
// These stay incomplete types: the code here passes pointers to them around and never looks
// inside. C linkage matches functions by name alone, so a declaration below that differs from the
// library's real signature would still link and then misbehave at run time.
struct VelkLilvWorld;
struct VelkLilvNode;
struct VelkLilvPlugin;
using VelkLilvCollection = void;
using VelkLilvIter = void;

VelkLilvWorld* lilv_world_new(void);
void lilv_world_free(VelkLilvWorld* world);
void lilv_world_set_option(VelkLilvWorld* world, const char* uri, const VelkLilvNode* value);
void lilv_world_load_all(VelkLilvWorld* world);
VelkLilvNode* lilv_new_string(VelkLilvWorld* world, const char* text);
void lilv_node_free(VelkLilvNode* node);
const char* lilv_node_as_uri(const VelkLilvNode* node);
const VelkLilvCollection* lilv_world_get_all_plugins(const VelkLilvWorld* world);
VelkLilvIter* lilv_plugins_begin(const VelkLilvCollection* plugins);
const VelkLilvPlugin* lilv_plugins_get(const VelkLilvCollection* plugins, const VelkLilvIter* iter);
VelkLilvIter* lilv_plugins_next(const VelkLilvCollection* plugins, VelkLilvIter* iter);
bool lilv_plugins_is_end(const VelkLilvCollection* plugins, const VelkLilvIter* iter);
const VelkLilvNode* lilv_plugin_get_uri(const VelkLilvPlugin* plugin);
const VelkLilvNode* lilv_plugin_get_bundle_uri(const VelkLilvPlugin* plugin);
// Returns a newly allocated string that the caller releases with lilv_free; hostname may be null
// when it is not wanted.
char* lilv_file_uri_parse(const char* uri, char** hostname);
void lilv_free(void* pointer);
struct VelkLilvPort;
VelkLilvNode* lilv_new_uri(VelkLilvWorld* world, const char* uri);
const VelkLilvPlugin* lilv_plugins_get_by_uri(const VelkLilvCollection* plugins, const VelkLilvNode* uri);
uint32_t lilv_plugin_get_num_ports(const VelkLilvPlugin* plugin);
const VelkLilvPort* lilv_plugin_get_port_by_index(const VelkLilvPlugin* plugin, uint32_t index);
// The symbol belongs to the port and must not be freed, unlike the nodes from lilv_port_get and
// lilv_world_get, which the caller frees.
const VelkLilvNode* lilv_port_get_symbol(const VelkLilvPlugin* plugin, const VelkLilvPort* port);
VelkLilvNode* lilv_port_get(const VelkLilvPlugin* plugin, const VelkLilvPort* port, const VelkLilvNode* predicate);
VelkLilvNode* lilv_world_get(VelkLilvWorld* world, const VelkLilvNode* subject, const VelkLilvNode* predicate,
                             const VelkLilvNode* object);
bool lilv_node_is_uri(const VelkLilvNode* value);
bool lilv_node_is_string(const VelkLilvNode* value);
const char* lilv_node_as_string(const VelkLilvNode* value);
}

namespace velk::audio::hosting
{
// The header's extern declarations give these const pointers external linkage; without that
// include they would be private to this file and other users would fail to link.
const char* const vst3FormatName = "VST3";
const char* const lv2FormatName = "LV2";

namespace
{
constexpr const char* lv2PathOption = "http://drobilla.net/ns/lilv#lv2-path";

// A host-library world that knows the bundles in the folders (their
// manifests; descriptions are read when asked for).
VelkLilvWorld* newWorld(const juce::FileSearchPath& folders)
{
    // The caller owns the world returned and frees it with lilv_world_free; null means it could
    // not be created.
    VelkLilvWorld* world = lilv_world_new();
    if (world == nullptr)
        return nullptr;
    juce::StringArray list;
    for (int i = 0; i < folders.getNumPaths(); ++i)
        list.add(folders[i].getFullPathName());
    // Folders /a and /b become "/a:/b". The option has to be set before lilv_world_load_all, which
    // reads it to decide where to look for bundles.
    VelkLilvNode* path = lilv_new_string(world, list.joinIntoString(":").toRawUTF8());
    lilv_world_set_option(world, lv2PathOption, path);
    lilv_node_free(path);
    lilv_world_load_all(world);
    return world;
}

// Splits the list at any of the separator characters, trims the pieces and drops blank ones: "/a::
// /b" split at ':' gives /a and /b. juce::File expands a leading ~ to the user's home folder.
juce::FileSearchPath pathFromList(const juce::String& list, const juce::String& separators)
{
    juce::FileSearchPath path;
    for (const auto& folder : juce::StringArray::fromTokens(list, separators, ""))
        if (folder.trim().isNotEmpty())
            path.add(juce::File(folder.trim()));
    return path;
}
} // namespace

juce::FileSearchPath getLv2SearchPath()
{
    const char* variable = std::getenv("LV2_PATH");
    if (variable != nullptr && *variable != '\0')
        return pathFromList(juce::String::fromUTF8(variable), ":");
    // A variable that is set but empty ends up here too. This list is split at ';', whereas
    // LV2_PATH is split at ':'.
    return pathFromList("~/.lv2;/usr/local/lib/lv2;/usr/lib/lv2", ";");
}

juce::FileSearchPath getVst3SearchPath()
{
    return pathFromList("~/.vst3;/usr/local/lib/vst3;/usr/lib/vst3", ";");
}

juce::String lv2TextAsUtf8(const juce::String& text)
{
    std::string bytes;
    bool beyondAscii = false;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        // A character above 0xFF cannot stand for a single byte, so the text is not of the
        // one-character-per-byte kind. This also leaves an already repaired "μ" (U+03BC) alone on
        // a second pass.
        if (c > 0xFF)
            return text;
        beyondAscii = beyondAscii || c >= 0x80;
        bytes.push_back(static_cast<char>(c));
    }
    // Pure ASCII reads the same either way. For "Î¼" the characters U+00CE and U+00BC give the
    // bytes CE BC, which are UTF-8 for "μ"; a genuine "é" gives the lone byte E9, which is not
    // valid UTF-8, so that text stays.
    if (!beyondAscii || !validation::isValidUtf8(bytes))
        return text;
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

void repairLv2Texts(juce::PluginDescription& description)
{
    for (juce::String* text : {&description.name, &description.descriptiveName, &description.manufacturerName,
                               &description.category})
        *text = lv2TextAsUtf8(*text);
}

namespace
{
// Loads the folders of `path` that the format has not loaded by default.
void loadExtraLv2Folders(juce::AudioPluginFormat& format, const juce::FileSearchPath& path)
{
    // The format has loaded its default folders already; loading them again
    // only repeats the work (and the host library's warnings).
    const auto loaded = format.getDefaultLocationsToSearch();
    // With defaults A and B and a path of B and C, only C ends up here; when nothing is left, the
    // search below is skipped.
    juce::FileSearchPath extra;
    for (int i = 0; i < path.getNumPaths(); ++i)
    {
        bool known = false;
        for (int k = 0; k < loaded.getNumPaths() && !known; ++k)
            known = loaded[k] == path[i];
        if (!known)
            extra.add(path[i]);
    }
    if (extra.getNumPaths() > 0)
        format.searchPathsForPlugins(extra, true);
}
} // namespace

void loadLv2Bundles(juce::AudioPluginFormatManager& manager, const juce::FileSearchPath& lv2Path)
{
    // The manager may hold other formats, so the LV2 one is picked by name; without one, nothing
    // is loaded.
    for (auto* format : manager.getFormats())
        if (format != nullptr && format->getName() == lv2FormatName)
            loadExtraLv2Folders(*format, lv2Path);
}

juce::StringArray findLv2Plugins(juce::AudioPluginFormat& lv2Format, const juce::FileSearchPath& folders)
{
    loadExtraLv2Folders(lv2Format, folders);
    // Every plug-in the format has loaded (an empty path loads nothing more),
    // kept when its bundle lies in the folders.
    const auto all = lv2Format.searchPathsForPlugins(juce::FileSearchPath(), true, false);
    // Built from the same folders by a separate lilv world, the catalogue tells by URI which of
    // the format's plug-ins belong to them. With no folders it is empty, and so is the result.
    const Lv2Catalogue catalogue(folders);
    juce::StringArray result;
    for (const auto& uri : all)
        if (catalogue.contains(uri.toStdString()))
            result.add(uri);
    return result;
}

void addPlatformFormats(juce::AudioPluginFormatManager& manager, const juce::FileSearchPath& lv2Path)
{
    // The manager takes ownership of the formats. The LV2 one has to be added before
    // loadLv2Bundles, which finds it by walking the manager's list.
    manager.addFormat(new juce::VST3PluginFormat());
    manager.addFormat(new juce::LV2PluginFormat());
    loadLv2Bundles(manager, lv2Path);
}

bool addPlatformFormat(juce::AudioPluginFormatManager& manager, const std::string& formatName,
                       const juce::FileSearchPath& lv2Path)
{
    if (formatName == vst3FormatName)
        manager.addFormat(new juce::VST3PluginFormat());
    else if (formatName == lv2FormatName)
    {
        manager.addFormat(new juce::LV2PluginFormat());
        loadLv2Bundles(manager, lv2Path);
    }
    else
        return false;
    return true;
}

Lv2Catalogue::Lv2Catalogue(const juce::FileSearchPath& folders)
{
    // Without folders the catalogue stays empty and no world is created.
    if (folders.getNumPaths() == 0)
        return;

    struct WorldDeleter
    {
        void operator()(VelkLilvWorld* world) const { lilv_world_free(world); }
    };
    // Frees the world on every way out. The nodes and strings read below belong to it, so the
    // members keep copies and nothing points into it afterwards.
    std::unique_ptr<VelkLilvWorld, WorldDeleter> world(newWorld(folders));
    if (world == nullptr)
        return;

    const VelkLilvCollection* plugins = lilv_world_get_all_plugins(world.get());
    for (VelkLilvIter* it = lilv_plugins_begin(plugins); !lilv_plugins_is_end(plugins, it);
         it = lilv_plugins_next(plugins, it))
    {
        const VelkLilvPlugin* plugin = lilv_plugins_get(plugins, it);
        const char* uri = plugin != nullptr ? lilv_node_as_uri(lilv_plugin_get_uri(plugin)) : nullptr;
        const char* bundleUri = plugin != nullptr ? lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)) : nullptr;
        if (uri == nullptr || bundleUri == nullptr)
            continue;
        // Null means that the bundle's URI could not be turned into a local path; such a plug-in
        // is left out.
        char* bundlePath = lilv_file_uri_parse(bundleUri, nullptr);
        if (bundlePath == nullptr)
            continue;
        const juce::File bundle(juce::String::fromUTF8(bundlePath));
        lilv_free(bundlePath);
        // When two bundles give the same URI, the first one met is kept: emplace reports false for
        // the second, so m_uris gets no duplicate and stays in step with the keys of m_bundles.
        if (m_bundles.emplace(uri, bundle).second)
            m_uris.emplace_back(uri);
    }
}

juce::File Lv2Catalogue::getBundle(const std::string& uri) const
{
    const auto found = m_bundles.find(uri);
    return found != m_bundles.end() ? found->second : juce::File();
}

juce::Time Lv2Catalogue::getBundleTime(const std::string& uri) const
{
    const juce::File bundle = getBundle(uri);
    if (bundle == juce::File())
        return {};
    // Starts at time 0, so a bundle without files directly inside gives 0, just as an unknown
    // plug-in does. Subfolders are not entered, so a file changed in one does not move the result.
    juce::Time newest;
    for (const auto& entry : juce::RangedDirectoryIterator(bundle, false, "*", juce::File::findFiles))
        if (entry.getModificationTime() > newest)
            newest = entry.getModificationTime();
    return newest;
}
namespace
{
const char* const unitsNamespace = "http://lv2plug.in/ns/extensions/units#";

// The symbols of the units that the LV2 units extension defines.
std::string standardUnitSymbol(const std::string& name)
{
    // The keys are the part of a unit's URI after '#'. "coef" has an empty text, which a caller
    // cannot tell from a missing name: both count as no unit.
    static const std::map<std::string, std::string> symbols = {
        {"bar", "bars"}, {"beat", "beats"}, {"bpm", "BPM"},   {"cent", "ct"},     {"cm", "cm"},
        {"coef", ""},    {"db", "dB"},      {"degree", "deg"}, {"frame", "frames"}, {"hz", "Hz"},
        {"inch", "in"},  {"khz", "kHz"},    {"km", "km"},      {"m", "m"},          {"mhz", "MHz"},
        {"midiNote", "note"}, {"mile", "mi"}, {"min", "min"},  {"mm", "mm"},        {"ms", "ms"},
        {"oct", "oct"},  {"pc", "%"},       {"s", "s"},        {"semitone12TET", "semi"}};
    const auto found = symbols.find(name);
    return found != symbols.end() ? found->second : std::string();
}

// The state behind lv2PortUnit: byPlugin maps a plug-in URI to its port symbols and their unit
// texts. tried stays true after a failed creation, so the world is not attempted again. lock
// covers all of it, including reads through the world.
struct UnitLookup
{
    std::mutex lock;
    VelkLilvWorld* world = nullptr;
    bool tried = false;
    std::map<std::string, std::map<std::string, std::string>> byPlugin;
    ~UnitLookup()
    {
        if (world != nullptr)
            lilv_world_free(world);
    }
};

// Maps the symbol of each port that has a unit text to that text. An unknown plug-in counts as
// having zero ports and gives an empty map. The caller holds the lookup's lock, because the world
// is shared and lilv may load a plug-in's data into it on first use.
std::map<std::string, std::string> readPortUnits(VelkLilvWorld* world, const std::string& pluginUri)
{
    std::map<std::string, std::string> units;
    VelkLilvNode* uri = lilv_new_uri(world, pluginUri.c_str());
    VelkLilvNode* unitPredicate = lilv_new_uri(world, (std::string(unitsNamespace) + "unit").c_str());
    VelkLilvNode* symbolPredicate = lilv_new_uri(world, (std::string(unitsNamespace) + "symbol").c_str());
    const VelkLilvPlugin* plugin =
        uri != nullptr ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri) : nullptr;
    const uint32_t ports = plugin != nullptr ? lilv_plugin_get_num_ports(plugin) : 0;
    for (uint32_t i = 0; i < ports; ++i)
    {
        const VelkLilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const VelkLilvNode* symbol = port != nullptr ? lilv_port_get_symbol(plugin, port) : nullptr;
        VelkLilvNode* unit = symbol != nullptr ? lilv_port_get(plugin, port, unitPredicate) : nullptr;
        if (unit == nullptr)
            continue;
        // A unit of the plug-in's own names its symbol; a standard one is
        // known by its name.
        std::string text;
        // If the symbol found is not a string, the text stays empty and the port gets no entry;
        // the standard table is not tried in that case.
        if (VelkLilvNode* own = lilv_world_get(world, unit, symbolPredicate, nullptr))
        {
            if (lilv_node_is_string(own))
                text = lilv_node_as_string(own);
            lilv_node_free(own);
        }
        else if (lilv_node_is_uri(unit))
        {
            const std::string name = lilv_node_as_string(unit);
            const auto hash = name.rfind('#');
            // The length leaves out the namespace's closing '#', since name is compared only up to
            // its own '#'. A URI in this namespace ending in "units#db" passes, and "db" then
            // gives "dB".
            if (hash != std::string::npos && name.compare(0, hash, unitsNamespace, std::strlen(unitsNamespace) - 1) == 0)
                text = standardUnitSymbol(name.substr(hash + 1));
        }
        lilv_node_free(unit);
        if (!text.empty())
            units[lilv_node_as_string(symbol)] = text;
    }
    lilv_node_free(symbolPredicate);
    lilv_node_free(unitPredicate);
    if (uri != nullptr)
        lilv_node_free(uri);
    return units;
}
} // namespace

std::string lv2PortUnit(const std::string& pluginUri, const std::string& portSymbol)
{
    static UnitLookup lookup;
    // Held across the reading as well, so a first lookup can keep other threads waiting while the
    // bundles are loaded.
    const std::lock_guard<std::mutex> guard(lookup.lock);
    auto found = lookup.byPlugin.find(pluginUri);
    if (found == lookup.byPlugin.end())
    {
        if (!lookup.tried)
        {
            // The world is made at the first lookup and then kept, so a later change to LV2_PATH
            // does not affect the units found here.
            lookup.tried = true;
            lookup.world = newWorld(getLv2SearchPath());
        }
        // A plug-in without units, or one that is not found, is cached as an empty map, so it is
        // not read again either.
        found = lookup.byPlugin
                    .emplace(pluginUri, lookup.world != nullptr ? readPortUnits(lookup.world, pluginUri)
                                                                : std::map<std::string, std::string>())
                    .first;
    }
    const auto unit = found->second.find(portSymbol);
    return unit != found->second.end() ? unit->second : std::string();
}
} // namespace velk::audio::hosting
