// The plug-in's end of the transfer pipe: the bytes it writes, read back by
// the editor's parser and by Python's struct alike, the editor's replies it
// accepts, and its connection to FIFOs with and without an editor.

#include "Applications/Tessiva/ClipTransfer/ClipTransfer.h"
#include "PlugIns/Transfer/tests/support/TransferTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

namespace velk
{
namespace
{
using namespace transfertest;

// The loop variable is unsigned so that bytes from 0x80 up give a valid index: 0xf2 becomes 15 and
// 2, printed as "f2".
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes)
    {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// What Python's struct reads from the frame: magic, size and the fields.
std::string pythonReads(const std::string& frame)
{
    // An independent reading of the format: '<' means little-endian without padding. With two
    // speaker ids, the rate starts at payload byte 5 + 8 = 13 and the path at 21; the last byte, a
    // zero, is cut off. A wrong size fails the assert before anything is printed, so the
    // comparison in the test fails too.
    const std::string script = R"(
import struct, sys
b = bytes.fromhex(sys.argv[1])
magic, size = struct.unpack('<II', b[:8])
p = b[8:]
assert len(p) == size
if p[0] == 0: print('%x host %s' % (magic, p[1:-1].decode()))
elif p[0] == 3: print('%x length' % magic)
else:
    n = struct.unpack('<i', p[1:5])[0]
    ids = struct.unpack('<%di' % n, p[5:5 + 4 * n])
    rate = struct.unpack('<d', p[5 + 4 * n:13 + 4 * n])[0]
    print('%x clip %d %s %r %s' % (magic, n, list(ids), rate, p[13 + 4 * n:-1].decode()))
)";
    std::string out;
    uitest::run({"/usr/bin/python3", "-c", script, hex(frame)}, &out);
    // Removes the newline that print adds, so results compare with plain strings.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(TransferBytes, WhatThePlugInWritesIsWhatBothReadersRead)
{
    using audio::SpeakerId;
    const auto host = transfer::frame(transfer::hostInformationPayload("Pro Tools"));
    // After the magic comes the size 0x0b: one type byte, nine characters and the closing zero
    // make 11. The magic's bytes appear reversed against the f2b49e2c that Python prints, as the
    // number is stored little-endian.
    EXPECT_EQ(hex(host), "2c9eb4f20b00000000" + hex("Pro Tools") + "00");
    EXPECT_EQ(pythonReads(host), "f2b49e2c host Pro Tools");

    const auto request = transfer::frame(transfer::lengthRequestPayload());
    EXPECT_EQ(hex(request), "2c9eb4f20100000003");
    EXPECT_EQ(pythonReads(request), "f2b49e2c length");

    const auto clip = transfer::frame(
        transfer::clipTransferPayload({SpeakerId(2), SpeakerId(3)}, 44100.0, "/run/velk-digital/transfer1.tmp"));
    // Offset 8 skips the magic and the size. The 13 bytes are the type, the count and two ids of
    // four bytes each, so the rate's eight bytes begin at 21.
    EXPECT_EQ(hex(clip.substr(8, 13)), "01" "02000000" "02000000" "03000000");
    EXPECT_EQ(hex(clip.substr(21, 8)), "000000008088e540");
    EXPECT_EQ(pythonReads(clip), "f2b49e2c clip 2 [2, 3] 44100.0 /run/velk-digital/transfer1.tmp");

    // The editor's own parser.
    const auto* payload = reinterpret_cast<const uint8_t*>(clip.data()) + 8;
    // The parser takes a payload without its frame, hence the 8 bytes taken off both the pointer
    // and the size.
    const auto parsed = transfer::parseMessage(payload, clip.size() - 8);
    ASSERT_TRUE(parsed && std::holds_alternative<transfer::ClipMessage>(*parsed));
    const auto& message = std::get<transfer::ClipMessage>(*parsed);
    EXPECT_EQ(message.speakers, (std::vector<SpeakerId>{SpeakerId(2), SpeakerId(3)}));
    EXPECT_EQ(message.sampleRate, 44100.0);
    EXPECT_EQ(message.path, "/run/velk-digital/transfer1.tmp");
    const auto name = transfer::parseMessage(reinterpret_cast<const uint8_t*>(host.data()) + 8, host.size() - 8);
    ASSERT_TRUE(name && std::holds_alternative<transfer::HostNameMessage>(*name));
    EXPECT_EQ(std::get<transfer::HostNameMessage>(*name).name, "Pro Tools");

    // What the editor would refuse is never built.
    EXPECT_EQ(transfer::clipTransferPayload({}, 44100.0, "/x"), "");
    EXPECT_EQ(transfer::clipTransferPayload({SpeakerId(22)}, 44100.0, "/x"), "");
    EXPECT_EQ(transfer::clipTransferPayload({SpeakerId(1)}, 0.0, "/x"), "");
}

TEST(TransferBytes, RepliesThePlugInAccepts)
{
    // At most one of the two optional values is set; with both empty, the reply must yield neither
    // a length nor a file.
    struct Case
    {
        const char* what;
        std::string payload;
        std::optional<long long> length;
        std::optional<std::string> rendered;
    };
    // A length reply that is too short is still accepted, as 0 frames: "seven bytes" has the type
    // and seven of the eight length bytes. A path must end in a zero byte. Payloads containing
    // zeros are built with an explicit size, because a plain literal would stop at the first one.
    const Case cases[] = {
        {"48,000 frames", transfer::lengthReplyPayload(48000), 48000, {}},
        {"the type byte alone", std::string(1, '\0'), 0, {}},
        {"seven bytes", std::string("\0\1\2\3\4\5\6\7", 8), 0, {}},
        {"a rendered file", transfer::renderedFilePayload("/r/render1.tmp"), {}, "/r/render1.tmp"},
        {"a path without its zero byte", std::string("\1/r/render1.tmp"), {}, {}},
        {"an unknown type", std::string("\2\0", 2), {}, {}},
        {"empty", std::string(), {}, {}},
    };
    // 48,000 is 0xbb80, so the low byte 80 follows the type byte 00, and six zero bytes fill up
    // the eight.
    EXPECT_EQ(hex(transfer::lengthReplyPayload(48000)), "0080bb000000000000");
    for (const auto& c : cases)
    {
        const auto reply =
            transfer::parseReply(reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size());
        // A refused reply and a reply of the other kind both give null here, which becomes an
        // empty optional below.
        const auto* length = reply ? std::get_if<transfer::LengthReply>(&*reply) : nullptr;
        const auto* rendered = reply ? std::get_if<transfer::RenderedClipMessage>(&*reply) : nullptr;
        EXPECT_EQ(length ? std::optional<long long>(length->frames) : std::nullopt, c.length) << c.what;
        EXPECT_EQ(rendered ? std::optional<std::string>(rendered->path) : std::nullopt, c.rendered) << c.what;
    }
}

class Client : public PipeFolder
{
};

TEST_F(Client, ConnectsOnlyToAnEditorThatReadsAndNoticesItsEnd)
{
    transfer::PipeClient client(pipe);
    std::string error;
    EXPECT_FALSE(client.connect({}, {}, 200, error)) << "no FIFOs";
    // FIFOs of nobody who reads them.
    ASSERT_EQ(::mkfifo((pipe + "_in").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((pipe + "_out").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.connect({}, {}, 200, error));
    // Allows 10 ms less than the 200 ms requested, so small timing differences do not fail the
    // test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190)) << "retried for its time";
    EXPECT_NE(error.find("No editor reads"), std::string::npos) << error;

    auto editor = serve({"--lengths", "5"});
    // Atomic because the callbacks run on the client's reader thread while the test polls. The
    // length starts at -1, which tells "no reply yet" from a reply of 0.
    std::atomic<int> lost{0};
    std::atomic<long long> length{-1};
    ASSERT_TRUE(client.connect(
        [&](const uint8_t* data, size_t size) {
            if (const auto r = transfer::parseReply(data, size))
                if (const auto* l = std::get_if<transfer::LengthReply>(&*r))
                    length = l->frames;
        },
        [&] { ++lost; }, 200, error))
        << error;
    EXPECT_TRUE(client.send(transfer::frame(transfer::lengthRequestPayload())));
    EXPECT_TRUE(waitFor([&] { return length.load() == 5; }));
    // Killed, as a crash ends it: the reader thread notices, once.
    const int pid = editor->pid();
    editor->process().expectEnd(SIGKILL);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(waitFor([&] { return lost.load() == 1; }));
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.send(transfer::frame(transfer::lengthRequestPayload())));
    // A disconnect after the loss must not report it again, so the count stays at 1.
    client.disconnect(true);
    EXPECT_EQ(lost.load(), 1);
}

TEST_F(Client, RefusesFifosThatAreNotTheUsersOwn)
{
    // A regular file and a link in place of the FIFOs.
    std::ofstream(pipe + "_in") << "x";
    // The link leads to a real FIFO, but the other end is a regular file, and connect must refuse
    // the pair with its own message rather than the one about a missing editor.
    ASSERT_EQ(::mkfifo((temp.path() / "elsewhere").c_str(), 0600), 0);
    fs::create_symlink(temp.path() / "elsewhere", pipe + "_out");
    transfer::PipeClient client(pipe);
    std::string error;
    EXPECT_FALSE(client.connect({}, {}, 50, error));
    EXPECT_NE(error.find("not a pair of FIFOs"), std::string::npos) << error;
}
} // namespace
} // namespace velk
