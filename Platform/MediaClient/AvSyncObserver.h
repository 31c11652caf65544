#pragma once

#include "Platform/MediaClient/Export.h"

namespace Orva {

class AvSyncMgr;

// Told by an AvSyncMgr that it queued a synchronised group.
class ORVA_CLIENT_API AvSyncObserver {
 public:
  AvSyncObserver();
  AvSyncObserver(const AvSyncObserver& other);
  AvSyncObserver& operator=(const AvSyncObserver& other);

  virtual void OnSyncObjectReady(AvSyncMgr* manager) = 0;

 protected:
  ~AvSyncObserver() = default;
};

}  // namespace Orva
