// What the host reads of the plug-in: its description, in process and
// through the loadable module's one exported entry, and the labels of the
// host's two buttons.

#include "PlugIns/Transfer/Source/TransferDescribe.h"
#include "PlugIns/Transfer/Source/TransferUI.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velk
{
namespace
{
namespace as = audiosuite;

// Records the description; the call numbered failAt (from 1) fails.
struct Recorder : as::Collection, as::EffectDescriptor, as::PropertyMap
{
    // Counts the call before comparing, so the first call is step 1. With failAt left at 0 the
    // comparison never matches and each step passes.
    bool step()
    {
        ++steps;
        return steps != failAt;
    }
    as::Result AddProperty(uint32_t id, int32_t value) override
    {
        if (!step())
            return -1;
        properties.emplace_back(id, uint32_t(value));
        return 0;
    }
    // The recorder plays the property map itself, so properties land in the same object. A null
    // return stands for the failing step.
    as::PropertyMap* NewPropertyMap() override { return step() ? this : nullptr; }
    as::Result AddName(const char* name) override
    {
        if (!step())
            return -1;
        names.push_back(name);
        return 0;
    }
    as::Result AddCategory(uint32_t c) override
    {
        if (!step())
            return -1;
        categories.push_back(c);
        return 0;
    }
    as::Result AddProcedure(uint32_t id, as::CreateProcedure) override
    {
        if (!step())
            return -1;
        procedures.push_back(id);
        return 0;
    }
    // Counts as a step but records nothing: the properties were already noted as they were added.
    as::Result SetProperties(as::PropertyMap*) override { return step() ? 0 : -1; }
    // Stays outside the step count. A missing descriptor has its own switch and is tried
    // separately at the end of the first test.
    as::EffectDescriptor* NewDescriptor() override { return noDescriptor ? nullptr : this; }
    as::Result AddEffect(const char* id, as::EffectDescriptor*) override
    {
        if (!step())
            return -1;
        effect = id;
        return 0;
    }
    // This call and the two after it take no step, so failAt cannot hit them; the failure loop can
    // then demand maker, packages and version in every round.
    as::Result SetManufacturerName(const char* name) override
    {
        manufacturer = name;
        return 0;
    }
    as::Result AddPackageName(const char* name) override
    {
        packages.push_back(name);
        return 0;
    }
    as::Result SetPackageVersion(uint32_t v) override
    {
        version = int(v);
        return 0;
    }

    int steps = 0, failAt = 0;
    bool noDescriptor = false;
    std::vector<std::pair<uint32_t, uint32_t>> properties;
    std::vector<std::string> names, packages;
    std::vector<uint32_t> categories, procedures;
    std::string effect, manufacturer;
    // Starts at -1 so that a version never set cannot pass for the expected 1.
    int version = -1;
};

const std::vector<std::string> threeNames{"Transfer to Tessiva", "Transfer", "Vudo"};

TEST(TransferDescription, RegistersTheOfflineEffectAndThePackage)
{
    Recorder r;
    EXPECT_EQ(describeTransfer(&r), 0);
    // Compared as ordered pairs, so a change in the order of the calls fails the test as well as a
    // changed value.
    const std::vector<std::pair<uint32_t, uint32_t>> properties{
        {11, 0x76656C6B}, {12, 0x78666572}, {14, 0x78666572}, {113, 8}, {114, 8}, {103, 1}, {110, 1}};
    EXPECT_EQ(r.properties, properties);
    EXPECT_EQ(r.names, threeNames);
    EXPECT_EQ(r.categories, std::vector<uint32_t>{0});
    EXPECT_EQ(r.procedures, (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(r.effect, "com.velk.transfer");
    EXPECT_EQ(r.manufacturer, "Velk Digital");
    EXPECT_EQ(r.packages, threeNames);
    EXPECT_EQ(r.version, 1);
    const int allSteps = r.steps;
    // Thirteen entries are recorded above (7 properties, 3 names, 1 category, 2 procedures);
    // NewPropertyMap, SetProperties and AddEffect make up the 16. A new property or name raises
    // this number.
    EXPECT_EQ(allSteps, 16);

    // Each step failing in turn: no effect, but the maker and package.
    for (int k = 1; k <= allSteps; ++k)
    {
        // A fresh recorder restarts the count at zero, so round k fails exactly its k-th call.
        Recorder failing;
        failing.failAt = k;
        EXPECT_NE(describeTransfer(&failing), 0) << "step " << k;
        EXPECT_EQ(failing.effect, "") << "step " << k;
        EXPECT_EQ(failing.manufacturer, "Velk Digital") << "step " << k;
        EXPECT_EQ(failing.packages, threeNames) << "step " << k;
        EXPECT_EQ(failing.version, 1) << "step " << k;
    }
    Recorder none;
    none.noDescriptor = true;
    EXPECT_EQ(describeTransfer(&none), -20004);
    EXPECT_EQ(describeTransfer(nullptr), -20004);
}

TEST(TransferDescription, ButtonLabels)
{
    TransferUI ui;
    struct Case
    {
        int32_t id;
        as::Result result;
        const char* label;
    };
    for (const auto& c : {Case{0, 0, "Transfer"}, Case{9, 0, "Render"}, Case{1, -20004, ""}, Case{2, -20004, ""}})
    {
        // Declared anew per case, so a refused id must leave it empty instead of keeping the label
        // before it.
        std::string label;
        EXPECT_EQ(ui.GetCustomLabel(c.id, &label), c.result) << c.id;
        EXPECT_EQ(label, c.label) << c.id;
    }
    EXPECT_EQ(ui.ParameterUpdated("any"), 0);
    EXPECT_EQ(ui.SetControlHighlightInfo("any", true, 0), 0);
}

TEST(TransferModule, ExportsOneEntryThatTheHostReads)
{
    std::string out;
    ASSERT_EQ(uitest::run({"nm", "-D", "--defined-only", VELK_TRANSFER_MODULE}, &out), 0);
    std::vector<std::string> exported;
    std::istringstream lines(out);
    // Keeps global functions (T) and weak ones (W) from nm's listing and takes the name after the
    // last space. Exported data is not looked at.
    for (std::string line; std::getline(lines, line);)
        if (line.find(" T ") != std::string::npos || line.find(" W ") != std::string::npos)
            exported.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(exported, std::vector<std::string>{"GetEffectDescriptions"}) << out;

    ASSERT_EQ(uitest::run({VELK_TRANSFER_HOST, VELK_TRANSFER_MODULE, "describe", "labels"}, &out, 60000), 0) << out;
    // The host prints ids in decimal, so the hexadecimal constants are converted before they go
    // into the expected text.
    const std::string velk = std::to_string(0x76656C6Bu), xfer = std::to_string(0x78666572u);
    const std::string expected = "property 11 " + velk + "\nproperty 12 " + xfer + "\nproperty 14 " + xfer + "\n" +
                                 "property 113 8\nproperty 114 8\nproperty 103 1\nproperty 110 1\n"
                                 "name Transfer to Tessiva\nname Transfer\nname Vudo\ncategory 0\n"
                                 "procedure 3\nprocedure 1\neffect com.velk.transfer\nmanufacturer Velk Digital\n"
                                 "package Transfer to Tessiva\npackage Transfer\npackage Vudo\nversion 1\n"
                                 "described 0\nlabel 0 0 Transfer\nlabel 1 -20004 \nlabel 9 0 Render\n";
    // Only the start is compared, so output after the last label is ignored; a shorter output
    // still fails, because substr then returns all there is.
    EXPECT_EQ(out.substr(0, expected.size()), expected);
}
} // namespace
} // namespace velk
