// The state shared by the tests and the test decoder module: one script and
// one set of counters per class, a call log and the decode hold.

#include "Support/TestDecoderScript.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Plugin.h"
#include "TestDecoderHooks.h"

namespace Orva {
namespace Test {

namespace {

constexpr size_t kRecordedInput = 4096;
constexpr size_t kLoggedCalls = 1000;
constexpr char kClassLetters[kTestClassCount] = {'N', 'A', 'B', 'C', 'O'};

DecoderScript DefaultScript(int testClass) {
  DecoderScript script;
  if (testClass == kTestClassNotCodec || testClass == kTestClassOtherCategory)
    script.role = DecoderRole::kPluginOnly;
  return script;
}

struct ClassState {
  DecoderScript script;
  DecoderCounts counts;
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;      // a decode became held, or the hold ended
  ClassState classes[kTestClassCount];  // guarded by mutex
  std::deque<std::string> calls;        // guarded by mutex
  bool holding = false;                 // guarded by mutex
  int held = 0;                         // decodes blocked now; guarded by mutex

  State() { ResetLocked(); }

  void ResetLocked() {
    for (int i = 0; i < kTestClassCount; ++i) classes[i] = ClassState{DefaultScript(i), {}};
    calls.clear();
    holding = false;
    changed.notify_all();
  }

  // Out-of-range classes map to the last one rather than outside the array.
  ClassState& Class(int testClass) {
    return classes[std::min(std::max(testClass, 0), int(kTestClassCount) - 1)];
  }

  void Log(int testClass, const char* call) {
    std::string entry(1, kClassLetters[std::min(std::max(testClass, 0), int(kTestClassCount) - 1)]);
    entry += ':';
    entry += call;
    calls.push_back(entry);
    if (calls.size() > kLoggedCalls) calls.pop_front();
  }

  // Called with the lock held; returns with it held.
  void WaitWhileHolding(std::unique_lock<std::mutex>& lock) {
    if (!holding) return;
    ++held;
    changed.notify_all();
    changed.wait(lock, [this] { return !holding; });
    --held;
  }

  DecodeStep NextStep(ClassState& c) {
    if (c.script.steps.empty()) return c.script.step;
    DecodeStep step = c.script.steps.front();
    c.script.steps.pop_front();
    return step;
  }
};

State& Shared() {
  static State* state = new State;  // never destroyed: instances may outlive statics
  return *state;
}

// Throws for a call the script makes throw; called after the lock is given
// up.
void ThrowIf(bool throws, const char* call) {
  if (throws) throw std::runtime_error(std::string("scripted throw in ") + call);
}

bool Throws(const ClassState& c, uint32_t call) { return (c.script.throwing & call) != 0; }

// Writes a step's output and reports its length.
void WriteOutput(const DecodeStep& step, uint8_t* out, uint32_t capacity, uint32_t* outLength) {
  const uint32_t written = std::min(step.writeBytes, capacity);
  if (written != 0 && out != nullptr) std::memset(out, step.fill, written);
  const int64_t reported = int64_t(written) + step.reportExtra;
  if (outLength != nullptr)
    *outLength =
        static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(reported, 0), UINT32_MAX));
}

void RecordDecode(ClassState& c, const uint8_t* data, uint32_t length, uint32_t capacity,
                  const uint32_t* outLength) {
  ++c.counts.decodes;
  DecodeCall& call = c.counts.lastDecode;
  call = DecodeCall();
  if (data != nullptr) call.input.assign(data, data + std::min<size_t>(length, kRecordedInput));
  call.length = length;
  call.capacity = capacity;
  call.lengthOnEntry = outLength ? *outLength : 0;
}

// A decoder of `role` for `codecId` (every codec when null).
DecoderScript DecoderFor(DecoderRole role, const Guid& codecId) {
  DecoderScript script;
  script.role = role;
  script.anyCodec = codecId.IsNull();
  if (!script.anyCodec) script.codecIds.insert(codecId);
  return script;
}

}  // namespace

void TestDecoderScript::Reset() {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.ResetLocked();
}

void TestDecoderScript::Script(int testClass, const DecoderScript& script) {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.Class(testClass).script = script;
}

