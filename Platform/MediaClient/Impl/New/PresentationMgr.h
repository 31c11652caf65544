#pragma once

#include <cstdint>
#include <deque>

#include "Platform/MediaClient/Stream.h"

namespace Orva {

// One stream's next unit as the schedule sees it.
struct PresentationEntry {
  StreamId id;
  char mediaType;
  int64_t time;
};

// Decides which stream presents next: a binary heap of entries ordered by
// unit time (earliest first forward, latest first backward), or a random
// order. A lazy pop parks the top entry at the back so that a look followed
// by a take costs one heap pop.
// Not thread-safe: used under its owner's lock (the engine's bufferLock).
class PresentationMgr {
 public:
  PresentationMgr();
  virtual ~PresentationMgr();
  PresentationMgr(const PresentationMgr&) = delete;
  PresentationMgr& operator=(const PresentationMgr&) = delete;

  virtual void SetMode(char direction, int randomOrder);
  virtual int PushEntry(const StreamId& id, const char& mediaType, const int64_t& time);
  virtual int GetTopEntry(StreamId& id, char& mediaType, int64_t& time);
  virtual int FindEntry(const StreamId& id, char& mediaType, int64_t& time);
  virtual int HasEntry(const StreamId& id, const char& mediaType);
  virtual int PopEntry(StreamId& id, char& mediaType, int64_t& time);
  virtual int RemoveEntry(const StreamId& id, char& mediaType, int64_t& time);
  virtual void ClearEntries();
  virtual void RemoveStreamEntries(const StreamId& id);

  size_t GetEntryCount() const { return entries.size(); }

 protected:
  virtual void BuildOrder();
  virtual void OrderLastEntry();
  virtual void MoveTopToBack();

 private:
  char direction = kDirectionForward;
  int randomOrder = 0;
  std::deque<PresentationEntry*> entries;
  int topParked = 0;
};

}  // namespace Orva
