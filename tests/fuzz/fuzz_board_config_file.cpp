// The board configuration data file reader and packer over arbitrary text,
// then the block checksums and fix-ups over what it packed: nothing is read
// or written outside the block, the statuses are the documented ones, and a
// refused fix-up leaves the block as it was.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "formats/board_config_file.h"
#include "fuzz_checks.h"

namespace {

// Lists the statuses the packer may return; any other value aborts the run through Check.
bool IsPackStatus(int status) {
  return status == boardcfg::kBcOk || status == boardcfg::kBcBlockTooSmall || status == boardcfg::kBcWrongIds ||
         status == boardcfg::kBcEmptyFile || status == boardcfg::kBcInvalidData ||
         status == boardcfg::kBcWrongSignature;
}

// Takes the block by value, so each fix-up starts from the same packed bytes and neither the
// caller's block nor the next fix-up sees its writes.
template <typename Fixup>
void CheckFixup(std::vector<uint8_t> block, Fixup fixup) {
  const std::vector<uint8_t> before = block;
  const int status = fixup(std::span<uint8_t>(block));
  // A fix-up may answer 0, one of its two named refusals, or -1; a nonzero answer must leave the
  // copy byte for byte as it came in.
  fuzz::Check(status == 0 || status == boardcfg::kFixupInvalidBlock || status == boardcfg::kFixupNoIds ||
              status == -1);
  if (status != 0) fuzz::Check(block == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the block size and the rules; the rest is the file.
  const std::size_t blockSize = static_cast<std::size_t>(data[0] & 0x3F) * 0x80 + 0x10;
  // The file text skips the first byte, which only picks the size and rules.
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  boardcfg::DataFileRules rules;
  // Bit 0x40 clear turns the identity fields on; bit 0x80 set picks the Nessa text limit instead
  // of the usual one.
  rules.identityFields = (data[0] & 0x40) == 0;
  rules.maxTextLength = (data[0] & 0x80) != 0 ? boardcfg::kMaxNessaTextField : boardcfg::kMaxTextField;
  rules.signatures = {boardcfg::kPepSignature, boardcfg::kFbcSignature};
  rules.ssvid = 0x1D6A;
  rules.ssdid = 0x0240;

  // The block holds (low six bits of the first byte) × 0x80 + 0x10 bytes, e.g. 0x03 gives 0x190;
  // the 0xA5 fill exposes any write past the packed end.
  std::vector<uint8_t> block(blockSize, 0xA5);
  const boardcfg::PackResult result = boardcfg::PackDataFile(text, block, rules);
  fuzz::Check(IsPackStatus(result.status));
  fuzz::Check(block.size() == blockSize);
  // Only a block packed with kBcOk has an end, offsets and fields worth checking.
  if (result.status != boardcfg::kBcOk) return 0;
  fuzz::Check(result.end <= block.size());
  // Every byte from the end to the block's last byte must still be 0xA5.
  fuzz::Check(std::all_of(block.begin() + static_cast<std::ptrdiff_t>(result.end), block.end(),
                          [](uint8_t b) { return b == 0xA5; }));
  // Each checksum word occupies 4 bytes before the end.
  for (const std::size_t offset : result.checksumOffsets) fuzz::Check(offset + 4 <= result.end);
  for (const auto& field : result.fields) {
    fuzz::Check(field.isText ? field.width <= rules.maxTextLength && field.text.size() <= field.width
                             : field.width <= 32);
  }

  if (!result.checksumOffsets.empty()) {
    std::vector<uint8_t> sealed = block;
    // After storing the checksum at the first offset, the words up to the end rounded up to 4 must
    // sum to zero, e.g. end 0x1D checks 0x20 bytes.
    if (boardcfg::StoreWrittenBytesChecksum(sealed, result.end, result.checksumOffsets.front())) {
      fuzz::Check(boardcfg::WordsSumToZero(sealed, (result.end + 3) / 4 * 4));
    }
  }
  (void)boardcfg::PepBlockVersion(block);
  (void)boardcfg::SerdesBlockVersion(block);
  // The version and id readers run for each ISP type only to stay inside the block; their answers
  // are ignored.
  for (int ispType : {12, 15, 21, 25, 27}) {
    (void)boardcfg::FwPreloadBlockVersion(block, ispType);
    (void)boardcfg::FwPreloadBlockIds(block, ispType);
  }
  // The fix-ups are asked for ssdid 0x0260, which differs from the 0x0240 the rules packed.
  CheckFixup(block, [](std::span<uint8_t> b) { return boardcfg::UpdatePEPBrdCfgBuffer(b, 0x1D6A, 0x0260); });
  CheckFixup(block, [](std::span<uint8_t> b) { return boardcfg::UpdateFWAPreloadBuffer(b, 0x1D6A, 0x0260); });
  CheckFixup(block, [](std::span<uint8_t> b) { return boardcfg::UpdateFBCBuffer(b, 0x1D6A, 0x0260); });
  // The original block is the source, the copy is the one written.
  CheckFixup(block, [&block](std::span<uint8_t> b) {
    return boardcfg::CorePreserveFCBrdCfgData(27, 0x1D6A, 0x0260, block, b);
  });
  std::vector<uint8_t> fbc = block;
  const int recomputed = boardcfg::RecomputeFbcChecksums(fbc);
  fuzz::Check(recomputed == boardcfg::kBcOk || recomputed == boardcfg::kBcWrongSignature ||
              recomputed == boardcfg::kBcInvalidData);
  std::vector<uint8_t> nessa = block;
  // Whenever the feature area checksum is stored, validation must answer 0.
  if (boardcfg::ComputeFeatureConfigAreaChecksum(nessa)) fuzz::Check(boardcfg::ValidateNessaBrdConfigChecksum(nessa) == 0);
  return 0;
}
