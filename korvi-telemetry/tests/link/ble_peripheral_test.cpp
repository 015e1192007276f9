#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvi/link/ble.hpp"

namespace korvi {
namespace {

using ::testing::ElementsAre;

BlePeripheral reader(std::optional<std::string> name, std::optional<std::string> data) {
    BlePeripheral p{"/org/bluez/hci0/dev_C0_FF_EE_00_00_01",
                    "c0:ff:ee:00:00:01",
                    std::move(name),
                    {std::string(kUartService)},
                    {},
                    std::int16_t{-60}};
    if (data)
        p.manufacturer_data[kReaderCompanyId] =
            std::vector<std::uint8_t>(data->begin(), data->end());
    return p;
}

TEST(BleCandidate, FromAdvertisement) {
    struct Case {
        const char* what;
        std::optional<std::string> name, data;
        std::optional<std::string> device_id, advertised_id;
        std::string target_name;
    };
    const Case cases[] = {
        {"name and id", "KORVI-24 Lab", " KV24-0007\n", "KORVI-24 Lab", "KV24-0007",
         "KORVI-24 Lab"},
        {"no name", std::nullopt, "KV24-0007", std::nullopt, "KV24-0007", "KORVI"},
        {"blank id", "K", " \t\u00A0 ", "K", std::nullopt, "K"},
        {"empty id", "K", "", "K", std::nullopt, "K"},
        {"no manufacturer data", "K", std::nullopt, "K", std::nullopt, "K"},
        {"invalid UTF-8 replaced", "K",
         "KV\xff"
         "24\xe2\x82",
         "K", "KV\uFFFD24\uFFFD", "K"},
        {"overlong form replaced", "K", "\xc0\xafKV", "K", "\uFFFD\uFFFDKV", "K"},
    };
    for (const auto& c : cases) {
        const auto candidate = candidate_from_ble(reader(c.name, c.data));
        EXPECT_EQ(candidate.device_id, c.device_id) << c.what;
        EXPECT_EQ(candidate.advertised_id, c.advertised_id) << c.what;
        EXPECT_EQ(candidate.product, std::nullopt) << c.what;
        EXPECT_EQ(candidate.target, LinkTarget(BleTarget{"C0:FF:EE:00:00:01", c.target_name}))
            << c.what;
    }
}

TEST(BleCandidate, OtherCompanyIdsAreIgnored) {
    auto p = reader("K", std::nullopt);
    p.manufacturer_data[0x0059] = {'X'};
    EXPECT_EQ(candidate_from_ble(p).advertised_id, std::nullopt);
}

TEST(BleCandidate, FindsByExactAddress) {
    std::vector<BlePeripheral> list = {reader("A", std::nullopt), reader("B", std::nullopt)};
    list[0].address = "AA:00:00:00:00:01";
    list[1].address = "AA:00:00:00:00:02";
    EXPECT_EQ(ble_find_peripheral(list, "AA:00:00:00:00:02"), &list[1]);
    EXPECT_EQ(ble_find_peripheral(list, "AA:00:00:00:00:03"), nullptr);
}

TEST(BleUart, PicksRxAndTxOfTheUartService) {
    const std::string uart(kUartService);
    const std::vector<GattCharacteristic> all = {
        {"/d/s1/c1", "00002a00-0000-1000-8000-00805f9b34fb",
         "00001800-0000-1000-8000-00805f9b34fb"},
        {"/d/s1/c2", std::string(kUartRx),
         "00001800-0000-1000-8000-00805f9b34fb"},  // RX UUID, wrong service
        {"/d/s2/c3", std::string(kUartTx), uart},
        {"/d/s2/c4", std::string(kUartRx), uart},
    };
    auto picked = ble_uart_characteristics(all);
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(picked->rx, "/d/s2/c4");
    EXPECT_EQ(picked->tx, "/d/s2/c3");

    EXPECT_EQ(ble_uart_characteristics({all[0], all[1], all[2]}).error(),
              "Controller has no UART RX characteristic");
    EXPECT_EQ(ble_uart_characteristics({all[3]}).error(),
              "Controller has no UART TX characteristic");
    EXPECT_EQ(ble_uart_characteristics({}).error(), "Controller has no UART RX characteristic");
}

TEST(BleWrite, LinesGoOutInPiecesOf180Bytes) {
    EXPECT_THAT(ble_write_pieces("configjson"), ElementsAre("configjson\n"));
    EXPECT_THAT(ble_write_pieces(""), ElementsAre("\n"));
    const std::string line(179, 'a');
    EXPECT_THAT(ble_write_pieces(line), ElementsAre(line + "\n"));
    const std::string longer = std::string(180, 'a') + std::string(180, 'b') + "c";
    EXPECT_THAT(ble_write_pieces(longer),
                ElementsAre(std::string(180, 'a'), std::string(180, 'b'), "c\n"));
    EXPECT_THAT(ble_write_pieces(std::string(180, 'a')), ElementsAre(std::string(180, 'a'), "\n"));
}

}  // namespace
}  // namespace korvi
