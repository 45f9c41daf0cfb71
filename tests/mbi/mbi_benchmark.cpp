// Validating a 16 MiB multi-boot image against one adapter and building its
// update buffer (components of the adapter's card type copied to their
// offsets, the time-stamped ILT at the start), beside one plain pass that
// copies the same buffer and sums its 32-bit words. Not a test; run it by
// hand and compare the two times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/checksum.h"
#include "formats/ilt.h"
#include "formats/mbi_check.h"
#include "testkit/mbi.h"

namespace {

constexpr std::size_t kImageSize = 16u << 20;
constexpr uint16_t kChipRevision = 0x10;
const testkit::MbiAdapterIds kBoard{0xD016, 0x1D6A, 0x0250};

// A Nessa image whose components fill 16 MiB: every byte but the padding is
// summed or walked by some check.
const std::vector<uint8_t>& Image() {
  static const std::vector<uint8_t> image = [] {
    testkit::MbiSpec spec = testkit::NessaMbi(kBoard, kChipRevision);
    auto& components = spec.components;
    components[testkit::ComponentIndex(spec, 0x97)].bytes = testkit::CnaFirmware({.version = {5, 2, 30}}, 12u << 20);
    components[testkit::ComponentIndex(spec, 0x72)].bytes = testkit::Bootloader({.version = {5, 2, 2}}, 2u << 20);
    components[testkit::ComponentIndex(spec, 0x73)].bytes = testkit::Pegtune({.version = {5, 2, 3}}, 1u << 20);
    spec.minimumSize = kImageSize;
    std::vector<uint8_t> file = testkit::BuildMbi(spec);
    file.resize(kImageSize, 0xFF);
    return file;
  }();
  return image;
}

void ValidateAndBuildUpdateBuffer(benchmark::State& state) {
  const std::vector<uint8_t>& image = Image();
  const mbi::MbiAdapter adapter{kBoard.deviceId, kBoard.ssvid, kBoard.ssdid, kChipRevision};
  for (auto _ : state) {
    const std::optional<mbi::MbiVerdict> verdict = mbi::ValidateMbiForAdapter(image, adapter);
    if (!verdict || verdict->status != 0) state.SkipWithError("the image does not validate");
    std::vector<uint8_t> update(image.size(), 0);
    for (const mbi::IltRegionEntry& entry : mbi::ReadIltRegionEntries(image)) {
      if (mbi::CardTypeComapre(entry.swapModeCardType, static_cast<uint16_t>(verdict->cardType)) != 1) continue;
      if (const auto bytes = mbi::ComponentBytes(image, entry)) {
        std::memcpy(update.data() + entry.offset, bytes->data(), bytes->size());
      }
    }
    benchmark::DoNotOptimize(mbi::UdpateTimeStamp(update, image));
    benchmark::DoNotOptimize(update.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}

void CopyAndSum32(benchmark::State& state) {
  const std::vector<uint8_t>& image = Image();
  for (auto _ : state) {
    std::vector<uint8_t> copy(image.size(), 0);
    std::memcpy(copy.data(), image.data(), image.size());
    benchmark::DoNotOptimize(mbi::HLPR_Sum32(copy, copy.size() / 4));
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}

BENCHMARK(CopyAndSum32)->Unit(benchmark::kMillisecond);
BENCHMARK(ValidateAndBuildUpdateBuffer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
