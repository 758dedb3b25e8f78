// The LAN address and the adapter lines, over a fake adapter list; and the Linux backend
// over this machine's own adapters.
#include "NetworkAdapters.h"
#include "NetworkProbes.h"

#include <gtest/gtest.h>

namespace
{
using platform::AdapterList;
using platform::NetworkAdapter;
using platform::ScopedAdapterWalk;

// The fields are given in the order name, up state, then IPv4 addresses.
NetworkAdapter adapter (const char* name, bool up, juce::StringArray addresses)
{
    return { name, up, std::move (addresses) };
}

// One fake adapter list, with the local address and interface lines it should produce; adapters
// set to std::nullopt stands for an adapter walk that failed.
struct AddressCase
{
    const char* name;
    AdapterList adapters;
    const char* localAddress;
    juce::StringArray lines;
};

// Lets gtest print only the case name when a case fails.
void PrintTo (const AddressCase& c, std::ostream* out)
{
    *out << c.name;
}

class NetworkProbes : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P (NetworkProbes, FindTheFirstPrivateAddressAndListEveryAddressButLoopback)
{
    const auto& c = GetParam();
    // The walk is replaced by the lambda for this scope only; c outlives it, so capturing by
    // reference is fine.
    const ScopedAdapterWalk fake ([&c] { return c.adapters; });
    EXPECT_EQ (findLocalIPv4Address(), c.localAddress);
    EXPECT_EQ (listNetworkInterfaces(), c.lines);
}

INSTANTIATE_TEST_SUITE_P (
    Adapters, NetworkProbes,
    ::testing::Values (
        AddressCase { "TheWalkFails", std::nullopt, "127.0.0.1", {} },
        AddressCase { "NoAdapterIsUp", std::vector { adapter ("eth0", false, { "192.168.1.2" }) }, "127.0.0.1", {} },
        AddressCase { "OnlyALinkLocalAddress", std::vector { adapter ("Wi-Fi", true, { "169.254.1.5" }) }, "127.0.0.1",
                      { "Wi-Fi: 169.254.1.5" } },
        AddressCase { "EdgesOf172Private",
                      std::vector { adapter ("a", true, { "172.15.0.1", "172.32.0.1", "11.0.0.1", "100.64.1.1", "8.8.8.8" }),
                                    adapter ("b", true, { "172.16.0.9" }), adapter ("c", true, { "172.31.255.1" }) },
                      "172.16.0.9",
                      { "a: 172.15.0.1", "a: 172.32.0.1", "a: 11.0.0.1", "a: 100.64.1.1", "a: 8.8.8.8", "b: 172.16.0.9",
                        "c: 172.31.255.1" } },
        AddressCase { "UpperEdgeOf172Private", std::vector { adapter ("c", true, { "172.31.255.1" }) }, "172.31.255.1",
                      { "c: 172.31.255.1" } },
        AddressCase { "FirstAdapterWinsWhateverItsRange",
                      std::vector { adapter ("Ethernet", true, { "10.0.0.5" }), adapter ("Wi-Fi", true, { "192.168.1.2" }) },
                      "10.0.0.5", { "Ethernet: 10.0.0.5", "Wi-Fi: 192.168.1.2" } },
        AddressCase { "AdaptersThatAreDownAreSkipped",
                      std::vector { adapter ("down", false, { "192.168.1.2" }), adapter ("up", true, { "10.1.2.3" }) },
                      "10.1.2.3", { "up: 10.1.2.3" } },
        AddressCase { "LoopbackItselfIsNeverListed",
                      std::vector { adapter ("lo", true, { "127.0.0.1", "127.0.1.1" }), adapter ("eth0", true, { "203.0.113.7" }) },
                      "127.0.0.1", { "lo: 127.0.1.1", "eth0: 203.0.113.7" } }),
    [] (const ::testing::TestParamInfo<AddressCase>& info) { return std::string (info.param.name); });

// This runs over the machine's real adapters and expects the loopback adapter to be named lo.
TEST (NetworkAdapters, TheSystemListsItsLoopbackAdapterUpWith127001)
{
    const auto adapters = platform::walkSystemNetworkAdapters();
    ASSERT_TRUE (adapters.has_value());
    const auto loopback = std::find_if (adapters->begin(), adapters->end(), [] (const NetworkAdapter& a) {
        return a.ipv4Addresses.contains ("127.0.0.1");
    });
    ASSERT_NE (loopback, adapters->end());
    EXPECT_TRUE (loopback->up);
    EXPECT_EQ (loopback->friendlyName, "lo");
}

} // namespace
