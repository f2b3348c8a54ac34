/*
 * Writes a minidump for the running x86-64 Linux process. It holds system information, each
 * thread's registers and stack, an optional exception record, loaded ELF modules with their build
 * ids, memory ranges, and raw copies of /proc/self/maps and /proc/self/status.
 * PrepareMinidumpSystemInfo fills s_System beforehand. WriteMinidump then parses the memory
 * mappings, and every later address check depends on them. DumpFile appends 8-byte-aligned blocks
 * and returns their offsets, so the header and stream directory are reserved first at offset 0 and
 * written last. All working storage lives in file-level static buffers, so two dumps must not be
 * written at the same time.
 */
#include "Minidump.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <cpuid.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "CrashSafe.h"
#include "FileCalls.h"

namespace nrv::crash
{

namespace
{
// Stream types of the format and of Breakpad's Linux additions.
constexpr uint32_t e_ThreadListStream = 3;
constexpr uint32_t e_ModuleListStream = 4;
constexpr uint32_t e_MemoryListStream = 5;
constexpr uint32_t e_ExceptionStream = 6;
constexpr uint32_t e_SystemInfoStream = 7;
constexpr uint32_t e_LinuxProcStatusStream = 0x47670004;
constexpr uint32_t e_LinuxMapsStream = 0x47670009;

constexpr uint32_t e_HeaderSize = 32;
constexpr uint32_t e_DirectoryEntrySize = 12;
constexpr uint32_t e_ThreadSize = 48;
constexpr uint32_t e_ModuleSize = 108;
constexpr uint32_t e_MemoryDescriptorSize = 16;
constexpr uint32_t e_ContextSize = 1232;
constexpr uint32_t e_SystemInfoSize = 56;
constexpr uint32_t e_ExceptionStreamSize = 168;
constexpr uint32_t e_ContextAmd64Full = 0x0010000b;
// Each stack copy is capped at 256 KiB. Threads, mappings and modules beyond these limits are
// dropped without notice.
constexpr uint32_t e_MaxStackBytes = 256 * 1024;
constexpr uint32_t e_MaxThreads = 512;
constexpr uint32_t e_MaxMappings = 8192;
constexpr uint32_t e_MaxModules = 1024;

// One parsed line of /proc/self/maps. m_Path points into s_Maps and is not zero-terminated;
// m_PathSize gives its length, which is 0 when the line has no path.
struct Mapping
{
    uint64_t m_Start, m_End, m_Offset, m_Inode;
    bool m_Read, m_Exec;
    const char* m_Path;
    uint32_t m_PathSize;
};

struct SystemFacts
{
    uint16_t m_Level = 0, m_Revision = 0;
    uint8_t m_Processors = 1;
    uint32_t m_Major = 0, m_Minor = 0, m_Build = 0;
    uint32_t m_Vendor[3] = {};
    uint32_t m_Version = 0, m_Features = 0, m_AmdFeatures = 0;
    char m_Description[400] = {};
};

// Stays at its defaults (one processor, everything else zero) unless PrepareMinidumpSystemInfo
// ran.
SystemFacts s_System;
// A maps file longer than 2 MiB is cut off here. The last line may then be partial and later
// mappings are unknown.
char s_Maps[2 * 1024 * 1024];
size_t s_MapsSize = 0;
char s_Status[16 * 1024];
size_t s_StatusSize = 0;
Mapping s_Mappings[e_MaxMappings];
uint32_t s_MappingCount = 0;
// Scratch space for AppendString, which uses it for one string at a time.
uint8_t s_Block[8192];

// Stores in host byte order. On x86-64 that is little-endian, and memcpy allows unaligned
// destinations.
void Put16(uint8_t* at, uint16_t value)
{
    std::memcpy(at, &value, 2);
}
void Put32(uint8_t* at, uint32_t value)
{
    std::memcpy(at, &value, 4);
}
void Put64(uint8_t* at, uint64_t value)
{
    std::memcpy(at, &value, 8);
}

// Reads until the buffer is full, end of file or an error, and returns the bytes obtained. It
// returns 0 if the file cannot be opened. Content beyond capacity is dropped.
size_t ReadWholeFile(const char* path, char* buffer, size_t capacity)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t size = 0;
    while (size < capacity)
    {
        const ssize_t got = read(fd, buffer + size, capacity - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += static_cast<size_t>(got);
    }
    close(fd);
    return size;
}

// Accepts digits and lowercase a to f, and leaves at on the first other character. An empty run
// yields 0 with at unchanged.
uint64_t ParseHex(const char*& at, const char* end)
{
    uint64_t value = 0;
    for (; at < end; ++at)
    {
        const char c = *at;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<uint64_t>(c - 'a' + 10);
        else
            break;
    }
    return value;
}

uint64_t ParseDecimal(const char*& at, const char* end)
{
    uint64_t value = 0;
    for (; at < end && *at >= '0' && *at <= '9'; ++at)
        value = value * 10 + static_cast<uint64_t>(*at - '0');
    return value;
}

void SkipBlanks(const char*& at, const char* end)
{
    while (at < end && *at == ' ')
        ++at;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
void ParseMapsLine(const char* at, const char* end)
{
    // Lines past the table's limit are ignored.
    if (s_MappingCount >= e_MaxMappings)
        return;
    Mapping mapping{};
    mapping.m_Start = ParseHex(at, end);
    // A line without '-' after the start address is skipped.
    if (at >= end || *at++ != '-')
        return;
    mapping.m_End = ParseHex(at, end);
    SkipBlanks(at, end);
    // The permission field has four characters, such as "r-xp". The first tells readability and
    // the third tells execution.
    if (end - at < 4)
        return;
    mapping.m_Read = at[0] == 'r';
    mapping.m_Exec = at[2] == 'x';
    at += 4;
    SkipBlanks(at, end);
    mapping.m_Offset = ParseHex(at, end);
    SkipBlanks(at, end);
    // The device field is skipped without being parsed.
    while (at < end && *at != ' ')
        ++at;
    SkipBlanks(at, end);
    mapping.m_Inode = ParseDecimal(at, end);
    SkipBlanks(at, end);
    // The path is the rest of the line, spaces included. Example: "7f00-7f30 r-xp 00000000 fd:01
    // 1234   /usr/lib/libm.so.6" gives start 0x7f00, end 0x7f30, readable and executable, offset
    // 0, inode 1234, and that path.
    mapping.m_Path = at;
    mapping.m_PathSize = static_cast<uint32_t>(end - at);
    s_Mappings[s_MappingCount++] = mapping;
}

void ReadMappings()
{
    s_MapsSize = ReadWholeFile("/proc/self/maps", s_Maps, sizeof(s_Maps));
    s_MappingCount = 0;
    const char* line = s_Maps;
    const char* end = s_Maps + s_MapsSize;
    while (line < end)
    {
        const char* lineEnd = line;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        ParseMapsLine(line, lineEnd);
        // When the last line has no newline, this steps past end, and the loop condition stops.
        line = lineEnd + 1;
    }
}

// Linear search that returns the first mapping containing the address. Kernel mappings do not
// overlap, so at most one matches.
const Mapping* FindMapping(uint64_t address)
{
    for (uint32_t i = 0; i < s_MappingCount; ++i)
    {
        if (address >= s_Mappings[i].m_Start && address < s_Mappings[i].m_End)
            return &s_Mappings[i];
    }
    return nullptr;
}

// Only the mapping holding the first byte is checked. A range running into the next mapping is
// reported unreadable even if that mapping is readable. The subtraction cannot wrap because the
// address lies below m_End.
bool IsReadable(uint64_t address, uint64_t size)
{
    const Mapping* mapping = FindMapping(address);
    return mapping != nullptr && mapping->m_Read && size <= mapping->m_End - address;
}

// Both inode and path bytes must match, so two different files sharing a path are kept apart.
bool SamePath(const Mapping& a, const Mapping& b)
{
    return a.m_PathSize == b.m_PathSize && a.m_Inode == b.m_Inode &&
           std::memcmp(a.m_Path, b.m_Path, a.m_PathSize) == 0;
}

// Appends data at the end of the file and hands out their offsets (RVAs).
struct DumpFile
{
    int m_Fd = -1;
    // Next free offset. It stays a multiple of 8 because every reservation is rounded up.
    uint32_t m_End = 0;
    // Sticky: once set, WriteAt does nothing more, and WriteMinidump deletes the file.
    bool m_Failed = false;

    // Example: with m_End at 40, Reserve(13) returns 40 and moves m_End to 56. The padding bytes
    // are never written, and writing past them with pwrite leaves zeros.
    uint32_t Reserve(uint32_t size)
    {
        const uint32_t at = m_End;
        m_End += (size + 7u) & ~7u;
        return at;
    }
    void WriteAt(uint32_t at, const void* data, size_t size)
    {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0 && !m_Failed)
        {
            size_t allowed = size;
            // A nonzero answer from the hook fails the file. The byte count passed on is whatever
            // AskHook leaves in allowed.
            if (filecalls::AskHook(FileStep::e_Write, m_Fd, nullptr, &allowed) != 0)
            {
                m_Failed = true;
                return;
            }
            // Straight to the kernel: a stack copied whole includes bytes a sanitizer's write would refuse.
            const ssize_t written = syscall(SYS_pwrite64, m_Fd, bytes, allowed, static_cast<off_t>(at));
            if (written < 0 && errno == EINTR)
                continue;
            // The kernel could not read the source bytes. Up to 4096 zero bytes are written in
            // their place at the same offset, and the real bytes after them are tried again.
            if (written < 0 && errno == EFAULT)
            {
                // Memory that vanished since the maps were read: zeros keep the layout.
                static const uint8_t s_Zeros[4096] = {};
                const size_t chunk = size < sizeof(s_Zeros) ? size : sizeof(s_Zeros);
                if (pwrite(m_Fd, s_Zeros, chunk, at) != static_cast<ssize_t>(chunk))
                    m_Failed = true;
                bytes += chunk, size -= chunk, at += static_cast<uint32_t>(chunk);
                continue;
            }
            // A zero-byte result is treated as failure so the loop cannot spin.
            if (written <= 0)
            {
                m_Failed = true;
                return;
            }
            bytes += written, size -= static_cast<size_t>(written), at += static_cast<uint32_t>(written);
        }
    }
    uint32_t Append(const void* data, uint32_t size)
    {
        const uint32_t at = Reserve(size);
        WriteAt(at, data, size);
        return at;
    }
};

// MINIDUMP_STRING: byte length, then UTF-16LE with a terminator.
uint32_t AppendString(DumpFile& file, const char* text, size_t size)
{
    // Converts UTF-8 to UTF-16 in s_Block. Each lead byte chooses a sequence length of 1 to 4
    // bytes, and the low six bits of each following byte are shifted in.
    uint8_t* out = s_Block;
    size_t units = 0;
    // 4093 units fit after the length field and before the terminator.
    const size_t maxUnits = (sizeof(s_Block) - 6) / 2;
    // The loop stops while two units are still free, so a surrogate pair always fits and the
    // terminator always has room. Longer text is cut short.
    for (size_t i = 0; i < size && units + 2 <= maxUnits;)
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t code = lead;
        size_t length = 1;
        if (lead >= 0xf0)
            code = lead & 0x07u, length = 4;
        else if (lead >= 0xe0)
            code = lead & 0x0fu, length = 3;
        else if (lead >= 0xc0)
            code = lead & 0x1fu, length = 2;
        // A sequence running past the end becomes '?' and consumes only its first byte.
        if (i + length > size)
            length = 1, code = '?';
        for (size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
        i += length;
        // Example: U+1F600 minus 0x10000 is 0xF600, giving the pair 0xD83D and 0xDE00.
        if (code >= 0x10000)
        {
            code -= 0x10000;
            Put16(out + 4 + units++ * 2, static_cast<uint16_t>(0xd800 + (code >> 10)));
            Put16(out + 4 + units++ * 2, static_cast<uint16_t>(0xdc00 + (code & 0x3ff)));
        }
        else
            Put16(out + 4 + units++ * 2, static_cast<uint16_t>(code));
    }
    // The length counts bytes and excludes the terminator.
    Put32(out, static_cast<uint32_t>(units * 2));
    Put16(out + 4 + units * 2, 0);
    return file.Append(out, static_cast<uint32_t>(4 + units * 2 + 2));
}

// CONTEXT_AMD64 from a ucontext.
void FillContext(uint8_t* context, const ucontext_t& uc)
{
    // The whole record is zeroed first, so any field not set below reads as 0.
    std::memset(context, 0, e_ContextSize);
    const greg_t* regs = uc.uc_mcontext.gregs;
    Put32(context + 48, e_ContextAmd64Full);
    // REG_CSGSFS packs three 16-bit segment values. Bits 0 to 15, 16 to 31 and 32 to 47 go into
    // three separate fields.
    const uint64_t csgsfs = static_cast<uint64_t>(regs[REG_CSGSFS]);
    Put16(context + 56, static_cast<uint16_t>(csgsfs));
    Put16(context + 64, static_cast<uint16_t>(csgsfs >> 16));
    Put16(context + 62, static_cast<uint16_t>(csgsfs >> 32));
    Put32(context + 68, static_cast<uint32_t>(regs[REG_EFL]));
    // Listed in the order the record stores them, each eight bytes after the previous, starting at
    // offset 120.
    const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                         REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i)
        Put64(context + 120 + 8 * i, static_cast<uint64_t>(regs[order[i]]));
    // Without saved floating-point state, that area stays zero.
    if (uc.uc_mcontext.fpregs != nullptr)
    {
        // The kernel's saved floating-point state begins with the same 512-byte FXSAVE area.
        std::memcpy(context + 256, uc.uc_mcontext.fpregs, 512);
        Put32(context + 52, uc.uc_mcontext.fpregs->mxcsr);
    }
}

struct ThreadRecord
{
    uint32_t m_ThreadId;
    uint32_t m_ContextRva;
    uint64_t m_StackStart;
    uint32_t m_StackSize;
    uint32_t m_StackRva;
};

// Room for the requesting thread plus up to e_MaxThreads others.
ThreadRecord s_Records[e_MaxThreads + 1];

// The context block is appended before the stack copy. Stack bytes are copied straight from
// process memory, and pages that have vanished come out as zeros through WriteAt.
ThreadRecord WriteThreadData(DumpFile& file, const DumpThread& thread)
{
    ThreadRecord record{};
    record.m_ThreadId = thread.m_ThreadId;
    uint8_t context[e_ContextSize];
    FillContext(context, *thread.m_Context);
    record.m_ContextRva = file.Append(context, e_ContextSize);
    // The stack from below the red zone to the top of its mapping.
    const uint64_t sp = static_cast<uint64_t>(thread.m_Context->uc_mcontext.gregs[REG_RSP]);
    // Example: sp 0x7ffc1238 minus 128 is 0x7ffc11b8, which rounds down to 0x7ffc11b0.
    const uint64_t start = (sp - 128) & ~uint64_t{15};
    const Mapping* mapping = FindMapping(start);
    // Without a readable mapping at start, the stack size and offset stay 0, and WriteMemoryList
    // leaves the thread out.
    if (mapping != nullptr && mapping->m_Read)
    {
        uint64_t size = mapping->m_End - start;
        // The copy runs upward from start, so the cap drops the part nearest the top of the stack
        // and keeps the frames nearest sp.
        if (size > e_MaxStackBytes)
            size = e_MaxStackBytes;
        record.m_StackStart = start;
        record.m_StackSize = static_cast<uint32_t>(size);
        record.m_StackRva = file.Reserve(record.m_StackSize);
        file.WriteAt(record.m_StackRva, reinterpret_cast<const void*>(start), record.m_StackSize);
    }
    return record;
}

// The count and all entries are reserved as one block, so the entries follow the count
// contiguously.
uint32_t WriteThreadList(DumpFile& file, const ThreadRecord* records, uint32_t count)
{
    const uint32_t at = file.Reserve(4 + count * e_ThreadSize);
    uint8_t head[4];
    Put32(head, count);
    file.WriteAt(at, head, 4);
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t entry[e_ThreadSize] = {};
        Put32(entry, records[i].m_ThreadId);
        Put64(entry + 24, records[i].m_StackStart);
        Put32(entry + 32, records[i].m_StackSize);
        Put32(entry + 36, records[i].m_StackRva);
        Put32(entry + 40, e_ContextSize);
        Put32(entry + 44, records[i].m_ContextRva);
        file.WriteAt(at + 4 + i * e_ThreadSize, entry, e_ThreadSize);
    }
    return at;
}

