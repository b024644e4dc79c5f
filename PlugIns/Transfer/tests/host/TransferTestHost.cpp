// An offline host for the Transfer module, for tests: loads the module with
// dlopen, reads its description, and runs the passes over a selection of a
// WAV file as such a host does (analysis, then output bounds, then render in
// blocks of 1,024 samples), answering the plug-in's requests for a pass on
// its own main thread. It prints what it sees, one line each, and holds no
// GUI framework of its own: the module brings its own message loop.
//
// transfer-test-host MODULE [--input WAV] [--output WAV] [--start N]
//                    [--end N] [--outputs N] [--window TITLE] COMMAND...
// Commands, run in order:
//   describe          the module's description
//   labels            the GUI's labels for string ids 0, 1 and 9
//   analyze           an analysis pass over the selection
//   render            a render pass: output bounds, then the blocks
//   serve SECONDS     runs the passes the plug-in asks for, for that long
//   wait-render SEC   as serve, until one render pass ran
//   sleep MS
//   line              waits for a line on standard input
//   drop              deletes the processor (its connection ends)

#include "PlugIns/Transfer/AudioSuite/AudioSuite.h"

#include <sndfile.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace as = velk::audiosuite;

namespace
{
// Lines come from the main thread and from the module's message thread, so each is printed whole
// under this lock.
std::mutex printing;

void say(const std::string& line)
{
    // The lock spans the write and the flush of std::endl, so a test reading through a pipe gets
    // each line as soon as it is printed.
    std::lock_guard<std::mutex> lock(printing);
    std::cout << line << std::endl;
}

// Takes the highest byte first: 0x41424344 gives "ABCD", with shifts of 24, 16, 8 and 0.
std::string fourCharacterText(uint32_t code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[size_t(i)] = char((code >> (24 - 8 * i)) & 0xff);
    return text;
}

// The description, printed as it is filled.
struct PrintingProperties : as::PropertyMap
{
    as::Result AddProperty(uint32_t id, int32_t value) override
    {
        // Printed as unsigned, so a value of -1 appears as 4294967295.
        say("property " + std::to_string(id) + " " + std::to_string(uint32_t(value)));
        return as::success;
    }
};

// Prints what the module declares and keeps the factories by procedure id; main later calls them
// to make the GUI and the processor.
struct PrintingDescriptor : as::EffectDescriptor
{
    as::PropertyMap* NewPropertyMap() override
    {
        // The descriptor owns the map. The pointer handed out stays valid as the vector grows,
        // because only the unique_ptr moves and not the object.
        maps.push_back(std::make_unique<PrintingProperties>());
        return maps.back().get();
    }
    as::Result AddName(const char* name) override
    {
        say(std::string("name ") + name);
        return as::success;
    }
    as::Result AddCategory(uint32_t category) override
    {
        say("category " + std::to_string(category));
        return as::success;
    }
    as::Result AddProcedure(uint32_t id, as::CreateProcedure create) override
    {
        say("procedure " + std::to_string(id));
        // A second factory under the same id replaces the first.
        procedures[id] = create;
        return as::success;
    }
    as::Result SetProperties(as::PropertyMap*) override { return as::success; }

    std::vector<std::unique_ptr<PrintingProperties>> maps;
    std::map<uint32_t, as::CreateProcedure> procedures;
};

struct PrintingCollection : as::Collection
{
    as::EffectDescriptor* NewDescriptor() override
    {
        descriptors.push_back(std::make_unique<PrintingDescriptor>());
        return descriptors.back().get();
    }
    as::Result AddEffect(const char* id, as::EffectDescriptor* descriptor) override
    {
        say(std::string("effect ") + id);
        // The cast holds because the descriptors given out by NewDescriptor are
        // PrintingDescriptors. With several effects, the last one added is the one main uses.
        effect = static_cast<PrintingDescriptor*>(descriptor);
        return as::success;
    }
    as::Result SetManufacturerName(const char* name) override
    {
        say(std::string("manufacturer ") + name);
        return as::success;
    }
    as::Result AddPackageName(const char* name) override
    {
        say(std::string("package ") + name);
        return as::success;
    }
    as::Result SetPackageVersion(uint32_t version) override
    {
        say("version " + std::to_string(version));
        return as::success;
    }

