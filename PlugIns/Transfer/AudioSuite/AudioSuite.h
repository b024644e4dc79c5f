#pragma once

// The host interface of an offline (AudioSuite-style) plug-in, as far as the
// Transfer plug-in uses it: the processor base that the host drives in an
// analysis and a render pass over a selection, the host's controller and
// processor delegate, the GUI base with its content view, and the
// description collection that the module fills when the host scans it.

#include <atomic>
#include <cstdint>
#include <string>

namespace velk::audiosuite
{
using Result = int32_t;
constexpr Result success = 0;
constexpr Result errorInvalidArgument = -20043;
constexpr Result errorNullObject = -20004;
constexpr Result errorTransferFailed = -9989;

// Property numbers of the description and the values they take here.
namespace property
{
constexpr uint32_t manufacturerId = 11;
constexpr uint32_t productId = 12;
constexpr uint32_t offlineProductId = 14;
constexpr uint32_t flag103 = 103;
constexpr uint32_t flag110 = 110;
constexpr uint32_t inputLayout = 113;
constexpr uint32_t outputLayout = 114;
} // namespace property

// Procedure ids of the description.
constexpr uint32_t guiProcedure = 1;
constexpr uint32_t hostProcessorProcedure = 3;
// String ids of the host's two buttons.
constexpr int32_t analyzeButtonLabel = 0;
constexpr int32_t renderButtonLabel = 9;

// Four characters read as one number, the first most significant.
constexpr uint32_t fourCharacters(const char (&text)[5])
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// The host's side of a processor.
class Controller
{
public:
    virtual ~Controller() = default;
    virtual Result GetSampleRate(float* rate) const = 0;
    // A notice without data, which the host passes to the plug-in's GUI.
    virtual Result SendNotification(uint32_t type) = 0;
};

// Asks the host to run a pass as if the user had pressed its button.
class HostProcessorDelegate
{
public:
    virtual ~HostProcessorDelegate() = default;
    virtual Result ForceAnalyze() = 0;
    virtual Result ForceProcess() = 0;
};

// What the host hands to Initialize.
struct HostInterface
{
    Controller* controller = nullptr;
    HostProcessorDelegate* delegate = nullptr;
};

// The processor base. The host sets the source range before a pass and the
// location before each block; per pass it calls PreAnalyze, AnalyzeAudio for
// consecutive blocks and PostAnalyze, and before a render pass
// InitOutputBounds, then PreRender, RenderAudio and PostRender.
class HostProcessor
{
public:
    virtual ~HostProcessor() = default;

    virtual Result Initialize(HostInterface* host);
    virtual Result Uninitialize();
    virtual Result RenderAudio(const float* const* inputs, int32_t inputCount, float* const* outputs,
                               int32_t outputCount, int32_t* sampleCount);
    virtual Result PreRender(int32_t inputCount, int32_t outputCount, int32_t maxSamples);
    virtual Result PostRender();
    virtual Result AnalyzeAudio(const float* const* inputs, int32_t inputCount, int32_t* sampleCount);
    virtual Result PreAnalyze(int32_t inputCount, int32_t outputCount);
    virtual Result PostAnalyze();
    // Calls TranslateOutputBounds.
    virtual Result InitOutputBounds(int64_t sourceStart, int64_t sourceEnd, int64_t* destinationStart,
                                    int64_t* destinationEnd);
    virtual Result TranslateOutputBounds(int64_t sourceStart, int64_t sourceEnd, int64_t& destinationStart,
                                         int64_t& destinationEnd);
    virtual Result SetLocation(int64_t location);
    virtual Result SetSourceRange(int64_t start, int64_t end);

    Controller* GetController() const { return controller.load(std::memory_order_acquire); }
    HostProcessorDelegate* GetHostProcessorDelegate() const { return delegate.load(std::memory_order_acquire); }
    int64_t GetSrcStart() const { return sourceStart.load(); }
    int64_t GetSrcEnd() const { return sourceEnd.load(); }
    int64_t GetLocation() const { return location.load(); }

private:
    std::atomic<Controller*> controller{nullptr};
    std::atomic<HostProcessorDelegate*> delegate{nullptr};
    std::atomic<int64_t> sourceStart{0}, sourceEnd{0}, location{0};
};

// The GUI as the host sees it: it creates the GUI, has it build and show its
// view, and hands it the processor's notifications.
class EffectGUIInterface
{
public:
    virtual ~EffectGUIInterface() = default;
    virtual Result NotificationReceived(uint32_t type, const void* data, uint32_t size) = 0;
    virtual Result ParameterUpdated(const char* parameterId) = 0;
    // errorNullObject and no label unless the plug-in names the button.
    virtual Result GetCustomLabel(int32_t stringId, std::string* label) const = 0;
    virtual Result SetControlHighlightInfo(const char* parameterId, bool highlighted, int32_t colour) = 0;
    // The host's calls around the view, from any thread: the view is built
    // and shown (a window of its own with the title) on the message thread.
    virtual Result CreateView() = 0;
    virtual Result GetViewSize(int* width, int* height) const = 0;
    virtual Result ShowView(const char* windowTitle) = 0;
    virtual Result DeleteView() = 0;
};

// The description collection the module fills.
using CreateProcedure = void* (*)();

class PropertyMap
{
public:
    virtual ~PropertyMap() = default;
    virtual Result AddProperty(uint32_t id, int32_t value) = 0;
};

class EffectDescriptor
{
public:
    virtual ~EffectDescriptor() = default;
    // Owned by the descriptor; nullptr when none can be made.
    virtual PropertyMap* NewPropertyMap() = 0;
    virtual Result AddName(const char* name) = 0;
    virtual Result AddCategory(uint32_t category) = 0;
    virtual Result AddProcedure(uint32_t procedureId, CreateProcedure create) = 0;
    virtual Result SetProperties(PropertyMap* properties) = 0;
};

class Collection
{
public:
    virtual ~Collection() = default;
    // Owned by the collection; nullptr when none can be made.
    virtual EffectDescriptor* NewDescriptor() = 0;
    virtual Result AddEffect(const char* effectId, EffectDescriptor* descriptor) = 0;
    virtual Result SetManufacturerName(const char* name) = 0;
    virtual Result AddPackageName(const char* name) = 0;
    virtual Result SetPackageVersion(uint32_t version) = 0;
};

// The module's one exported entry fills the collection.
using DescribeEntry = Result (*)(Collection*);
inline constexpr const char* describeEntryName = "GetEffectDescriptions";
} // namespace velk::audiosuite