// The GNU build id from the module's program headers in memory; its size, 0 when none.
uint32_t ReadBuildId(uint64_t base, uint8_t* id, uint32_t capacity)
{
    // Each read from memory is checked against the mappings first, so a damaged header cannot send
    // it outside readable memory.
    if (!IsReadable(base, sizeof(Elf64_Ehdr)))
        return 0;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
    // Requires a 64-bit ELF header whose program header entries have the expected size, so the
    // table can be indexed as Elf64_Phdr.
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
        header->e_phentsize != sizeof(Elf64_Phdr))
        return 0;
    const uint64_t tableSize = uint64_t{header->e_phnum} * sizeof(Elf64_Phdr);
    if (!IsReadable(base + header->e_phoff, tableSize))
        return 0;
    const auto* table = reinterpret_cast<const Elf64_Phdr*>(base + header->e_phoff);
    // Starts as base, which holds when no PT_LOAD segment starts at file offset 0.
    uint64_t bias = base;
    for (uint16_t i = 0; i < header->e_phnum; ++i)
    {
        if (table[i].p_type == PT_LOAD && table[i].p_offset == 0)
        {
            // Example: a segment with vaddr 0x400000 mapped at base 0x400000 gives bias 0. A
            // segment with vaddr 0 at base 0x7f0000 gives bias 0x7f0000.
            bias = base - (table[i].p_vaddr & ~uint64_t{0xfff});
            break;
        }
    }
    for (uint16_t i = 0; i < header->e_phnum; ++i)
    {
        if (table[i].p_type != PT_NOTE || !IsReadable(bias + table[i].p_vaddr, table[i].p_memsz))
            continue;
        const uint8_t* note = reinterpret_cast<const uint8_t*>(bias + table[i].p_vaddr);
        const uint8_t* end = note + table[i].p_memsz;
        while (note + sizeof(Elf64_Nhdr) <= end)
        {
            const auto* noteHeader = reinterpret_cast<const Elf64_Nhdr*>(note);
            const uint8_t* name = note + sizeof(Elf64_Nhdr);
            // The name and descriptor are each padded to a multiple of four bytes.
            const uint8_t* desc = name + ((noteHeader->n_namesz + 3u) & ~3u);
            const uint8_t* next = desc + ((noteHeader->n_descsz + 3u) & ~3u);
            // A note that runs past its segment ends the search in that segment.
            if (next > end)
                break;
            // An id longer than capacity is skipped, and the search goes on.
            if (noteHeader->n_type == NT_GNU_BUILD_ID && noteHeader->n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0 && noteHeader->n_descsz <= capacity)
            {
                std::memcpy(id, desc, noteHeader->n_descsz);
                return noteHeader->n_descsz;
            }
            note = next;
        }
    }
    return 0;
}

