#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_access/AddressList.h"

TEST(ParseAddressList, TableOfInputs) {
    using List = std::vector<int32_t>;
    struct Case {
        const char* text;
        List expected;
    };
    const Case cases[] = {
        {"1,3,5-12", {1, 3, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"5-7, 6, 1:2", {5, 6, 7, 1, 2}},
        {" 5 - 7 ,\t8 : 9 ", {5, 6, 7, 8, 9}},
        {"12-5", {}},
        {"0,4", {4}},
        {"", {}},
        {" , ,\t", {}},
        {nullptr, {}},
        {"3,3,3", {3}},
        {"0-3", {}},
        {"2-2", {2}},
        {"4, 2-5", {4, 2, 3, 5}},
        {"247,300", {247, 300}},
        {"250-255", {250, 251, 252, 253, 254, 255}},
        {"99999999999", {2147483647}},
    };
    for (const Case& c : cases) {
        List out;
        std::string error;
        EXPECT_TRUE(ParseAddressList(&out, c.text, &error)) << (c.text ? c.text : "null");
        EXPECT_EQ(out, c.expected) << (c.text ? c.text : "null");
        EXPECT_EQ(error, "");
    }
}

// An item that is not a number or a range of two is refused, named, rather than read as the number it
// starts with: "1O" (letter O) is not device 1.
TEST(ParseAddressList, ItemsThatAreNotNumbersAreRefusedByName) {
    struct Case {
        const char* text;
        const char* item;
    };
    const Case cases[] = {
        {"1O", "1O"}, {"1-1O", "1-1O"},   {"12x5", "12x5"}, {"1,abc,3", "abc"}, {"a-b", "a-b"},
        {"-5", "-5"}, {"5-", "5-"},       {"7x", "7x"},     {"1-3-9", "1-3-9"}, {"1 2", "1 2"},
        {"+3", "+3"}, {"\"1,2\"", "1,2"}, {"4,5;6", "5;6"}, {"0x10", "0x10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int32_t> out;
        std::string error;
        EXPECT_FALSE(ParseAddressList(&out, c.text, &error));
        EXPECT_EQ(error,
                  std::string("The item \"") + c.item + "\" is neither an address nor a range of addresses");
    }
}

TEST(ParseAddressList, HugeRangesFailAtOnce) {
    for (const char* text : {"1-2000000000", "1,2,250-256", "3:99999999999"}) {
        std::vector<int32_t> out;
        std::string error;
        EXPECT_FALSE(ParseAddressList(&out, text, &error)) << text;
        EXPECT_NE(error.find("goes past 255"), std::string::npos) << error;
        EXPECT_LE(out.size(), 2u) << text;
    }
}

// A list for devices on a line: at least one address, each from 1 to 247, ranges ascending; anything
// else names the item at fault (one limit in each message) and hands out none.
TEST(ParseDeviceAddressList, TakesOnlyAddressesThatMayReachALine) {
    struct Case {
        const char* text;
        std::vector<int32_t> expected;
        const char* says;  // the start of the reason; empty when the list is taken
    };
    const Case cases[] = {
        {"1,3,5-7", {1, 3, 5, 6, 7}, ""},
        {"247", {247}, ""},
        {" 5 - 7 ,\t1", {5, 6, 7, 1}, ""},
        {"abc", {}, "The item \"abc\" is neither an address nor a range of addresses"},
        {"0", {}, "The item \"0\" is no device address: device addresses start at 1"},
        {"1,0,3", {}, "The item \"0\" is no device address"},
        {"0-9", {}, "The address range \"0-9\" starts below 1, the lowest device address"},
        {"1,0-9", {}, "The address range \"0-9\" starts below 1"},
        {"12-5", {}, "The address range \"12-5\" runs backwards: give its lower address first"},
        {"1,12-5", {}, "The address range \"12-5\" runs backwards"},
        {"5-3,7", {}, "The address range \"5-3\" runs backwards"},
        {"", {}, "\"\" names no device address"},
        {" , ,", {}, "\" , ,\" names no device address"},
        {"1-300", {}, "The address range \"1-300\" goes past 247, the highest device address"},
        {"240-248", {}, "The address range \"240-248\" goes past 247"},
        {"5,248", {}, "The address \"248\" is above 247, the highest device address"},
        {"1-2000000000", {}, "The address range \"1-2000000000\" goes past 247"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int32_t> out = {99};
        std::string error;
        EXPECT_EQ(ParseDeviceAddressList(&out, c.text, &error), *c.says == 0);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    }
}

// A list written for a person reads back as the same addresses in the same order.
TEST(AddressListText, ReadsBackAsTheSameAddresses) {
    using List = std::vector<int32_t>;
    const struct {
        List addresses;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{5}, "5"},
        {{4, 5}, "4,5"},
        {{4, 5, 6}, "4-6"},
        {{1, 2, 3, 7, 9, 10}, "1-3,7,9,10"},
        {{6, 5, 4}, "6,5,4"},
        {{9, 1, 2, 3, 247}, "9,1-3,247"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddressListText(c.addresses), c.text);
        List back;
        EXPECT_TRUE(ParseAddressList(&back, c.text));
        EXPECT_EQ(back, c.addresses) << c.text;
    }
}