void TestDecoderScript::Edit(int testClass, const std::function<void(DecoderScript&)>& edit) {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  edit(s.Class(testClass).script);
}

DecoderScript TestDecoderScript::Get(int testClass) {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.Class(testClass).script;
}

void TestDecoderScript::VideoDecoder(int testClass, const Guid& codecId) {
  Script(testClass, DecoderFor(DecoderRole::kVideoDecoder, codecId));
}

void TestDecoderScript::AudioDecoder(int testClass, const Guid& codecId) {
  Script(testClass, DecoderFor(DecoderRole::kAudioDecoder, codecId));
}

DecoderCounts TestDecoderScript::Counts(int testClass) {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.Class(testClass).counts;
}

int TestDecoderScript::LiveInstances() {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  int live = 0;
  for (const ClassState& c : s.classes) live += c.counts.Live();
  return live;
}

std::vector<std::string> TestDecoderScript::CallLog() {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return std::vector<std::string>(s.calls.begin(), s.calls.end());
}

void TestDecoderScript::HoldDecodes() {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.holding = true;
}

bool TestDecoderScript::WaitForHeldDecode(std::chrono::milliseconds timeout) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.changed.wait_for(lock, timeout, [&s] { return s.held > 0; });
}

void TestDecoderScript::ReleaseDecodes() {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.holding = false;
  s.changed.notify_all();
}

namespace Hooks {

DecoderRole Role(int testClass) {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.Class(testClass).script.role;
}

void Created(int testClass) {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.Class(testClass).counts.created;
  s.Log(testClass, "create");
}

void Deleted(int testClass) {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.Class(testClass).counts.deleted;
  s.Log(testClass, "delete");
}

void CloseCodec(int testClass) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  ++s.Class(testClass).counts.closed;
  s.Log(testClass, "CloseCodec");
  const bool throws = Throws(s.Class(testClass), kThrowCloseCodec);
  lock.unlock();
  ThrowIf(throws, "CloseCodec");
}

int IsCodecOpen(int testClass) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.Log(testClass, "IsCodecOpen");
  const int open = s.Class(testClass).script.isCodecOpen;
  const bool throws = Throws(s.Class(testClass), kThrowIsCodecOpen);
  lock.unlock();
  ThrowIf(throws, "IsCodecOpen");
  return open;
}

void PrepareCodec(int testClass, const Guid& codecId, uint32_t kind) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  DecoderCounts& counts = s.Class(testClass).counts;
  ++counts.prepared;
  counts.lastCodecId = codecId;
  counts.lastKind = kind;
  s.Log(testClass, "PrepareCodec");
  const bool throws = Throws(s.Class(testClass), kThrowPrepareCodec);
  lock.unlock();
  ThrowIf(throws, "PrepareCodec");
}

int SetCodecProperty(int testClass, uint32_t key, int64_t value) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  ClassState& c = s.Class(testClass);
  ++c.counts.propertiesSet;
  s.Log(testClass, "SetCodecProperty");
  if (Throws(c, kThrowSetCodecProperty)) {
    lock.unlock();
    ThrowIf(true, "SetCodecProperty");
  }
  if (!c.script.knowsThreads) return 0;
  if (key == kCodecPropertyThreads) {
    c.counts.threads = value;
    return 1;
  }
  if (key == kCodecPropertyThreadType) {
    c.counts.threadType = value;
    return 1;
  }
  return 0;
}

int GetDecoderDelay(int testClass) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  ClassState& c = s.Class(testClass);
  const int delay = c.script.decoderDelay;
  const bool throws = Throws(c, kThrowGetDecoderDelay);
  lock.unlock();
  ThrowIf(throws, "GetDecoderDelay");
  return delay;
}

int OpenCodec(int testClass, const Guid& codecId, uint32_t kind, int64_t threads) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  ClassState& c = s.Class(testClass);
  ++c.counts.openAsked;
  c.counts.threadsAtOpen = threads;
  c.counts.lastCodecId = codecId;
  c.counts.lastKind = kind;
  s.Log(testClass, "OpenCodec");
  const bool throws = Throws(c, kThrowOpenCodec);
  const bool accepts = !throws && (c.script.anyCodec || c.script.codecIds.count(codecId) != 0);
  if (accepts) ++c.counts.opened;
  lock.unlock();
  ThrowIf(throws, "OpenCodec");
  return accepts ? 1 : 0;
}