// A module starts at a mapping with file offset 0, an inode and an absolute path, whose first
// bytes are the ELF magic. At least one mapping of the same file in the run that starts there must
// also be executable.
bool IsElfModule(uint32_t first)
{
    const Mapping& mapping = s_Mappings[first];
    if (mapping.m_Offset != 0 || mapping.m_Inode == 0 || mapping.m_PathSize == 0 ||
        mapping.m_Path[0] != '/' || !IsReadable(mapping.m_Start, SELFMAG) ||
        std::memcmp(reinterpret_cast<const void*>(mapping.m_Start), ELFMAG, SELFMAG) != 0)
        return false;
    for (uint32_t i = first; i < s_MappingCount && SamePath(s_Mappings[i], mapping); ++i)
    {
        if (s_Mappings[i].m_Exec)
            return true;
    }
    return false;
}

// Path strings and CodeView records are appended as modules are found. Entries collect in
// s_Modules, so the list itself lands after them in the file.
uint32_t WriteModuleList(DumpFile& file, uint32_t* countOut)
{
    static uint8_t s_Modules[e_MaxModules][e_ModuleSize];
    uint32_t count = 0;
    for (uint32_t i = 0; i < s_MappingCount && count < e_MaxModules; ++i)
    {
        if (!IsElfModule(i))
            continue;
        const Mapping& first = s_Mappings[i];
        uint64_t end = first.m_End;
        uint32_t last = i;
        // Consecutive mappings of the same file merge into one module. Example: three pieces
        // spanning 0x7f00 to 0x7f30 make a module of size 0x30. A later piece of the file after a
        // gap has a nonzero offset and is not counted again.
        while (last + 1 < s_MappingCount && SamePath(s_Mappings[last + 1], first))
            end = s_Mappings[++last].m_End;
        uint8_t* entry = s_Modules[count++];
        std::memset(entry, 0, e_ModuleSize);
        Put64(entry, first.m_Start);
        Put32(entry + 8, static_cast<uint32_t>(end - first.m_Start));
        Put32(entry + 20, AppendString(file, first.m_Path, first.m_PathSize));
        // Breakpad's ELF CodeView record: "BpEL" and the build id, which debug identifiers derive from.
        uint8_t record[4 + 64];
        Put32(record, 0x4270454c);
        // Without a build id, the module keeps zero CodeView fields and nothing is appended.
        const uint32_t idSize = ReadBuildId(first.m_Start, record + 4, 64);
        if (idSize > 0)
        {
            Put32(entry + 76, 4 + idSize);
            Put32(entry + 80, file.Append(record, 4 + idSize));
        }
        // Skips the merged mappings; the loop's increment then moves past the last one.
        i = last;
    }
    const uint32_t at = file.Reserve(4 + count * e_ModuleSize);
    uint8_t head[4];
    Put32(head, count);
    file.WriteAt(at, head, 4);
    for (uint32_t k = 0; k < count; ++k)
        file.WriteAt(at + 4 + k * e_ModuleSize, s_Modules[k], e_ModuleSize);
    *countOut = count;
    return at;
}