    std::vector<std::unique_ptr<PrintingDescriptor>> descriptors;
    PrintingDescriptor* effect = nullptr;
};

// Samples are held one vector per channel, all of the same length, so frames() can read the length
// from the first. With no channels it is 0.
struct Audio
{
    int channels = 0;
    double rate = 0;
    std::vector<std::vector<float>> samples;
    int64_t frames() const { return samples.empty() ? 0 : int64_t(samples[0].size()); }
};

bool readWav(const std::string& path, Audio& audio)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return false;
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    // Sized by the frames actually read, which can be fewer than the header promised.
    audio.samples.assign(size_t(info.channels), std::vector<float>(size_t(got)));
    // Splits the interleaved samples by channel: in a stereo file, frame 3 of channel 1 comes from
    // index 3 * 2 + 1 = 7.
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c)
            audio.samples[size_t(c)][size_t(i)] = interleaved[size_t(i) * size_t(info.channels) + size_t(c)];
    return true;
}

bool writeWav(const std::string& path, const Audio& audio)
{
    SF_INFO info{};
    info.channels = audio.channels;
    info.samplerate = int(audio.rate);
    // Float samples are stored as they are, so a test can compare the output without rounding to
    // integers.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    std::vector<float> interleaved(size_t(audio.frames()) * size_t(audio.channels));
    for (int64_t i = 0; i < audio.frames(); ++i)
        for (int c = 0; c < audio.channels; ++c)
            interleaved[size_t(i) * size_t(audio.channels) + size_t(c)] = audio.samples[size_t(c)][size_t(i)];
    const bool ok = sf_writef_float(file, interleaved.data(), audio.frames()) == audio.frames();
    // sf_close stands first in the condition so that the file is closed even after a short write.
    return sf_close(file) == 0 && ok;
}

// Plays the host's two roles towards the processor, controller and delegate, and runs the passes.
// Requests may come in on the module's message thread, but they only enter a queue; serve takes
// them out and runs them on the thread that called it, here the main one.
class Host : public as::Controller, public as::HostProcessorDelegate
{
public:
    as::Result GetSampleRate(float* rate) const override
    {
        if (rate == nullptr)
            return as::errorNullObject;
        *rate = float(source.rate);
        return as::success;
    }
    as::Result SendNotification(uint32_t type) override
    {
        say("notice " + fourCharacterText(type));
        // The GUI gets the code alone, without data. The pointer is null when no GUI was made, and
        // main clears it before deleting the GUI.
        if (gui != nullptr)
            gui->NotificationReceived(type, nullptr, 0);
        return as::success;
    }
    // Called on the module's message thread: queued for the host's own.
    as::Result ForceAnalyze() override { return request('A'); }
    as::Result ForceProcess() override { return request('P'); }

    // Success means that the request was queued, not that the pass ran. A request made while
    // nobody serves waits for the next serve or wait-render command.
    as::Result request(char pass)
    {
        say(pass == 'A' ? "delegate ForceAnalyze" : "delegate ForceProcess");
        std::lock_guard<std::mutex> lock(queueLock);
        queue.push_back(pass);
        queueChanged.notify_all();
        return as::success;
    }

    // Offers the selection to the processor block by block. A refusal by PreAnalyze ends the pass
    // before any audio is sent and without PostAnalyze, whereas an error from AnalyzeAudio stops
    // the blocks but still reaches PostAnalyze.
    void analyze()
    {
        processor->SetSourceRange(start, end);
        const auto pre = processor->PreAnalyze(source.channels, source.channels);
        say("PreAnalyze " + std::to_string(pre));
        if (pre != as::success)
            return;
        std::vector<const float*> inputs(size_t(source.channels));
        int64_t done = 0;
        for (int64_t at = start; at < end;)
        {
            processor->SetLocation(at);
            // The inputs point straight into the source without a copy, so start and end must lie
            // within the file.
            for (int c = 0; c < source.channels; ++c)
                inputs[size_t(c)] = source.samples[size_t(c)].data() + at;
            // Goes in as the block's size and is read back afterwards, and the loop advances by
            // the value the processor left there. If it leaves the count alone, a selection of
            // 2,500 samples is sent as 1,024, 1,024 and 452.
            int32_t count = int32_t(std::min<int64_t>(1024, end - at));
            const auto r = processor->AnalyzeAudio(inputs.data(), source.channels, &count);
            if (r != as::success)
            {
                say("AnalyzeAudio " + std::to_string(r));
                break;
            }
            at += count;
            done += count;
        }
        say("analyzed " + std::to_string(done));
        say("PostAnalyze " + std::to_string(processor->PostAnalyze()));
    }

