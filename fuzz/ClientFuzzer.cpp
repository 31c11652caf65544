// Units built from arbitrary bytes pushed into a started live client whose
// decoders are the scriptable test decoder plug-in: class A decodes every
// video codec through the timed interface, holds pictures back for the
// drain at a stream's end, and the first byte of a unit's picture data can
// make it throw, give a short picture or fail (DecoderScript::StepForByte);
// class B decodes every audio codec. See ClientFuzzHarness.h.
#include <climits>

#include "ClientFuzzHarness.h"
#include "FuzzPaths.h"
#include "tests/Support/TestDecoderScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Orva;
  static const std::wstring dir = [] {
    Test::TestDecoderScript::Reset();
    Test::TestDecoderScript::VideoDecoder(Test::kTestClassA);
    Test::TestDecoderScript::Edit(Test::kTestClassA, [](Test::DecoderScript& s) {
      s.role = Test::DecoderRole::kTimedVideoDecoder;
      s.stepFromData = true;
      s.drainPictures = INT_MAX;
    });
    Test::TestDecoderScript::AudioDecoder(Test::kTestClassB);
    Test::TestDecoderScript::Edit(
        Test::kTestClassB, [](Test::DecoderScript& s) { s.step = Test::DecodeStep::Write(256); });
    return Fuzz::PluginDirKeptLoaded("plugins/test");
  }();
  Fuzz::RunClientInput(data, size, dir, Fuzz::Decoders::kAnyCodec);
  Fuzz::Check(Test::TestDecoderScript::LiveInstances() == 0,
              "every decoder instance is deleted with its client");
  return 0;
}