// Stack descriptors point at the copies WriteThreadData already wrote, so no stack bytes are
// copied twice. Only the code window is copied here.
uint32_t WriteMemoryList(DumpFile& file, const ThreadRecord* records, uint32_t count, uint64_t ip,
                         uint32_t* sizeOut)
{
    uint32_t ranges = 0;
    static uint8_t s_Descriptors[(e_MaxThreads + 2) * e_MemoryDescriptorSize];
    for (uint32_t i = 0; i < count; ++i)
    {
        if (records[i].m_StackSize == 0)
            continue;
        uint8_t* entry = s_Descriptors + ranges++ * e_MemoryDescriptorSize;
        Put64(entry, records[i].m_StackStart);
        Put32(entry + 8, records[i].m_StackSize);
        Put32(entry + 12, records[i].m_StackRva);
    }
    // The code around the instruction that failed.
    const Mapping* code = FindMapping(ip);
    if (code != nullptr && code->m_Read)
    {
        // Keeps 256 bytes on each side of ip, clamped to the mapping. Example: with ip 0x1000100
        // and the mapping starting at 0x1000000, ip minus 256 is not above the start, so the
        // window begins at 0x1000000.
        const uint64_t start = ip - 256 > code->m_Start && ip >= 256 ? ip - 256 : code->m_Start;
        const uint64_t end = ip + 256 < code->m_End ? ip + 256 : code->m_End;
        uint8_t* entry = s_Descriptors + ranges++ * e_MemoryDescriptorSize;
        Put64(entry, start);
        Put32(entry + 8, static_cast<uint32_t>(end - start));
        Put32(entry + 12,
              file.Append(reinterpret_cast<const void*>(start), static_cast<uint32_t>(end - start)));
    }
    *sizeOut = 4 + ranges * e_MemoryDescriptorSize;
    const uint32_t at = file.Reserve(*sizeOut);
    uint8_t head[4];
    Put32(head, ranges);
    file.WriteAt(at, head, 4);
    file.WriteAt(at + 4, s_Descriptors, ranges * e_MemoryDescriptorSize);
    return at;
}