    // The processor chooses the range to be rendered in InitOutputBounds, so the output can be
    // longer or shorter than the selection. The source range is set before the bounds are asked
    // for, and the output is allocated only once they are known.
    void render()
    {
        processor->SetSourceRange(start, end);
        int64_t from = 0, to = 0;
        processor->InitOutputBounds(start, end, &from, &to);
        say("bounds " + std::to_string(from) + " " + std::to_string(to));
        processor->PreRender(source.channels, outputs, 1024);
        Audio out;
        out.channels = outputs;
        out.rate = source.rate;
        // The lower limit of 0 matters because a negative length would turn into a huge size when
        // cast to size_t.
        out.samples.assign(size_t(outputs), std::vector<float>(size_t(std::max<int64_t>(0, to - from))));
        std::vector<std::vector<float>> in(size_t(source.channels), std::vector<float>(1024));
        std::vector<const float*> inputs(size_t(source.channels));
        std::vector<float*> outs(static_cast<size_t>(outputs));
        for (int64_t at = from; at < to;)
        {
            const int32_t n = int32_t(std::min<int64_t>(1024, to - at));
            for (int c = 0; c < source.channels; ++c)
            {
                // The buffers are reused, so they are cleared before each copy; whatever lies past
                // the end of the source is then silence. With a source of 48,000 samples and
                // bounds from 0 to 50,000, the block at 47,104 holds 896 samples and 128 zeros.
                std::fill(in[size_t(c)].begin(), in[size_t(c)].end(), 0.0f);
                for (int32_t i = 0; i < n && at + i < source.frames(); ++i)
                    in[size_t(c)][size_t(i)] = source.samples[size_t(c)][size_t(at + i)];
                inputs[size_t(c)] = in[size_t(c)].data();
            }
            for (int c = 0; c < outputs; ++c)
                outs[size_t(c)] = out.samples[size_t(c)].data() + (at - from);
            processor->SetLocation(at);
            int32_t count = n;
            processor->RenderAudio(inputs.data(), source.channels, outs.data(), outputs, &count);
            // Advances by the block's own size, whatever the processor wrote into count, so the
            // pass always covers the full bounds.
            at += n;
        }
        say("PostRender " + std::to_string(processor->PostRender()));
        if (!output.empty())
            say(writeWav(output, out) ? "wrote " + std::to_string(out.frames()) : "cannot write " + output);
        // Counted even when the file could not be written, since wait-render waits for the pass
        // and not for the file.
        ++renders;
    }

    // Runs requested passes until the time is up or the condition holds.
    template <typename Done>
    void serve(double seconds, Done done)
    {
        // A steady clock, so a change of the system time does not alter the wait. The deadline is
        // checked between passes only: a pass that has begun runs to its end.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        while (!done() && std::chrono::steady_clock::now() < until)
        {
            char pass = 0;
            {
                // The lock is held just long enough to take one request. A pass calls into the
                // module, which may ask for another pass meanwhile, and request needs the same
                // lock.
                std::unique_lock<std::mutex> lock(queueLock);
                queueChanged.wait_until(lock, until, [&] { return !queue.empty(); });
                // Empty here means that the deadline passed; the loop's condition then ends the
                // wait.
                if (queue.empty())
                    continue;
                pass = queue.front();
                queue.pop_front();
            }
            // After the drop command there is no processor, so the request already taken from the
            // queue is discarded.
            if (processor == nullptr)
                continue;
            if (pass == 'A')
                analyze();
            else
                render();
        }
    }

