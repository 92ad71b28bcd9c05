/*
 * Computes the table-driven CRC one byte at a time from a table built at compile time; passing the
 * previous result back in as crc continues the checksum over consecutive blocks.
 */
#include "metadata/crc16.h"

namespace {
struct Crc16Table {
    uint16_t v[256];
    constexpr Crc16Table() : v() {
        for (int i = 0; i < 256; i++) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; k++) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
            v[i] = c;
        }
    }
};
constexpr Crc16Table kTable;
}  // namespace

uint16_t tag_crc16(uint16_t crc, const unsigned char* data, size_t len) {
    for (size_t i = 0; i < len; i++) crc = static_cast<uint16_t>((crc >> 8) ^ kTable.v[(crc ^ data[i]) & 0xFF]);
    return crc;
}