// The description string is appended before the record, and its offset is stored inside the
// record.
uint32_t WriteSystemInfo(DumpFile& file)
{
    uint8_t info[e_SystemInfoSize] = {};
    Put16(info, 9); // AMD64
    Put16(info + 2, s_System.m_Level);
    Put16(info + 4, s_System.m_Revision);
    info[6] = s_System.m_Processors;
    info[7] = 1; // workstation
    Put32(info + 8, s_System.m_Major);
    Put32(info + 12, s_System.m_Minor);
    Put32(info + 16, s_System.m_Build);
    Put32(info + 20, 0x8201); // Linux
    Put32(info + 24, AppendString(file, s_System.m_Description, SafeLength(s_System.m_Description)));
    for (int i = 0; i < 3; ++i)
        Put32(info + 32 + 4 * i, s_System.m_Vendor[i]);
    Put32(info + 44, s_System.m_Version);
    Put32(info + 48, s_System.m_Features);
    Put32(info + 52, s_System.m_AmdFeatures);
    return file.Append(info, e_SystemInfoSize);
}

uint32_t WriteException(DumpFile& file, const siginfo_t& signal, uint32_t threadId, uint32_t contextRva,
                        uint64_t ip)
{
    uint8_t stream[e_ExceptionStreamSize] = {};
    Put32(stream, threadId);
    Put32(stream + 8, static_cast<uint32_t>(signal.si_signo));
    Put32(stream + 12, static_cast<uint32_t>(signal.si_code));
    // These four signals report the faulting address in si_addr; any other signal records the
    // instruction pointer instead.
    const bool addressed = signal.si_signo == SIGSEGV || signal.si_signo == SIGBUS ||
                           signal.si_signo == SIGILL || signal.si_signo == SIGFPE;
    Put64(stream + 24, addressed ? reinterpret_cast<uint64_t>(signal.si_addr) : ip);
    Put32(stream + 160, e_ContextSize);
    Put32(stream + 164, contextRva);
    return file.Append(stream, e_ExceptionStreamSize);
}

