#include <gtest/gtest.h>

#include "metadata/crc16.h"

TEST(TagCrc16, ArcCheckValue) {
    const unsigned char s[] = "123456789";
    EXPECT_EQ(tag_crc16(0, s, 9), 0xBB3D);
    // Running in pieces gives the same result.
    EXPECT_EQ(tag_crc16(tag_crc16(0, s, 4), s + 4, 5), 0xBB3D);
}
