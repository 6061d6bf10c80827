#pragma once
// The limits of the body's item grammar, shared by the decoder and the packer
// (docs/payload-format.md describes the bytes):
//
//   single literal                                                    1 byte
//   literal run  b0 = 0nnnnn11                   9..40 bytes          1 + length bytes
//   near copy    b0 = 0dddddll (ll != 11)        distance 1..32,    length 2..4      1 byte
//   middle copy  b0 = 10dddddd, b1 = ddddllll    distance 1..1024,  length 3..18     2 bytes
//   far copy     b0 = 11dddddd, b1, b2           distance 1..16384, length b2 + 3
//                (3..255), except b2 = FD, FE, FF: 256, 1024, 4096                   3 bytes
//
// plus one flag byte in front of every group of eight items.

#include <array>
#include <cstdint>

namespace payload::format {

inline constexpr int kItemsPerFlagByte = 8;

inline constexpr int kRunMinLength = 9;
inline constexpr int kRunMaxLength = 40;

inline constexpr int kNearMaxDistance = 32;
inline constexpr int kNearMinLength = 2;
inline constexpr int kNearMaxLength = 4;

inline constexpr int kMiddleMaxDistance = 1024;
inline constexpr int kMiddleMinLength = 3;
inline constexpr int kMiddleMaxLength = 18;

inline constexpr int kFarMaxDistance = 16384;  // the farthest any copy reaches back
inline constexpr int kFarMinLength = 3;
inline constexpr int kFarMaxPlainLength = 255;  // b2 = FC; FD, FE and FF are escapes
inline constexpr std::uint8_t kFarFirstEscape = 0xFD;
inline constexpr std::array<int, 3> kFarEscapeLengths = {256, 1024, 4096};  // b2 = FD, FE, FF

inline constexpr int kLongestCopy = 4096;  // the most bytes one item appends

static_assert(kFarFirstEscape - 1 + kFarMinLength == kFarMaxPlainLength);
static_assert(kFarEscapeLengths.back() == kLongestCopy);
static_assert(kNearMaxDistance == 1 << 5 && kMiddleMaxDistance == 1 << 10 &&
              kFarMaxDistance == 1 << 14);  // 5, 10 and 14 distance bits

}  // namespace payload::format
