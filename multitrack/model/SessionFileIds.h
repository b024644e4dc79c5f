/*
 * Turns UUID text into compile-time constants, so that naming a list or object costs no parsing at
 * run time. Each constant passes its literal to fromText, which cuts it into fields with hexField,
 * and that builds a number digit by digit with hexDigit. Nothing here holds state, and inline
 * constexpr gives all the units that include the header one shared definition of each constant. A
 * static_assert at the end checks one constant against its bytes, which pins both the parsing and
 * the byte order.
 */
#pragma once

// The UUIDs that name the lists and objects of a session file.

#include "core/UUID.h"

#include <array>
#include <cstdint>

namespace velk::editing
{
namespace ts7
{
namespace detail
{
// The value of one hex digit in either case: '7' gives 7, 'c' gives 12 and 'C' gives 12 too. The
// caller must pass a hex digit, because whatever is neither 0-9 nor a-f falls through to the
// upper-case branch unchecked.
constexpr int hexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10;
}
// Reads digits characters from position from, most significant first. "457a" runs through 4, 69
// and 1111 to 17786, which is 0x457a. The span must hold no dash, and 16 digits are the most that
// fit the result.
constexpr uint64_t hexField(const char* text, int from, int digits)
{
    uint64_t value = 0;
    for (int i = 0; i < digits; ++i)
        value = value * 16 + uint64_t(hexDigit(text[from + i]));
    return value;
}
// From the text form 8-4-4-4-12.
constexpr UUID fromText(const char* t)
{
    // One byte from the two digits at a text position, for the part of the UUID that is kept byte
    // by byte.
    auto b = [t](int at) { return uint8_t(hexField(t, at, 2)); };
    // The start positions step over the dashes at 8, 13, 18 and 23: the fields begin at 0, 9 and
    // 14, the next two bytes at 19 and 21, and the last six from 24 to 34. The casts lose nothing,
    // since 8, 4 and 2 digits fill exactly 32, 16 and 8 bits.
    return UUID(uint32_t(hexField(t, 0, 8)), uint16_t(hexField(t, 9, 4)), uint16_t(hexField(t, 14, 4)), b(19),
                b(21), b(24), b(26), b(28), b(30), b(32), b(34));
}
} // namespace

inline constexpr UUID multitrackSessionUuid = detail::fromText("5a310add-226a-457a-80e3-75c7ac373e42");
inline constexpr UUID projectDataUuid = detail::fromText("4060d742-c365-43e6-b34d-d7f569e86356");
inline constexpr UUID audioFormatUuid = detail::fromText("89e9e674-7482-46eb-ae5a-b95418814d16");
inline constexpr UUID sampleRateUuid = detail::fromText("439aad40-c873-4024-83f8-5c322af95f35");
inline constexpr UUID channelVectorUuid = detail::fromText("b34c59a7-b520-4a99-9480-c5d22bfdbc57");
inline constexpr UUID sessionFilenameUuid = detail::fromText("e20f042c-f7b5-40ae-bda5-bbb765f4cba3");
inline constexpr UUID sessionFolderUuid = detail::fromText("2edd96ae-d92c-4f76-92ec-3e621e76b3ef");
inline constexpr UUID meterNumeratorUuid = detail::fromText("086d4f90-c35f-4d72-9bb9-c7fcfc615b60");
inline constexpr UUID meterDenominatorUuid = detail::fromText("de3951ec-c12b-483f-bb68-0d77018501bc");
inline constexpr UUID tempoUuid = detail::fromText("321aa334-061f-4186-afce-8ccd491fc9bd");
inline constexpr UUID showClipTitlesUuid = detail::fromText("a47ffa93-7123-4457-9e2b-302995cb484c");
inline constexpr UUID resolutionUuid = detail::fromText("9bd8bb80-0056-4302-ac1f-ba52889dba7b");
inline constexpr UUID busListUuid = detail::fromText("2e293fe9-52a6-40d0-8fdd-8aed495a61dc");
inline constexpr UUID busDataUuid = detail::fromText("22dabe6d-a2a5-4792-b22b-d5730e1c13cc");
inline constexpr UUID nameUuid = detail::fromText("05b0219a-1ff4-4c51-a0e1-262d5fcc3859");
inline constexpr UUID volumeUuid = detail::fromText("0de9ada1-7138-4e36-8ca3-5e803b8a8a4b");
inline constexpr UUID leftToRightPanUuid = detail::fromText("2f218fca-a6a6-4bca-ade8-b975f25aee50");
inline constexpr UUID backToFrontPanUuid = detail::fromText("219f108d-86cb-4739-b9b8-246f9dd1f073");
inline constexpr UUID channelStatesUuid = detail::fromText("5dacbd16-42fc-4d1f-90ee-b8a0e69d1e55");
inline constexpr UUID isMutedUuid = detail::fromText("6f47c203-e73d-4f5c-8a75-0090d9837c97");
inline constexpr UUID isSoloedUuid = detail::fromText("9291f7f7-ff51-4f2a-9afb-07a0dc4ffe9d");
inline constexpr UUID processorChainUuid = detail::fromText("a914f48a-f107-4d14-8387-f84f18df4a34");
inline constexpr UUID clipGroupsListUuid = detail::fromText("b14224f6-0f2d-4aac-927b-a8a28bde7f5e");
inline constexpr UUID clipGroupDataUuid = detail::fromText("c7e7dd57-34b2-4f3f-aa08-ff21241f7e7b");
inline constexpr UUID anchorListUuid = detail::fromText("3fbfb6c4-ea1f-42eb-9ee5-00437b82d363");
inline constexpr UUID trackListUuid = detail::fromText("65d382ae-b282-43ee-8d84-5c5a6d3a5592");
inline constexpr UUID trackDataUuid = detail::fromText("43ccbde2-f58b-4ca6-9374-411d6f93138e");
inline constexpr UUID trackTypeUuid = detail::fromText("4b73a5f1-abe5-455a-92f1-1210df86c01b");
inline constexpr UUID trackNameUuid = detail::fromText("9b05d154-6f33-4927-b1e0-ae363c32b8d0");
inline constexpr UUID trackChannelCountUuid = detail::fromText("f23e3348-d8f4-422e-882e-a67340558165");
inline constexpr UUID trackHeightUuid = detail::fromText("7d81a879-c23d-419a-a8fd-9c421983c32c");
inline constexpr UUID colorUuid = detail::fromText("cd8171c9-711f-4bb6-b02d-13b0c8453e40");
inline constexpr UUID sendLevelsUuid = detail::fromText("be563495-8c0a-4f6d-9f4d-99626033c545");
inline constexpr UUID curveListUuid = detail::fromText("0b6d2465-555b-4119-897f-697202bf9556");
inline constexpr UUID curvePropertiesUuid = detail::fromText("ef0696be-8355-467f-be2a-579e1ab11f5b");
inline constexpr UUID clipListUuid = detail::fromText("bb0b01b8-2182-479e-8aed-377cf3e1d8e4");
inline constexpr UUID clipPropertiesUuid = detail::fromText("6f45562f-7959-47e3-86f7-ed2920127232");
inline constexpr UUID titleUuid = detail::fromText("6f45562f-7959-47e3-86f7-ed2920127232");
inline constexpr UUID audioFilePathUuid = detail::fromText("59f907fd-70ad-4642-b086-c9c41103fd58");
inline constexpr UUID peakFilePathUuid = detail::fromText("933aeb06-09ff-4f80-bb6e-c5cd9499a0f9");
inline constexpr UUID originalLengthUuid = detail::fromText("a49c7016-6329-4937-8755-ca23aec4befa");
inline constexpr UUID crossFadeFunctionUuid = detail::fromText("e574aef4-0084-4126-b3fe-eb10a31de1b9");
inline constexpr UUID startFadeLengthUuid = detail::fromText("a039d5a3-d124-4d69-90e8-7443a08f7f02");
inline constexpr UUID startCurvatureUuid = detail::fromText("9d5ef53d-028f-413f-a161-5c529126de80");
inline constexpr UUID endFadeLengthUuid = detail::fromText("2acdb6d8-9f49-4827-bde3-62a968d61f07");
inline constexpr UUID endCurvatureUuid = detail::fromText("a5442586-24be-4e5a-8d41-abf14a792c46");
inline constexpr UUID clipDataUuid = detail::fromText("3155976b-5fc2-432d-b4c8-3cc66b73ceb2");

// Fails the build if the parsing or the byte layout of UUID changes. The first three fields are
// held low byte first, so 5a310add becomes dd 0a 31 5a, 226a becomes 6a 22 and 457a becomes 7a 45,
// while the last eight bytes keep the order of the text.
static_assert(multitrackSessionUuid == UUID::fromBytes(std::array<uint8_t, 16>{
                  0xdd, 0x0a, 0x31, 0x5a, 0x6a, 0x22, 0x7a, 0x45, 0x80, 0xe3, 0x75, 0xc7, 0xac, 0x37, 0x3e, 0x42}));
} // namespace ts7
} // namespace velk::editing
