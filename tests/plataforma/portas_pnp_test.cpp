// The native port lister's line builder over a scripted configuration manager. The texts are
// shaped like the ids Windows gives a four-port Exar chip behind a chipeira's internal hub:
// the port is the chip's interface function (MI_xx), its parent the chip, the chip's parent
// the hub.
#include "plataforma/portas_pnp.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace sms {
namespace {

constexpr const char* kHub0 = "USB\\VID_1A40&PID_0101\\5&2B7F0C1E&0&3";
constexpr const char* kHub1 = "USB\\VID_1A40&PID_0101\\5&2B7F0C1E&0&4";
constexpr const char* kChip1 = "USB\\VID_04E2&PID_1414\\6&1D3A9C22&0&1";
constexpr const char* kChip2 = "USB\\VID_04E2&PID_1414\\6&1D3A9C22&0&2";
constexpr const char* kChip3 = "USB\\VID_04E2&PID_1414\\6&3F00A1B7&0&1";
constexpr const char* kPort1 = "USB\\VID_04E2&PID_1414&MI_00\\7&2A8B3C4D&0&0000";
constexpr const char* kPort2 = "USB\\VID_04E2&PID_1414&MI_02\\7&2A8B3C4D&0&0002";
constexpr const char* kPort3 = "USB\\VID_04E2&PID_1414&MI_00\\7&11EE0F3A&0&0000";

// A device tree: node -> (id, parent); failing calls are nodes left out of the maps.
struct FakePnp final : os::PnpApi {
    struct Node {
        std::optional<std::string> id; // nothing: CM_Get_Device_IDW fails
        std::optional<os::DevNode> parent;
    };
    std::map<os::DevNode, Node> nodes;
    std::vector<os::PnpDevice> ports;
    std::map<os::DevNode, std::string> names;
    std::optional<Error> enumeration_error;
    std::vector<std::string> calls;

    os::DevNode add(os::DevNode node, std::optional<std::string> id,
                    std::optional<os::DevNode> parent = std::nullopt) {
        nodes[node] = {std::move(id), parent};
        return node;
    }
    void add_port(os::DevNode node, const std::string& id, std::optional<os::DevNode> parent,
                  std::optional<std::string> name) {
        add(node, id, parent);
        ports.push_back({node, id});
        if (name) {
            names[node] = *name;
        }
    }

