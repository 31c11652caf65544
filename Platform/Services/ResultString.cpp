#include "Platform/Services/ResultString.h"

namespace Orva {

const wchar_t* ResultString(int code) {
  switch (code) {
    case 0: return L"Success";
    case 1: return L"Not taken";
    case 102: return L"Out of memory";
    case 104: return L"Invalid argument";
    case 105: return L"Not available";
    case 122: return L"Not opened";
    case 124: return L"Not started";
    case 127: return L"Not supported";
    case 1702: return L"Waiting for a key frame";
    case 1704: return L"Decoder not ready";
    case 1705: return L"Decode failed";
    case 1709: return L"Watermark damaged";
    case 1713: return L"Buffer full";
    case 1714: return L"Buffer waits for a key frame";
    case 1715: return L"Time out of order or duplicate";
    case 1716: return L"No decodable unit yet";
    case 1717: return L"Timed out";
    case 1718: return L"Picture held by the decoder";
    case 1719: return L"No parameter sets in the unit";
    case 1801: return L"No output format accepted";
    default: return L"Unknown result";
  }
}

}  // namespace Orva
