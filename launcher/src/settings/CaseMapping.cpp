/*
 * Upper-cases code points from a run-compressed table and decodes UTF-8 strictly, so text can be
 * compared case-insensitively by characters. DecodeCharacter turns bytes into code points and
 * gives each invalid byte a value of its own above Unicode via c_StrayByteBase. ToUpperCodePoint
 * folds code points: a 128-entry table covers ASCII and a binary search over s_CaseRuns covers the
 * rest. CollectLeadBytes runs the mapping backwards, listing the first bytes that any character
 * folding to a given upper-case form can start with. s_CaseRuns must stay sorted by m_Start for
 * the search to work.
 */
#include "CaseMapping.h"

#include <algorithm>
#include <array>

namespace
{

// Runs of code points whose upper-case form lies at the same distance: start, count, step between members,
// distance. Taken from the C library's towupper in its C.UTF-8 locale (Unicode 14 simple mappings).
struct CaseRun
{
    // The first member of the run.
    uint32_t m_Start;
    // How many members the run has.
    uint16_t m_Count;
    // The distance between members: 1 for consecutive code points, 2 for every other one.
    uint8_t m_Step;
    // Added to a member to get its upper-case form; a negative delta moves it down.
    int32_t m_Delta;
};

// Must be sorted by m_Start, with no run reaching into the next, because ToUpperCodePoint looks
// only at the last run starting at or below a code point.
constexpr CaseRun s_CaseRuns[] = {
    {0x00061, 26, 1, -32},    {0x000B5, 1, 1, 743},    {0x000E0, 23, 1, -32},   {0x000F8, 7, 1, -32},
    {0x000FF, 1, 1, 121},     {0x00101, 24, 2, -1},    {0x00131, 1, 1, -232},   {0x00133, 3, 2, -1},
    {0x0013A, 8, 2, -1},      {0x0014B, 23, 2, -1},    {0x0017A, 3, 2, -1},     {0x0017F, 1, 1, -300},
    {0x00180, 1, 1, 195},     {0x00183, 2, 2, -1},     {0x00188, 1, 1, -1},     {0x0018C, 1, 1, -1},
    {0x00192, 1, 1, -1},      {0x00195, 1, 1, 97},     {0x00199, 1, 1, -1},     {0x0019A, 1, 1, 163},
    {0x0019E, 1, 1, 130},     {0x001A1, 3, 2, -1},     {0x001A8, 1, 1, -1},     {0x001AD, 1, 1, -1},
    {0x001B0, 1, 1, -1},      {0x001B4, 2, 2, -1},     {0x001B9, 1, 1, -1},     {0x001BD, 1, 1, -1},
    {0x001BF, 1, 1, 56},      {0x001C5, 1, 1, -1},     {0x001C6, 1, 1, -2},     {0x001C8, 1, 1, -1},
    {0x001C9, 1, 1, -2},      {0x001CB, 1, 1, -1},     {0x001CC, 1, 1, -2},     {0x001CE, 8, 2, -1},
    {0x001DD, 1, 1, -79},     {0x001DF, 9, 2, -1},     {0x001F2, 1, 1, -1},     {0x001F3, 1, 1, -2},
    {0x001F5, 1, 1, -1},      {0x001F9, 20, 2, -1},    {0x00223, 9, 2, -1},     {0x0023C, 1, 1, -1},
    {0x0023F, 2, 1, 10815},   {0x00242, 1, 1, -1},     {0x00247, 5, 2, -1},     {0x00250, 1, 1, 10783},
    {0x00251, 1, 1, 10780},   {0x00252, 1, 1, 10782},  {0x00253, 1, 1, -210},   {0x00254, 1, 1, -206},
    {0x00256, 2, 1, -205},    {0x00259, 1, 1, -202},   {0x0025B, 1, 1, -203},   {0x0025C, 1, 1, 42319},
    {0x00260, 1, 1, -205},    {0x00261, 1, 1, 42315},  {0x00263, 1, 1, -207},   {0x00265, 1, 1, 42280},
    {0x00266, 1, 1, 42308},   {0x00268, 1, 1, -209},   {0x00269, 1, 1, -211},   {0x0026A, 1, 1, 42308},
    {0x0026B, 1, 1, 10743},   {0x0026C, 1, 1, 42305},  {0x0026F, 1, 1, -211},   {0x00271, 1, 1, 10749},
    {0x00272, 1, 1, -213},    {0x00275, 1, 1, -214},   {0x0027D, 1, 1, 10727},  {0x00280, 1, 1, -218},
    {0x00282, 1, 1, 42307},   {0x00283, 1, 1, -218},   {0x00287, 1, 1, 42282},  {0x00288, 1, 1, -218},
    {0x00289, 1, 1, -69},     {0x0028A, 2, 1, -217},   {0x0028C, 1, 1, -71},    {0x00292, 1, 1, -219},
    {0x0029D, 1, 1, 42261},   {0x0029E, 1, 1, 42258},  {0x00345, 1, 1, 84},     {0x00371, 2, 2, -1},
    {0x00377, 1, 1, -1},      {0x0037B, 3, 1, 130},    {0x003AC, 1, 1, -38},    {0x003AD, 3, 1, -37},
    {0x003B1, 17, 1, -32},    {0x003C2, 1, 1, -31},    {0x003C3, 9, 1, -32},    {0x003CC, 1, 1, -64},
    {0x003CD, 2, 1, -63},     {0x003D0, 1, 1, -62},    {0x003D1, 1, 1, -57},    {0x003D5, 1, 1, -47},
    {0x003D6, 1, 1, -54},     {0x003D7, 1, 1, -8},     {0x003D9, 12, 2, -1},    {0x003F0, 1, 1, -86},
    {0x003F1, 1, 1, -80},     {0x003F2, 1, 1, 7},      {0x003F3, 1, 1, -116},   {0x003F5, 1, 1, -96},
    {0x003F8, 1, 1, -1},      {0x003FB, 1, 1, -1},     {0x00430, 32, 1, -32},   {0x00450, 16, 1, -80},
    {0x00461, 17, 2, -1},     {0x0048B, 27, 2, -1},    {0x004C2, 7, 2, -1},     {0x004CF, 1, 1, -15},
    {0x004D1, 48, 2, -1},     {0x00561, 38, 1, -48},   {0x010D0, 43, 1, 3008},  {0x010FD, 3, 1, 3008},
    {0x013F8, 6, 1, -8},      {0x01C80, 1, 1, -6254},  {0x01C81, 1, 1, -6253},  {0x01C82, 1, 1, -6244},
    {0x01C83, 2, 1, -6242},   {0x01C85, 1, 1, -6243},  {0x01C86, 1, 1, -6236},  {0x01C87, 1, 1, -6181},
    {0x01C88, 1, 1, 35266},   {0x01D79, 1, 1, 35332},  {0x01D7D, 1, 1, 3814},   {0x01D8E, 1, 1, 35384},
    {0x01E01, 75, 2, -1},     {0x01E9B, 1, 1, -59},    {0x01EA1, 48, 2, -1},    {0x01F00, 8, 1, 8},
    {0x01F10, 6, 1, 8},       {0x01F20, 8, 1, 8},      {0x01F30, 8, 1, 8},      {0x01F40, 6, 1, 8},
    {0x01F51, 4, 2, 8},       {0x01F60, 8, 1, 8},      {0x01F70, 2, 1, 74},     {0x01F72, 4, 1, 86},
    {0x01F76, 2, 1, 100},     {0x01F78, 2, 1, 128},    {0x01F7A, 2, 1, 112},    {0x01F7C, 2, 1, 126},
    {0x01F80, 8, 1, 8},       {0x01F90, 8, 1, 8},      {0x01FA0, 8, 1, 8},      {0x01FB0, 2, 1, 8},
    {0x01FB3, 1, 1, 9},       {0x01FBE, 1, 1, -7205},  {0x01FC3, 1, 1, 9},      {0x01FD0, 2, 1, 8},
    {0x01FE0, 2, 1, 8},       {0x01FE5, 1, 1, 7},      {0x01FF3, 1, 1, 9},      {0x0214E, 1, 1, -28},
    {0x02170, 16, 1, -16},    {0x02184, 1, 1, -1},     {0x024D0, 26, 1, -26},   {0x02C30, 48, 1, -48},
    {0x02C61, 1, 1, -1},      {0x02C65, 1, 1, -10795}, {0x02C66, 1, 1, -10792}, {0x02C68, 3, 2, -1},
    {0x02C73, 1, 1, -1},      {0x02C76, 1, 1, -1},     {0x02C81, 50, 2, -1},    {0x02CEC, 2, 2, -1},
    {0x02CF3, 1, 1, -1},      {0x02D00, 38, 1, -7264}, {0x02D27, 1, 1, -7264},  {0x02D2D, 1, 1, -7264},
    {0x0A641, 23, 2, -1},     {0x0A681, 14, 2, -1},    {0x0A723, 7, 2, -1},     {0x0A733, 31, 2, -1},
    {0x0A77A, 2, 2, -1},      {0x0A77F, 5, 2, -1},     {0x0A78C, 1, 1, -1},     {0x0A791, 2, 2, -1},
    {0x0A794, 1, 1, 48},      {0x0A797, 10, 2, -1},    {0x0A7B5, 8, 2, -1},     {0x0A7C8, 2, 2, -1},
    {0x0A7D1, 1, 1, -1},      {0x0A7D7, 2, 2, -1},     {0x0A7F6, 1, 1, -1},     {0x0AB53, 1, 1, -928},
    {0x0AB70, 80, 1, -38864}, {0x0FF41, 26, 1, -32},   {0x10428, 40, 1, -40},   {0x104D8, 36, 1, -40},
    {0x10597, 11, 1, -39},    {0x105A3, 15, 1, -39},   {0x105B3, 7, 1, -39},    {0x105BB, 2, 1, -39},
    {0x10CC0, 51, 1, -64},    {0x118C0, 32, 1, -32},   {0x16E60, 32, 1, -32},   {0x1E922, 34, 1, -34},
};

// Built at compile time; only a to z change, each moved down by 32.
constexpr std::array<uint8_t, 128> MakeAsciiUpper()
{
    std::array<uint8_t, 128> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    return table;
}

constexpr std::array<uint8_t, 128> s_AsciiUpper = MakeAsciiUpper();

// Continuation bytes have the form 10xxxxxx.
bool IsContinuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// The first byte of a character's UTF-8 form.
uint8_t LeadByte(uint32_t codePoint)
{
    // A stray byte has no encoded form; its first byte is the byte itself, e.g. c_StrayByteBase +
    // 0xFF gives 0xFF.
    if (codePoint >= c_StrayByteBase)
        return static_cast<uint8_t>(codePoint - c_StrayByteBase);
    if (codePoint < 0x80)
        return static_cast<uint8_t>(codePoint);
    // The lead byte carries the top bits, e.g. U+00E9 gives 0xC0 | (0xE9 >> 6) = 0xC3.
    if (codePoint < 0x800)
        return static_cast<uint8_t>(0xC0 | (codePoint >> 6));
    if (codePoint < 0x10000)
        return static_cast<uint8_t>(0xE0 | (codePoint >> 12));
    return static_cast<uint8_t>(0xF0 | (codePoint >> 18));
}

} // namespace