    Result<std::vector<os::PnpDevice>> present_ports() override {
        calls.push_back("present_ports");
        if (enumeration_error) {
            return fail(*enumeration_error);
        }
        return ports;
    }
    std::optional<os::DevNode> parent(os::DevNode node) override {
        calls.push_back("parent " + std::to_string(node));
        auto it = nodes.find(node);
        return it == nodes.end() ? std::nullopt : it->second.parent;
    }
    std::optional<std::string> device_id(os::DevNode node) override {
        calls.push_back("device_id " + std::to_string(node));
        auto it = nodes.find(node);
        return it == nodes.end() ? std::nullopt : it->second.id;
    }
    std::optional<std::string> port_name(const os::PnpDevice& device) override {
        calls.push_back("port_name " + std::to_string(device.node));
        auto it = names.find(device.node);
        return it == names.end() ? std::nullopt : std::optional(it->second);
    }
};

std::string lines_of(FakePnp& api) {
    auto r = os::pnp_port_lines(api);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r.value_or("<error>");
}

// The detection edge case of three ports on two hubs: (H1, C2, P2, COM8), (H1, C1, P1, COM9),
// (H0, C3, P3, COM3), in the order the manager happens to list them.
TEST(PnpPortLines, TwoHubsThreePortsAsTheScriptPrintsThem) {
    FakePnp api;
    api.add(1, kHub1);
    api.add(2, kHub0);
    api.add(10, kChip1, 1);
    api.add(11, kChip2, 1);
    api.add(12, kChip3, 2);
    api.add_port(20, kPort2, 11, "COM8");
    api.add_port(21, kPort1, 10, "COM9");
    api.add_port(22, kPort3, 12, "COM3");
    EXPECT_EQ(lines_of(api), std::string(kHub1) + "|" + kChip2 + "|" + kPort2 + "|COM8\n" + kHub1 +
                                 "|" + kChip1 + "|" + kPort1 + "|COM9\n" + kHub0 + "|" + kChip3 +
                                 "|" + kPort3 + "|COM3\n");
    // One line's calls, in the script's order: chip, hub, then the name.
    const std::vector<std::string> first = {"present_ports", "parent 20",   "device_id 11",
                                            "parent 11",     "device_id 1", "port_name 20"};
    EXPECT_EQ(std::vector(api.calls.begin(), api.calls.begin() + 6), first);
}

TEST(PnpPortLines, OnlyPortsOfTheChipeiraVendorIgnoringCase) {
    struct Case {
        const char* id;
        bool kept;
    } cases[] = {
        {"USB\\VID_04E2&PID_1410&MI_00\\7&1&0&0000", true},
        {"usb\\vid_04e2&pid_1410&mi_01\\7&1&0&0001", true}, // -like ignores case
        {"USB\\VID_04E2", true},
        {"USB\\VID_0403&PID_6001\\A50285BI", false}, // another vendor's USB serial
        {"ACPI\\PNP0501\\0", false},                 // the board's own COM1
        {"FTDIBUS\\VID_04E2+PID_1410+A\\0000", false},
        {"USB\\VID_04E", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::is_chipeira_port(c.id), c.kept) << c.id;
    }
    FakePnp api;
    api.add(1, kHub0);
    api.add(2, kChip1, 1);
    api.add_port(3, "ACPI\\PNP0501\\0", std::nullopt, "COM1");
    api.add_port(4, "USB\\VID_0403&PID_6001\\A50285BI", 1, "COM4");
    api.add_port(5, kPort1, 2, "COM5");
    EXPECT_EQ(lines_of(api), std::string(kHub0) + "|" + kChip1 + "|" + kPort1 + "|COM5\n");
}

// What the script prints when Get-PnpDeviceProperty or Get-ItemProperty find nothing: empty
// fields, never a missing "|" (the line parser keeps every line that has a name).
TEST(PnpPortLines, MissingParentsAndNamesGiveEmptyFields) {
    FakePnp api;
    api.add(1, kHub0);
    api.add(2, kChip1, 1);
    api.add(3, kChip2);          // a chip without a parent
    api.add(4, std::nullopt, 1); // a chip whose id cannot be read
    api.add(5, kChip3, 6);       // a chip whose parent's id cannot be read
    api.add(6, std::nullopt);
    api.add_port(10, kPort1, std::nullopt, "COM3"); // no parent at all
    api.add_port(11, kPort2, 3, "COM4");
    api.add_port(12, kPort3, 4, "COM5");
    api.add_port(13, "USB\\VID_04E2&PID_1414&MI_04\\7&2A8B3C4D&0&0004", 2, std::nullopt);
    api.add_port(14, "USB\\VID_04E2&PID_1414&MI_06\\7&2A8B3C4D&0&0006", 5, "COM6");
    EXPECT_EQ(lines_of(api), std::string("||") + kPort1 + "|COM3\n" + "|" + kChip2 + "|" + kPort2 +
                                 "|COM4\n" + "||" + kPort3 + "|COM5\n" + kHub0 + "|" + kChip1 +
                                 "|USB\\VID_04E2&PID_1414&MI_04\\7&2A8B3C4D&0&0004|\n" + "|" +
                                 kChip3 + "|USB\\VID_04E2&PID_1414&MI_06\\7&2A8B3C4D&0&0006" +
                                 "|COM6\n");
    // Without the chip's text the script asks nothing about the hub.
    for (const auto& call : api.calls) {
        EXPECT_NE(call, "parent 4");
    }
}

TEST(PnpPortLines, NamesFromComTenUpAsTheRegistryHoldsThem) {
    FakePnp api;
    api.add(1, kHub0);
    api.add(2, kChip1, 1);
    const char* names[] = {"COM9", "COM10", "COM100", "COM256"};
    std::string expected;
    for (os::DevNode i = 0; i < 4; ++i) {
        const std::string id = "USB\\VID_04E2&PID_1414&MI_0" + std::to_string(2 * i) +
                               "\\7&2A8B3C4D&0&000" + std::to_string(2 * i);
        api.add_port(10 + i, id, 2, names[i]);
        expected += std::string(kHub0) + "|" + kChip1 + "|" + id + "|" + names[i] + "\n";
    }
    EXPECT_EQ(lines_of(api), expected);
}

TEST(PnpPortLines, NoPortsIsNoLinesAndAFailedEnumerationIsAnError) {
    FakePnp none;
    EXPECT_EQ(lines_of(none), "");

    FakePnp broken;
    broken.add_port(1, kPort1, std::nullopt, "COM3");
    broken.enumeration_error = Error("SetupDiGetClassDevsW: acesso negado (os error 5)");
    auto r = os::pnp_port_lines(broken);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "SetupDiGetClassDevsW: acesso negado (os error 5)");
    EXPECT_EQ(broken.calls, std::vector<std::string>{"present_ports"});
}

} // namespace
} // namespace sms
