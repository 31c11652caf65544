#pragma once

#include <cstddef>
#include <cstdint>

namespace Orva {
namespace Host {

// ADTS framing of AAC: live cameras send every AAC frame behind a 7-byte
// ADTS header, so that the decoder needs no out-of-band configuration.
constexpr size_t kAdtsHeaderSize = 7;

// Index of `sampleRate` in the MPEG-4 sampling frequency table; -1 if absent.
inline int AdtsRateIndex(int sampleRate) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == sampleRate) return i;
  return -1;
}

// Writes the header of one frame of `payloadSize` bytes. `objectType` is the
// MPEG-4 audio object type (2 = AAC-LC); `rateIndex` the table index.
inline void WriteAdtsHeaderIndexed(uint8_t* h, int objectType, int rateIndex, int channels,
                                   int payloadSize) {
  const int length = int(kAdtsHeaderSize) + payloadSize;
  const int profile = (objectType - 1) & 3;
  h[0] = 0xFF;
  h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  h[2] = uint8_t(profile << 6 | (rateIndex & 15) << 2 | (channels >> 2 & 1));
  h[3] = uint8_t((channels & 3) << 6 | (length >> 11 & 3));
  h[4] = uint8_t(length >> 3 & 0xFF);
  h[5] = uint8_t((length & 7) << 5 | 0x1F);
  h[6] = 0xFC;
}

inline void WriteAdtsHeader(uint8_t* h, int objectType, int sampleRate, int channels,
                            int payloadSize) {
  WriteAdtsHeaderIndexed(h, objectType, AdtsRateIndex(sampleRate), channels, payloadSize);
}

// True when `data` starts with an ADTS sync word.
inline bool HasAdtsHeader(const uint8_t* data, size_t size) {
  return size >= kAdtsHeaderSize && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

}  // namespace Host
}  // namespace Orva