// codePoint is set to the stray value before any checks, so every early return of 1 leaves it as
// c_StrayByteBase plus the lead byte. p[0] is read unchecked, so text must be before end.
size_t DecodeCharacter(const char* text, const char* end, uint32_t& codePoint)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    size_t available = static_cast<size_t>(end - text);
    uint8_t lead = p[0];
    codePoint = c_StrayByteBase + lead;
    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }
    // Leads 0xF0 and up take 4 bytes, 0xE0 to 0xEF take 3, and anything else taking this path
    // takes 2. Leads 0x80 to 0xC1 and above 0xF4 are then rejected as strays.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Bounds of the second byte exclude overlong forms, surrogates and values beyond U+10FFFF.
    uint8_t low = 0x80, high = 0xBF;
    // A sequence cut off by end is one stray byte, and decoding goes on with the next byte.
    if (lead < 0xC2 || lead > 0xF4 || length > available)
        return 1;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (p[1] < low || p[1] > high)
        return 1;
    // 0x7F >> length keeps the lead's payload bits: 5 for two bytes, 4 for three, 3 for four.
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    uint32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
    {
        // Only the lead becomes a stray; the offending byte is decoded afresh on the next call.
        if (!IsContinuation(p[i]))
            return 1;
        value = (value << 6) | (p[i] & 0x3F);
    }
    codePoint = value;
    return length;
}

