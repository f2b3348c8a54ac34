/*
 * Finds the DHCP server address of a network interface from the lease files under a given root
 * folder. It tries the systemd-networkd lease, then NetworkManager internal leases, then dhclient
 * leases, and stops at the first valid IPv4 address. It also describes an interface by its driver
 * or device type, read from sysfs. Every file goes through ReadSmallFile, so a missing, unreadable
 * or oversized file gives empty text and the search moves on. The parsers see each line trimmed.
 */
#include "os/NetworkAdapters.h"

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace os
{

namespace
{
// 1 MiB; a file that reaches this size is dropped as a whole.
constexpr size_t e_MaxLeaseFileBytes = 1 << 20;

std::string_view Trim(std::string_view text)
{
    // Trimming '\r' lets files with CRLF line ends parse the same way.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string ValidAddress(std::string_view text)
{
    const std::string address(Trim(text));
    // inet_pton reads only up to a zero byte; what a damaged file holds after it must not pass as the
    // address.
    if (address.find('\0') != std::string::npos)
        return {};
    in_addr parsed{};
    // Only dotted IPv4 text passes. Anything else gives an empty string, which callers treat as
    // not found.
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 ? address : std::string();
}

// Lease files are small; anything larger is not one.
std::string ReadSmallFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    // Reading stops at the first block that reaches the cap. A file of exactly 1 MiB therefore
    // also comes back empty.
    while (file && text.size() < e_MaxLeaseFileBytes)
    {
        file.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(file.gcount()));
    }
    return text.size() < e_MaxLeaseFileBytes ? text : std::string();
}

template <typename Visit> void ForEachLine(std::string_view text, Visit visit)
{
    size_t start = 0;
    while (start < text.size())
    {
        // A last line without a line break is still visited.
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        visit(Trim(text.substr(start, end - start)));
        // "a\n\nb" visits a, an empty line and b; a trailing line break adds no extra empty line.
        start = end + 1;
    }
}

// Files in the folder whose names start and end as given, in name order.
std::vector<std::filesystem::path> Matching(const std::filesystem::path& folder, std::string_view prefix,
                                            std::string_view suffix)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // Through the error code, a missing folder gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    {
        const std::string name = entry.path().filename().string();
        // The length check keeps the prefix and the suffix from sharing characters of the name.
        if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
            name.ends_with(suffix))
            found.push_back(entry.path());
    }
    // Name order makes the choice of file independent of directory order.
    std::sort(found.begin(), found.end());
    return found;
}
} // namespace

std::string ParseKeyValueLease(std::string_view text)
{
    std::string server;
    ForEachLine(text,
                [&](std::string_view line)
                {
                    // The first valid SERVER_ADDRESS wins; an invalid one leaves server empty, so
                    // a later line can still set it. 15 is the length of SERVER_ADDRESS=.
                    if (server.empty() && line.starts_with("SERVER_ADDRESS="))
                        server = ValidAddress(line.substr(15));
                });
    return server;
}

std::string ParseDhclientLeases(std::string_view text, std::string_view interfaceName)
{
    std::string found, server, leaseInterface;
    bool inLease = false;
    ForEachLine(text,
                [&](std::string_view line)
                {
                    if (!inLease)
                    {
                        // A lease starts only at a line that begins with lease and holds '{';
                        // lines outside a lease are skipped. Server and interface are reset for
                        // each lease.
                        inLease = line.starts_with("lease") && line.find('{') != std::string_view::npos;
                        server.clear();
                        leaseInterface.clear();
                        return;
                    }
                    if (line.starts_with("}"))
                    {
                        inLease = false;
                        // A lease without an interface line counts for any interface.
                        if (!server.empty() && (leaseInterface.empty() || leaseInterface == interfaceName))
                            found = server; // later leases are newer
                    }
                    else if (line.starts_with("interface "))
                    {
                        // 10 is the length of "interface ". A value such as "eth0"; becomes eth0.
                        std::string_view name = Trim(line.substr(10));
                        if (name.ends_with(';'))
                            name.remove_suffix(1);
                        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
                            name = name.substr(1, name.size() - 2);
                        leaseInterface = std::string(name);
                    }
                    else if (line.starts_with("option dhcp-server-identifier "))
                    {
                        // 30 is the length of "option dhcp-server-identifier ".
                        std::string_view value = line.substr(30);
                        if (value.ends_with(';'))
                            value.remove_suffix(1);
                        server = ValidAddress(value);
                    }
                });
    return found;
}

std::string FindDhcpServer(const std::string& root, const std::string& interfaceName, unsigned interfaceIndex)
{
    namespace fs = std::filesystem;
    const fs::path base(root);
    // systemd-networkd names its lease by the interface index.
    std::string server =
        ParseKeyValueLease(ReadSmallFile(base / "run/systemd/netif/leases" / std::to_string(interfaceIndex)));
    const fs::path manager = base / "var/lib/NetworkManager";
    // Files are read only until a server has been found.
    for (const fs::path& file : Matching(manager, "internal-", "-" + interfaceName + ".lease"))
    {
        if (server.empty())
            server = ParseKeyValueLease(ReadSmallFile(file));
    }
    // NetworkManager's dhclient files come first, then those in the two dhclient folders, each
    // group in name order. Files in the folders are not filtered by name; ParseDhclientLeases
    // filters their leases by interface line instead.
    std::vector<fs::path> dhclientFiles = Matching(manager, "dhclient-", "-" + interfaceName + ".lease");
    for (const char* folder : {"var/lib/dhcp", "var/lib/dhclient"})
    {
        for (const fs::path& file : Matching(base / folder, "dhclient", ".leases"))
            dhclientFiles.push_back(file);
    }
    for (const fs::path& file : dhclientFiles)
    {
        if (server.empty())
            server = ParseDhclientLeases(ReadSmallFile(file), interfaceName);
    }
    return server;
}

std::string DescribeInterface(const std::string& root, const std::string& interfaceName)
{
    namespace fs = std::filesystem;
    const fs::path device = fs::path(root) / "sys/class/net" / interfaceName;
    std::error_code error;
    // The driver link's last component is the driver's name.
    const fs::path driver = fs::read_symlink(device / "device/driver", error);
    if (!error && !driver.filename().empty())
        return interfaceName + " (" + driver.filename().string() + ")";
    // Virtual interfaces have no driver but often a kind: bridge, vlan, wlan, ...
    std::string kind;
    ForEachLine(ReadSmallFile(device / "uevent"),
                [&](std::string_view line)
                {
                    if (line.starts_with("DEVTYPE="))
                        kind = std::string(line.substr(8));
                });
    // With neither a driver nor a kind, only the name is returned.
    return kind.empty() ? interfaceName : interfaceName + " (" + kind + ")";
}

} // namespace os
