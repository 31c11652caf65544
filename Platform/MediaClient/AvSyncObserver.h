/// @file
/// @brief AvSyncObserver: a notice of the synchronisation manager. The live
/// client never attaches one; hosts need not implement it.
#pragma once

#include "Platform/MediaClient/Export.h"

namespace Orva {

class AvSyncMgr;

/// @brief Told by a synchronisation manager that it queued a synchronised
/// group. Exported for the interface's completeness; the live client never
/// calls one.
class ORVA_CLIENT_API AvSyncObserver {
 public:
  /// @name Construction and copying
  /// @{

  /// Makes the observer's base, which has no state of its own.
  AvSyncObserver();
  /// Copies the observer's base: nothing to copy.
  AvSyncObserver(const AvSyncObserver& other);
  /// Assigns the observer's base: nothing to assign.
  AvSyncObserver& operator=(const AvSyncObserver& other);
  /// @}

  /// Hears that a synchronised group is ready in @p manager. Slot 0.
  virtual void OnSyncObjectReady(AvSyncMgr* manager) = 0;

 protected:
  ~AvSyncObserver() = default;
};

}  // namespace Orva
