/*
 * Builds A2S requests and turns received bytes into values. ReadQueryDatagram sorts a datagram
 * into a whole answer or a split piece, SplitAnswers joins pieces by id, and the Parse functions
 * read a whole answer's kind byte and fields through Reader. Reader's failure sticks, so each
 * parser makes a run of reads and checks Failed or AtEnd once. Every refusal goes through Fail,
 * which returns false and sets the optional reason.
 */
#include "QueryAnswers.h"

#include <cstring>

namespace
{
constexpr char c_WholeHeader[] = "\xFF\xFF\xFF\xFF";
constexpr char c_SplitHeader[] = "\xFE\xFF\xFF\xFF";
constexpr uint32_t c_Compressed = 0x80000000u;
constexpr uint32_t c_AskChallenge = 0xFFFFFFFFu;

// Reads little-endian fields and NUL-ended strings from an answer; every read fails once one has run past
// the end, so a parser checks once at the end of a group of reads.
class Reader
{
public:
    explicit Reader(std::string_view data) : m_Data(data) {}

    // Assembles bytes little-endian: bytes 0x34 0x12 give 0x1234. m_At never passes the size, so
    // the subtraction cannot wrap. Once the reader has failed, every later read gives 0 without
    // moving.
    uint32_t Integer(size_t bytes)
    {
        if (m_Failed || m_Data.size() - m_At < bytes)
        {
            m_Failed = true;
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= static_cast<uint32_t>(static_cast<unsigned char>(m_Data[m_At + i])) << (8 * i);
        m_At += bytes;
        return value;
    }
    std::string Text()
    {
        // After a failure no search is made, so the text is empty and the position stays. A string
        // with no NUL before the end fails the reader.
        const size_t end = m_Failed ? std::string_view::npos : m_Data.find('\0', m_At);
        if (end == std::string_view::npos)
        {
            m_Failed = true;
            return {};
        }
        std::string text(m_Data.substr(m_At, end - m_At));
        m_At = end + 1;
        return text;
    }
    void Skip(size_t bytes)
    {
        if (Has(bytes))
            m_At += bytes;
    }
    // Marks the reader failed, without moving, when fewer than this many bytes are left; Skip
    // relies on it so a short skip fails instead of overrunning.
    bool Has(size_t bytes)
    {
        if (!m_Failed && m_Data.size() - m_At < bytes)
            m_Failed = true;
        return !m_Failed;
    }
    bool Failed() const { return m_Failed; }
    bool AtEnd() const { return !m_Failed && m_At == m_Data.size(); }

private:
    std::string_view m_Data;
    size_t m_At = 0;
    bool m_Failed = false;
};

// Returns false so callers can write return Fail(...); why may be null when the caller wants no
// reason.
bool Fail(const char** why, const char* reason)
{
    if (why)
        *why = reason;
    return false;
}

// The kind byte is the first of the message.
bool CheckKind(Reader& reader, QueryAnswerKind kind, const char** why)
{
    const uint32_t found = reader.Integer(1);
    if (reader.Failed())
        return Fail(why, "empty answer");
    if (found != static_cast<uint32_t>(kind))
        return Fail(why, "answer of another kind");
    return true;
}

// Appends the challenge little-endian: 0x12345678 adds the bytes 0x78 0x56 0x34 0x12.
std::string WithChallenge(std::string request, uint32_t challenge)
{
    for (int i = 0; i < 4; ++i)
        request += static_cast<char>((challenge >> (8 * i)) & 0xFF);
    return request;
}

// The fields that A2S_INFO's extra-data flag announces.
bool ReadExtraData(Reader& reader)
{
    const uint32_t flags = reader.Integer(1);
    if (reader.Failed())
        return true; // old servers end before the flag
    if (flags & 0x80)
        reader.Integer(2); // game port
    if (flags & 0x10)
        reader.Skip(8); // Steam id
    if (flags & 0x40)
    {
        reader.Integer(2); // spectator port
        reader.Text();
    }
    if (flags & 0x20)
        reader.Text(); // keywords
    if (flags & 0x01)
        reader.Skip(8); // game id
    // False when a flagged field ran past the end, or when bytes are left after the last announced
    // field.
    return reader.AtEnd();
}
} // namespace

std::string MakeInfoRequest(std::optional<uint32_t> challenge)
{
    // The header, the 'T' kind and the 20-byte query text make 25 bytes; with a challenge, the
    // four appended bytes make 29.
    std::string request(c_WholeHeader, 4);
    request += 'T';
    request.append("Source Engine Query", 20); // with its NUL
    return challenge ? WithChallenge(std::move(request), *challenge) : request;
}

std::string MakePlayerRequest(std::optional<uint32_t> challenge)
{
    // Always 9 bytes: the header, 'U' and a challenge, which is the asking number when none is
    // known yet.
    return WithChallenge(std::string(c_WholeHeader, 4) + 'U', challenge.value_or(c_AskChallenge));
}

bool ReadQueryDatagram(std::string_view data, QueryDatagram& datagram, const char** why)
{
    datagram = {};
    if (data.size() < 5)
        return Fail(why, "short datagram");
    if (data.substr(0, 4) == std::string_view(c_WholeHeader, 4))
    {
        datagram.m_Message = data.substr(4);
        return true;
    }
    if (data.substr(0, 4) != std::string_view(c_SplitHeader, 4))
        return Fail(why, "wrong header");
    // Source's split header: answer id, pieces, this piece, the sender's largest datagram.
    Reader reader(data.substr(4));
    datagram.m_Split = true;
    datagram.m_SplitId = reader.Integer(4);
    datagram.m_Total = reader.Integer(1);
    datagram.m_Number = reader.Integer(1);
    reader.Integer(2);
    if (reader.Failed())
        return Fail(why, "short split header");
    if (datagram.m_SplitId & c_Compressed)
        return Fail(why, "compressed split answer");
    // Pieces are numbered from 0, so a total of 3 allows numbers 0 to 2; this keeps every number
    // within the total that SplitAnswers counts against.
    if (datagram.m_Total == 0 || datagram.m_Number >= datagram.m_Total)
        return Fail(why, "split piece out of range");
    // The payload starts after the 4-byte header, the 4-byte id, the two 1-byte counts and the
    // 2-byte size: 4+4+1+1+2 = 12.
    datagram.m_Message = data.substr(12);
    return true;
}

bool SplitAnswers::Add(const QueryDatagram& piece, std::optional<std::string>& whole, const char** why)
{
    // Reset first, so whole holds a value only when this very piece completed an answer.
    whole.reset();
    if (!piece.m_Split || piece.m_Total > c_MaxPieces)
        return Fail(why, "too many split pieces");
    auto found = m_Open.find(piece.m_SplitId);
    if (found == m_Open.end())
    {
        // A new id is refused while c_MaxOpen answers are unfinished; an open answer leaves only
        // when it completes or Clear is called.
        if (m_Open.size() >= c_MaxOpen)
            return Fail(why, "too many split answers at once");
        found = m_Open.emplace(piece.m_SplitId, Open{piece.m_Total, {}}).first;
    }
    Open& open = found->second;
    if (open.m_Total != piece.m_Total)
        return Fail(why, "split pieces disagree on their number");
    // Keyed by number, so a repeated piece replaces the earlier copy instead of counting twice,
    // and the join below follows piece order whatever the arrival order.
    open.m_Pieces[piece.m_Number] = piece.m_Message;
    if (open.m_Pieces.size() < open.m_Total)
        return true;
    std::string joined;
    for (const auto& [number, part] : open.m_Pieces)
        joined += part;
    // Erased before the header check, so a joined answer that is refused does not stay open.
    m_Open.erase(found);
    if (joined.size() < 5 || joined.compare(0, 4, c_WholeHeader, 4) != 0)
        return Fail(why, "split answer without its header");
    // The joined pieces carry their own four 0xFF header, which is stripped so the result reads
    // like a whole datagram's message.
    whole = joined.substr(4);
    return true;
}

bool ParseChallenge(std::string_view message, uint32_t& challenge, const char** why)
{
    Reader reader(message);
    if (!CheckKind(reader, QueryAnswerKind::e_Challenge, why))
        return false;
    challenge = reader.Integer(4);
    if (!reader.AtEnd())
        return Fail(why, "challenge of the wrong length");
    return true;
}

bool ParseInfo(std::string_view message, QueryInfo& info, const char** why)
{
    info = {};
    Reader reader(message);
    if (!CheckKind(reader, QueryAnswerKind::e_Info, why))
        return false;
    // Fields that QueryInfo does not keep are still read to hold the position; failures are
    // checked once, after the version.
    reader.Integer(1); // protocol
    info.m_Name = reader.Text();
    info.m_Map = reader.Text();
    info.m_Folder = reader.Text();
    info.m_Game = reader.Text();
    reader.Integer(2); // Steam application id
    info.m_Players = static_cast<int32_t>(reader.Integer(1));
    info.m_MaxPlayers = static_cast<int32_t>(reader.Integer(1));
    info.m_Bots = static_cast<int32_t>(reader.Integer(1));
    reader.Skip(4); // server type, environment, visibility, VAC
    info.m_Version = reader.Text();
    if (reader.Failed())
        return Fail(why, "short info answer or a string without its end");
    if (!ReadExtraData(reader))
        return Fail(why, "info answer's extra data does not match its flags");
    return true;
}

bool ParsePlayers(std::string_view message, std::vector<QueryPlayer>& players, const char** why)
{
    players.clear();
    Reader reader(message);
    if (!CheckKind(reader, QueryAnswerKind::e_Players, why))
        return false;
    // The count is one byte, so there are at most 255 entries; the loop stops early once a read
    // fails.
    const uint32_t count = reader.Integer(1);
    for (uint32_t i = 0; i < count && !reader.Failed(); ++i)
    {
        QueryPlayer player;
        reader.Integer(1); // index
        player.m_Name = reader.Text();
        player.m_Score = static_cast<int32_t>(reader.Integer(4));
        const uint32_t bits = reader.Integer(4);
        // The duration comes as the four little-endian bytes of a float, so its bits are copied
        // rather than converted.
        std::memcpy(&player.m_Seconds, &bits, sizeof bits);
        players.push_back(std::move(player));
    }
    if (reader.Failed())
    {
        players.clear();
        return Fail(why, "fewer players than the count says, or a name without its end");
    }
    if (!reader.AtEnd())
    {
        players.clear();
        return Fail(why, "more players than the count says");
    }
    return true;
}
