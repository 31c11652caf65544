#pragma once

namespace Orva {

// Result codes of the library: 0 is success.
constexpr int kResultOk = 0;
constexpr int kResultNotTaken = 1;            // unit not taken / nothing produced
constexpr int kResultOutOfMemory = 102;
constexpr int kResultInvalidArgument = 104;
constexpr int kResultNotAvailable = 105;      // nothing to take; sync refused
constexpr int kResultNotOpened = 122;
constexpr int kResultNotStarted = 124;
constexpr int kResultNotSupported = 127;      // format not producible; audio backward
constexpr int kResultWaitKeyFrame = 1702;     // intake gating; no sync group yet
constexpr int kResultDecoderNotReady = 1704;
constexpr int kResultDecodeFailed = 1705;     // decoder can go on without a key frame
constexpr int kResultWatermarkDamaged = 1709;
constexpr int kResultBufferFull = 1713;
constexpr int kResultBufferWaitKeyFrame = 1714;
constexpr int kResultDuplicate = 1715;
constexpr int kResultNotDecodableYet = 1716;  // backward play
constexpr int kResultNoOutputFormat = 1801;

}  // namespace Orva