// A stray value lies beyond the last run's members, so it comes back unchanged.
uint32_t ToUpperCodePoint(uint32_t codePoint)
{
    if (codePoint < 0x80)
        return s_AsciiUpper[codePoint];
    // upper_bound finds the first run starting above codePoint, so the run just before it is the
    // only one that can contain it.
    auto next = std::upper_bound(std::begin(s_CaseRuns), std::end(s_CaseRuns), codePoint,
                                 [](uint32_t value, const CaseRun& run) { return value < run.m_Start; });
    if (next == std::begin(s_CaseRuns))
        return codePoint;
    const CaseRun& run = *(next - 1);
    uint32_t offset = codePoint - run.m_Start;
    // Example: a run starting at S with step 2 and count 3 covers S, S+2 and S+4; S+1 and S+6 come
    // back unchanged.
    if (offset % run.m_Step != 0 || offset / run.m_Step >= run.m_Count)
        return codePoint;
    return static_cast<uint32_t>(static_cast<int32_t>(codePoint) + run.m_Delta);
}

// Works backwards through every run: upper minus the run's delta is a source that folds to upper
// if it is a member of that run. upper itself is added only when it is already its own upper-case
// form. The scan is linear over the whole table.
size_t CollectLeadBytes(uint32_t upper, uint8_t* leadBytes, size_t capacity)
{
    size_t count = 0;
    // Keeps counting new bytes past capacity but stores only the first capacity ones, so the count
    // shows how many slots would have been needed. Duplicates are looked for among the stored
    // bytes only.
    auto add = [&](uint32_t codePoint)
    {
        uint8_t lead = LeadByte(codePoint);
        if (std::find(leadBytes, leadBytes + std::min(count, capacity), lead) !=
            leadBytes + std::min(count, capacity))
            return;
        if (count < capacity)
            leadBytes[count] = lead;
        ++count;
    };
    if (ToUpperCodePoint(upper) == upper)
        add(upper);
    for (const CaseRun& run : s_CaseRuns)
    {
        // Done in int64_t so that a delta larger than upper gives a negative source, which the
        // next test drops instead of letting it wrap.
        int64_t source = static_cast<int64_t>(upper) - run.m_Delta;
        if (source < run.m_Start)
            continue;
        uint32_t offset = static_cast<uint32_t>(source) - run.m_Start;
        if (offset % run.m_Step == 0 && offset / run.m_Step < run.m_Count)
            add(static_cast<uint32_t>(source));
    }
    return count;
}