// Collects directory entries in the order streams are added. WriteMinidump adds at most seven of
// the eight slots.
struct Directory
{
    uint8_t m_Entries[8][e_DirectoryEntrySize] = {};
    uint32_t m_Count = 0;
    void Add(uint32_t type, uint32_t size, uint32_t rva)
    {
        Put32(m_Entries[m_Count], type);
        Put32(m_Entries[m_Count] + 4, size);
        Put32(m_Entries[m_Count] + 8, rva);
        ++m_Count;
    }
};
} // namespace

// Fills a local copy and assigns s_System only at the end.
void PrepareMinidumpSystemInfo()
{
    SystemFacts facts;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) != 0)
    {
        // Leaf 0 returns the vendor text in EBX, EDX, ECX, and this order keeps its twelve bytes
        // in sequence.
        facts.m_Vendor[0] = b, facts.m_Vendor[1] = d, facts.m_Vendor[2] = c;
        if (__get_cpuid(1, &a, &b, &c, &d) != 0)
        {
            facts.m_Version = a, facts.m_Features = d;
            // Example: eax 0x000906EA gives stepping 0xA, base model 0xE and family 6. Because
            // family is at least 6, the extended model 9 makes the model 0x9E, so m_Level is 6 and
            // m_Revision is 0x9E0A.
            unsigned family = (a >> 8) & 0xf, model = (a >> 4) & 0xf;
            if (family == 0xf)
                family += (a >> 20) & 0xff;
            if (family >= 6)
                model += ((a >> 16) & 0xf) << 4;
            facts.m_Level = static_cast<uint16_t>(family);
            facts.m_Revision = static_cast<uint16_t>((model << 8) | (a & 0xf));
        }
        if (__get_cpuid(0x80000001, &a, &b, &c, &d) != 0)
            facts.m_AmdFeatures = d;
    }
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // Counts outside 1 to 254 are recorded as 1.
    facts.m_Processors = static_cast<uint8_t>(processors > 0 && processors < 255 ? processors : 1);
    utsname names{};
    if (uname(&names) == 0)
    {
        // Example: release "5.15.0-91" gives major 5, minor 15 and build 0; parsing stops at '-'.
        const char* at = names.release;
        const char* end = at + SafeLength(at);
        facts.m_Major = static_cast<uint32_t>(ParseDecimal(at, end));
        if (at < end && *at == '.')
            facts.m_Minor = static_cast<uint32_t>(ParseDecimal(++at, end));
        if (at < end && *at == '.')
            facts.m_Build = static_cast<uint32_t>(ParseDecimal(++at, end));
        SafeText text(facts.m_Description, sizeof(facts.m_Description));
        text.Append(names.sysname).Append(' ').Append(names.release).Append(' ').Append(names.version);
        text.Append(' ').Append(names.machine);
    }
    s_System = facts;
}

