// CRC-16/ARC (polynomial 0x8005 reflected, initial 0) over the Info frame and the music data.
#pragma once
#include <cstddef>
#include <cstdint>

uint16_t tag_crc16(uint16_t crc, const unsigned char* data, size_t len);