int IsOutputFormat(int testClass, uint32_t format) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  ClassState& c = s.Class(testClass);
  ++c.counts.formatAsked;
  s.Log(testClass, "IsOutputFormat");
  const int answer = c.script.anyFormat || c.script.formats.count(format) != 0 ? 1 : 0;
  const bool throws = Throws(c, kThrowIsOutputFormat);
  lock.unlock();
  ThrowIf(throws, "IsOutputFormat");
  return answer;
}

int IsDecoderReady(int testClass) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  ClassState& c = s.Class(testClass);
  ++c.counts.readyAsked;
  s.Log(testClass, "IsDecoderReady");
  const int ready = c.script.decoderReady;
  const bool throws = Throws(c, kThrowIsDecoderReady);
  lock.unlock();
  ThrowIf(throws, "IsDecoderReady");
  return ready;
}

int GetOutputDesc(int testClass, int reserved, AudioRawDesc* desc) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  ClassState& c = s.Class(testClass);
  ++c.counts.outputDescAsked;
  c.counts.lastOutputDescArg = reserved;
  s.Log(testClass, "GetOutputDesc");
  const bool throws = Throws(c, kThrowGetOutputDesc);
  const DecoderScript& script = c.script;
  const bool fills = script.hasOutputDesc && desc != nullptr && !throws;
  if (fills) {
    desc->channels = script.outputDesc.channels;
    desc->sampleRate = script.outputDesc.sampleRate;
    desc->bitsPerSample = script.outputDesc.bitsPerSample;
  }
  lock.unlock();
  ThrowIf(throws, "GetOutputDesc");
  return fills ? 1 : 0;
}

int DecodeVideo(int testClass, const uint8_t* data, uint32_t length, const int32_t* size,
                uint16_t frameType, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                uint32_t format) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  ClassState& c = s.Class(testClass);
  RecordDecode(c, data, length, capacity, outLength);
  DecodeCall& call = c.counts.lastDecode;
  if (size != nullptr) {
    call.width = size[0];
    call.height = size[1];
  }
  call.frameType = frameType;
  call.format = format;
  s.Log(testClass, "Decode");
  s.WaitWhileHolding(lock);
  DecodeStep step = s.NextStep(c);
  if (c.script.stepFromData && data != nullptr && length != 0)
    step = DecoderScript::StepForByte(data[0]);
  lock.unlock();
  ThrowIf(step.throws, "Decode");
  WriteOutput(step, out, capacity, outLength);
  return step.result;
}

int DrainVideo(int testClass, uint8_t* out, uint32_t capacity, uint32_t* outLength) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  ClassState& c = s.Class(testClass);
  ++c.counts.drains;
  s.Log(testClass, "DrainDecoder");
  DecodeStep step;
  if (!c.script.drainSteps.empty()) {
    step = c.script.drainSteps.front();
    c.script.drainSteps.pop_front();
  } else if (c.script.drainPictures > 0) {
    --c.script.drainPictures;
  } else {
    return kResultNotAvailable;
  }
  lock.unlock();
  ThrowIf(step.throws, "DrainDecoder");
  WriteOutput(step, out, capacity, outLength);
  return step.result;
}

int DecodeAudio(int testClass, const uint8_t* data, uint32_t length, uint8_t* out,
                uint32_t capacity, uint32_t* outLength, AudioRawDesc* desc) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  ClassState& c = s.Class(testClass);
  RecordDecode(c, data, length, capacity, outLength);
  s.Log(testClass, "Decode");
  s.WaitWhileHolding(lock);
  const DecodeStep step = s.NextStep(c);
  lock.unlock();
  ThrowIf(step.throws, "Decode");
  WriteOutput(step, out, capacity, outLength);
  if (step.setDesc && desc != nullptr) {
    desc->channels = step.desc.channels;
    desc->sampleRate = step.desc.sampleRate;
    desc->bitsPerSample = step.desc.bitsPerSample;
  }
  return step.result;
}

}  // namespace Hooks

}  // namespace Test
}  // namespace Orva