// Returns false without creating anything when the path or the requesting thread's context is
// missing.
bool WriteMinidump(const DumpRequest& request)
{
    if (request.m_Path == nullptr || request.m_Current.m_Context == nullptr)
        return false;
    DumpFile file;
    // Stacks hold the environment and whatever secrets were in use: for the owner only.
    file.m_Fd = CreateNewFile(request.m_Path, request.m_PathCapacity);
    if (file.m_Fd < 0)
        return false;
    // The mappings must be read before any thread data, because stack, module and memory lookups
    // all use them.
    ReadMappings();
    s_StatusSize = ReadWholeFile("/proc/self/status", s_Status, sizeof(s_Status));

    // Seven streams with an exception record, six without. Their directory is reserved right after
    // the header at offset 0.
    const uint32_t streamCount = request.m_Signal != nullptr ? 7 : 6;
    file.Reserve(e_HeaderSize + streamCount * e_DirectoryEntrySize);
    Directory directory;
    directory.Add(e_SystemInfoStream, e_SystemInfoSize, WriteSystemInfo(file));

    uint32_t count = 0;
    // The requesting thread is always first, so s_Records[0] supplies the context the exception
    // record points to.
    s_Records[count++] = WriteThreadData(file, request.m_Current);
    // At most e_MaxThreads other threads are written, which fills s_Records exactly.
    for (uint32_t i = 0; i < request.m_OtherCount && count <= e_MaxThreads; ++i)
        s_Records[count++] = WriteThreadData(file, request.m_Others[i]);
    directory.Add(e_ThreadListStream, 4 + count * e_ThreadSize, WriteThreadList(file, s_Records, count));

    const uint64_t ip = static_cast<uint64_t>(request.m_Current.m_Context->uc_mcontext.gregs[REG_RIP]);
    if (request.m_Signal != nullptr)
        directory.Add(e_ExceptionStream, e_ExceptionStreamSize,
                      WriteException(file, *request.m_Signal, request.m_Current.m_ThreadId,
                                     s_Records[0].m_ContextRva, ip));
    uint32_t moduleCount = 0;
    const uint32_t modules = WriteModuleList(file, &moduleCount);
    directory.Add(e_ModuleListStream, 4 + moduleCount * e_ModuleSize, modules);
    uint32_t memorySize = 0;
    const uint32_t memory = WriteMemoryList(file, s_Records, count, ip, &memorySize);
    directory.Add(e_MemoryListStream, memorySize, memory);
    // The raw text is copied as read, so it is cut off when the maps buffer filled.
    directory.Add(e_LinuxMapsStream, static_cast<uint32_t>(s_MapsSize),
                  file.Append(s_Maps, static_cast<uint32_t>(s_MapsSize)));
    directory.Add(e_LinuxProcStatusStream, static_cast<uint32_t>(s_StatusSize),
                  file.Append(s_Status, static_cast<uint32_t>(s_StatusSize)));

    // The header is written last, once the directory count and every offset are known.
    uint8_t header[e_HeaderSize] = {};
    Put32(header, 0x504d444d); // "MDMP"
    Put32(header + 4, 0xa793);
    Put32(header + 8, directory.m_Count);
    Put32(header + 12, e_HeaderSize);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    Put32(header + 20, static_cast<uint32_t>(now.tv_sec));
    file.WriteAt(0, header, e_HeaderSize);
    file.WriteAt(e_HeaderSize, directory.m_Entries, directory.m_Count * e_DirectoryEntrySize);
    // A failed write or a failed sync removes the file, so no partial dump is left behind.
    const bool failed = file.m_Failed || filecalls::Sync(file.m_Fd) != 0;
    close(file.m_Fd);
    if (failed)
        unlink(request.m_Path);
    return !failed;
}

} // namespace nrv::crash
