#pragma once

#include <string>

namespace Orva {
namespace Host {

// The folder that holds the running program, or "." when the system does not
// say. Thread-safe.
std::string ProgramDir();

}  // namespace Host
}  // namespace Orva