    Audio source;
    // A negative end is replaced in main by the length of the input, and an output count of 0 by
    // the source's channel count.
    int64_t start = 0, end = -1;
    int outputs = 0;
    std::string output;
    as::HostProcessor* processor = nullptr;
    as::EffectGUIInterface* gui = nullptr;
    int renders = 0;

private:
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<char> queue;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: transfer-test-host MODULE [options] COMMAND..." << std::endl;
        return 2;
    }
    // RTLD_NOW resolves the module's functions while loading, so a missing one is reported here
    // and not in the middle of a pass. RTLD_LOCAL keeps its symbols out of later lookups by other
    // libraries.
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::cerr << "cannot load " << argv[1] << ": " << ::dlerror() << std::endl;
        return 1;
    }
    auto describe = reinterpret_cast<as::DescribeEntry>(::dlsym(module, as::describeEntryName));
    if (describe == nullptr)
    {
        std::cerr << "no entry " << as::describeEntryName << std::endl;
        return 1;
    }

    // Declared before the GUI and the processor, so that an early return from main destroys it
    // after them.
    Host host;
    std::string input, windowTitle;
    std::vector<std::string> commands;
    for (int i = 2; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Moves i past the value it takes. An option without a value gets an empty string, which
        // the number options read as 0.
        const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--input")
            input = next();
        else if (a == "--output")
            host.output = next();
        else if (a == "--start")
            host.start = std::atoll(next().c_str());
        else if (a == "--end")
            host.end = std::atoll(next().c_str());
        else if (a == "--outputs")
            host.outputs = std::atoi(next().c_str());
        else if (a == "--window")
            windowTitle = next();
        else
            commands.push_back(a);
    }
    if (!input.empty() && !readWav(input, host.source))
    {
        std::cerr << "cannot read " << input << std::endl;
        return 1;
    }
    if (host.end < 0)
        host.end = host.source.frames();
    if (host.outputs <= 0)
        host.outputs = host.source.channels;

    PrintingCollection collection;
    // Runs whatever the commands are, because the factories come from it. The lines printed by the
    // collection therefore always appear; the describe command only adds the result code.
    const auto described = describe(&collection);
    const bool printDescription = std::find(commands.begin(), commands.end(), "describe") != commands.end();
    if (printDescription)
        say("described " + std::to_string(described));
    if (collection.effect == nullptr || collection.effect->procedures.count(as::hostProcessorProcedure) == 0)
    {
        std::cerr << "the module describes no processor" << std::endl;
        return 1;
    }
    std::unique_ptr<as::EffectGUIInterface> gui;
    // A GUI is made only for a window or for labels; in the second case no view is created.
    if (!windowTitle.empty() || std::find(commands.begin(), commands.end(), "labels") != commands.end())
    {
        gui.reset(static_cast<as::EffectGUIInterface*>(collection.effect->procedures[as::guiProcedure]()));
        host.gui = gui.get();
        if (!windowTitle.empty())
        {
            // The size is asked for after the view exists and before it is shown.
            gui->CreateView();
            int w = 0, h = 0;
            gui->GetViewSize(&w, &h);
            say("view " + std::to_string(w) + " " + std::to_string(h));
            gui->ShowView(windowTitle.c_str());
        }
    }
    std::unique_ptr<as::HostProcessor> processor(
        static_cast<as::HostProcessor*>(collection.effect->procedures[as::hostProcessorProcedure]()));
    as::HostInterface interface{&host, &host};
    // By now host.gui is set, so a notice sent during initialization already reaches the window.
    processor->Initialize(&interface);
    host.processor = processor.get();

    for (size_t k = 0; k < commands.size(); ++k)
    {
        const std::string& c = commands[k];
        // Consumes the next command word as the argument. At the end of the list it gives "0", so
        // a final serve returns at once.
        const auto argument = [&] { return k + 1 < commands.size() ? commands[++k] : std::string("0"); };
        if (c == "describe")
            continue;
        if (c == "labels")
            for (int id : {0, 1, 9})
            {
                std::string label;
                const auto r = gui->GetCustomLabel(id, &label);
                say("label " + std::to_string(id) + " " + std::to_string(r) + " " + label);
            }
        else if (c == "analyze")
            host.analyze();
        else if (c == "render")
            host.render();
        else if (c == "serve")
            host.serve(std::atof(argument().c_str()), [] { return false; });
        else if (c == "wait-render")
        {
            // Compared with the count at the start, so renders of earlier commands do not satisfy
            // the wait: if one has run already, a second is needed.
            const int before = host.renders;
            host.serve(std::atof(argument().c_str()), [&] { return host.renders > before; });
            if (host.renders == before)
                say("no render pass");
        }
        else if (c == "sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argument().c_str())));
        else if (c == "line")
        {
            // Printed before blocking, so the driving test knows when to send its line.
            say("waiting");
            std::string line;
            std::getline(std::cin, line);
        }
        else if (c == "drop")
        {
            processor->Uninitialize();
            // Cleared before the object is deleted, so that a later serve finds null and discards
            // requests.
            host.processor = nullptr;
            processor.reset();
            say("dropped");
        }
        else
        {
            std::cerr << "unknown command " << c << std::endl;
            return 2;
        }
    }
    if (processor != nullptr)
    {
        // Notices of the connection's end still reach the window.
        processor.reset();
    }
    // The order matters: the processor is already gone, then the host forgets the GUI, and only
    // then is the GUI deleted.
    host.gui = nullptr;
    gui.reset();
    say("done");
    // The module stays loaded: its message loop ends with the process.
    std::fflush(stdout);
    // Ends without static destructors or exit handlers, so nothing is torn down under a running
    // message loop. The status is 0 even if a pass or a write failed; tests must read the printed
    // lines.
    std::_Exit(0);
}
