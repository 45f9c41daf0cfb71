// Writes the fuzzers' seed corpora into DIR/plain, DIR/enciphered,
// DIR/preferences, DIR/flashctrl, DIR/vpd, DIR/romchain, DIR/legacy, DIR/mbi, DIR/mbicomponent,
// DIR/imagestatus, DIR/boardcfg and DIR/twoset: small site files, VPD images, boot-code chains, multi-boot images,
// status records and board configuration data files covering the readers' rules.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "inventory/subsystem_list.h"
#include "testkit/board_config.h"
#include "testkit/mbi.h"
#include "testkit/pci_rom.h"
#include "testkit/image_status.h"
#include "testkit/sim_host.h"

namespace {

// Adapter list texts, each written as a plain seed and, in the enciphered corpus, both as it is
// and enciphered. The texts cover a bare row, a header row with a lowercase vendor ID, rows with
// too many or bad flag fields, empty fields with CRLF, a comment and a blank line, a last row
// without a newline, a 300-character description, and 2050 '#' characters ahead of a row.
const std::vector<std::string> kAdapterLists = {
    "0x0170,0x1D6A,ISPD00F,Some Board,TRUE,FALSE\n",
    "SSDID,SSVID,ISP,DESC\n0x0170,0x1D6A,ISPD00F,Some "
    "Board,TRUE\n0x0171,0x1d6a,ISPD00F,Lower,TRUE\n",
    "0x0001,0x1D6A,ISP,Board,FALSE,FALSE,FALSE\n0x0002,0x1D6A,ISP,Board,true,X\n",
    ",0x0170,,0x1D6A,,,ISPD00F,Some Board,,TRUE,,\r\n# comment\n\n",
    "0x0170,0x1D6A,,,,ISP,Board\n0x0171,0x1D6A,ISP,Board,TRUE,FALSE",
    "0x0170,0x1D6A,ISP," + std::string(300, 'd') + ",TRUE,FALSE\n",
    std::string(2050, '#') + "0x0170,0x1D6A,ISP,Board,TRUE,FALSE\n",
};

// Preference files: a key on the first line, then key=value lines. They cover a duplicated key, a
// comment, an empty value, values holding '=', a line starting with '=', CRLF, and a 600-character
// key.
const std::vector<std::string> kPreferenceFiles = {
    "node.agent.quiet.mode.enable\nnode.agent.quiet.mode.enable=1\n",
    "key\n# preferences\nother=2\nkey=value\n",
    "key\nkey=\nkey==x=y\r\n=key=z\n",
    "node.agent.quiet.mode.enable\n" + std::string(600, 'a') + "=node.agent.quiet.mode.enable=0\n",
};

// Flash control files: a ';' comment header, an indented '#' comment, an uppercase 0X prefix, an
// empty field, a tab instead of a comma, a padded image name, an extra field and CRLF. Then
// versions too large for their fields, a second row cut short with no newline, and a 300-character
// description.
const std::vector<std::string> kFlashControlFiles = {
    "; ssdid, ssvid, description, BIOS, EFI, FCode, firmware, image, MBI\n"
    "0x0170,0x1D6A,KD2600,3.40,7.12,4.12,9.10.02,kd2600.bin,3.20.5\n",
    "  # comment\n\n0X000A,0x1d6a,Board,,2.10\t6.01,4.12,8.07.00,  image name.bin  ,3.20.10,extra\r\n",
    "0x0001,0x1D6A,KB,300.2,256.257,x.5,999.511.258,kb.bin,99999999999\n0x0001,0x1D6A,second",
    "0x0170,0x1D6A," + std::string(300, 'd') + ",3.40,7.12,4.12,9.10.02,kd.bin,3.20.5\n",
};

// Three inputs of four 32-byte status regions each, so 128 bytes, and one 64-byte memo block
// region.
std::vector<std::vector<uint8_t>> ImageStatusInputs() {
  using testkit::StatusRecordSpec;
  // Concatenates the four regions in argument order a, b, c, d, each built to 32 bytes.
  auto four = [](const StatusRecordSpec& a, const StatusRecordSpec& b, const StatusRecordSpec& c,
                 const StatusRecordSpec& d) {
    std::vector<uint8_t> bytes;
    for (const StatusRecordSpec* spec : {&a, &b, &c, &d}) {
      const std::vector<uint8_t> region = testkit::StatusRegion(*spec, 32);
      bytes.insert(bytes.end(), region.begin(), region.end());
    }
    return bytes;
  };
  // Aux records: one in force with bitmap 5 and generation 2, and one not in force with generation
  // 1.
  const StatusRecordSpec auxOn{.mask = 1, .generation = 2, .signature = testkit::kAuxStatusSignature, .bitmap = 5};
  const StatusRecordSpec auxOff{.mask = 0, .generation = 1, .signature = testkit::kAuxStatusSignature};
  // The cases are: the primary in force over an older secondary; both records in force, with
  // generations 7 and 9; and two Tolan-signed records, neither in force, one at generation 65534
  // near the top of the 16-bit range.
  return {
      four({.mask = 1, .generation = 4}, {.mask = 0, .generation = 2}, auxOn, auxOff),
      four({.mask = 1, .generation = 7}, {.mask = 1, .generation = 9}, auxOff, auxOff),
      four({.mask = 0, .generation = 65534, .signature = testkit::kTolanStatusSignature},
           {.mask = 0, .generation = 3, .signature = testkit::kTolanStatusSignature}, auxOn, auxOn),
      testkit::MemoBlockRegion({.mbiVersion = {3, 20, 5}, .ffvVersion = {1, 2, 3, 4}}, 64),
  };
}

// VPD images: a well-formed one whose SN has leading and trailing spaces, one whose RM value holds
// six embedded NUL bytes, one cut short, and one written by hand.
std::vector<std::vector<uint8_t>> VpdImages() {
  using testkit::BuildVpd;
  // The 40-character SN cannot fit once the image is resized to 30 bytes, so the field runs past
  // the end of the buffer.
  std::vector<uint8_t> cut = BuildVpd("Adapter x", {{"SN", std::string(40, 'S')}});
  cut.resize(30);
  return {
      BuildVpd("Corvane Adapter", {{"PN", "PX1"}, {"SN", " A12345 "}, {"V9", "032005"}, {"VV", "FFV03.20.05"}}),
      BuildVpd("Adapter", {{"RM", std::string("032005\0\0\0\0\0\0", 12)}, {"VA", "FFV01.02.03"}}, 64),
      cut,
      {0x82, 0xFF, 0xFF, 0x78, 'S', 'N', 1, 'A'},
  };
}

// Boot-code chains of every image kind, some for personalisation, some broken.
std::vector<std::vector<uint8_t>> RomChains() {
  using namespace testkit;
  // An EFI image with its code type overridden to 0x70, placed first in a chain.
  RomImageSpec vpd = Efi(1, 1);
  vpd.codeType = 0x70;
  // An image that does not mark itself last. The chain built with it has 1024 zero bytes appended,
  // so a walker reaches zero padding instead of an end mark.
  RomImageSpec open = Efi(0xD00F, 2);
  open.last = false;
  std::vector<uint8_t> unterminated = RomChain({CommonBios(0xD00F, 2), FCode(0xD00F, 2), open});
  unterminated.resize(unterminated.size() + 1024, 0);
  // A BIOS image with its data offset moved to 0x34.
  RomImageSpec overlapping = CommonBios(0xD00F, 2);
  overlapping.dataOffset = 0x34;
  // Eight chains: the usual three images, a chain with PXE, a chain whose FCode ID differs from
  // its neighbours, a chain of two images, a chain with a standard BIOS in a different order, and
  // the three altered chains.
  return {
      RomChain({CommonBios(0xD00F, 2), FCode(0xD00F, 2), Efi(0xD00F, 2)}),
      RomChain({CommonBios(0xD00A, 1), FCode(0xD00A, 1), Efi(0xD00A, 1), Pxe(0xD00A, 1)}),
      RomChain({CommonBios(0xD01D, 1), FCode(0xF01D, 1), Efi(0xD01D, 1)}),
      RomChain({CommonBios(0xD013, 1), Efi(0xD013, 1)}),
      RomChain({StandardBios("D016", 1), Pxe(0xD016, 1), FCode(0xD016, 1), Efi(0xD016, 1)}),
      RomChain({vpd, Efi(0xD015, 1)}),
      RomChain({overlapping, Efi(0xD00F, 1)}),
      unterminated,
  };
}

// Multi-boot images of each generation with small components, and broken tables.
// KGxx and KFxx images, bare and in a PLDM package, a package whose header
// size reaches past the file, and a pair of KFxx status records.
std::vector<std::vector<uint8_t>> TwoSetImages() {
  // KGxx and KFxx images, bare and wrapped. The short package is built with 0x80 as its size
  // argument and then cut to 0x40 bytes.
  const std::vector<uint8_t> rook = testkit::BuildMbi(testkit::RookMbi());
  const std::vector<uint8_t> tolan = testkit::BuildMbi(testkit::TolanMbi());
  std::vector<uint8_t> shortPackage = testkit::PldmPackage({1, 2, 3, 4}, 0x80);
  shortPackage.resize(0x40);
  // Two identical status records back to back, both in force at generation 65534.
  std::vector<uint8_t> records =
      testkit::StatusRecord({.mask = 1, .generation = 65534, .signature = testkit::kTolanStatusSignature});
  const std::vector<uint8_t> secondary =
      testkit::StatusRecord({.mask = 1, .generation = 65534, .signature = testkit::kTolanStatusSignature});
  records.insert(records.end(), secondary.begin(), secondary.end());
  return {rook, testkit::PldmPackage(rook), tolan, testkit::PldmPackage(tolan), shortPackage, records};
}

// Seven multi-boot images: three well formed, one with the CFIM signature, and three with broken
// header fields.
std::vector<std::vector<uint8_t>> MbiImages() {
  using namespace testkit;
  // Sets 16-byte alignment and swaps the components of regions 0x70, 0x72, 0x73, 0x74 and 0x97 for
  // 0x40-byte images of the same version. Components of other regions are kept as they are.
  auto small = [](MbiSpec spec) {
    spec.alignment = 16;
    for (MbiComponent& component : spec.components) {
      switch (component.region) {
        case 0x70: component.bytes = Crbinit({.version = component.version}, 0x40); break;
        case 0x72: component.bytes = Bootloader({.version = component.version}, 0x40); break;
        case 0x73: component.bytes = Pegtune({.version = component.version}, 0x40); break;
        case 0x74:
        case 0x97: component.bytes = CnaFirmware({.version = component.version}, 0x40); break;
        default: break;
      }
    }
    return spec;
  };
  // Header fields pushed out of range: a region count of zero, a table length of 0xFFFE and a card
  // list count of 0x7FFF.
  MbiSpec noTimestamp = small(FirstGenerationMbi());
  noTimestamp.regionCount = 0;
  MbiSpec longTable = small(NessaMbi());
  longTable.tableLength = 0xFFFE;
  MbiSpec manyLists = small(OrinMbi());
  manyLists.cardListCount = 0x7FFF;
  MbiSpec cfim = small(OrinMbi({}, 0x54));
  cfim.signature = "CFIM";
  // Each image is shrunk by small() first, so a broken one differs from its well-formed sibling
  // only in the altered field.
  return {BuildMbi(small(FirstGenerationMbi())), BuildMbi(small(OrinMbi())), BuildMbi(small(NessaMbi())),
          BuildMbi(cfim), BuildMbi(noTimestamp), BuildMbi(longTable), BuildMbi(manyLists)};
}

// Components with the fuzzer's five-byte prefix: validator, entry version, chip revision.
std::vector<std::vector<uint8_t>> MbiComponents() {
  using namespace testkit;
  // A validator number paired with the component bytes it applies to.
  struct Seed {
    uint8_t validator;
    std::vector<uint8_t> bytes;
  };
  // Validators 0 to 22, each used once. Two boot-code entries pass extra arguments 0x0328 and
  // false.
  const std::vector<Seed> seeds = {
      {0, BootCodeFor(0xD02D)},  {1, BootCodeFor(0xD011)},         {2, BootCodeFor(0xD012)},
      {3, BootCodeFor(0xD013)},  {4, BootCodeFor(0xD014)},         {5, BootCodeFor(0xD015, 0x0328, false)},
      {6, BootCodeFor(0xD016)},  {7, BootCodeFor(0xD017)},         {8, BootCodeFor(0xD01C, 0x0328, false)},
      {9, Bootloader({}, 0x40)}, {10, Crbinit({}, 0x40)},          {11, Pegtune({}, 0x40)},
      {12, CnaFirmware({}, 0x40)}, {13, Bootloader({}, 0x40)},     {14, Crbinit({}, 0x40)},
      {15, Pegtune({}, 0x40)},   {16, CnaFirmware({}, 0x80)},      {17, RiscFirmware({1, 2, 3}, 8, 0x80)},
      {18, RiscFirmware({1, 2, 3}, 32, 0x80)}, {19, MpiFirmware({}, 0x40)}, {20, EdcFirmware({1, 2, 3}, 0x40)},
      {21, MpiConfig({}, 0x600)}, {22, BootCode({Efi(0xD013, 1)})},
  };
  std::vector<std::vector<uint8_t>> components;
  for (const Seed& seed : seeds) {
    // The prefix is the validator byte, then 1, 2, 3 and 0x58, followed by the component itself.
    std::vector<uint8_t> bytes = {seed.validator, 1, 2, 3, 0x58};
    bytes.insert(bytes.end(), seed.bytes.begin(), seed.bytes.end());
    components.push_back(std::move(bytes));
  }
  return components;
}

// Board configuration files: the first byte picks the block size and rules. Five generated files
// each get a different first byte. Two hand-written texts under 0x01 cover comments, indentation
// with spaces and tabs, hex and decimal ranges, a quoted text, an inline comment, CRLF and a
// lowercase field name.
std::vector<std::string> BoardConfigFiles() {
  using namespace testkit;
  const std::string pep = PepBoardConfigFile({1, 2, 3, 4}, 0, 0xFFFF).FileText();
  const std::string fbc = FcBoardConfigFile({3, 1, 0, 0}, 0x1D6A, 0x0240).FileText();
  const std::string preload = FwPreloadFile(25, {2, 1, 0, 0}, 0x1D6A, 0x0240).FileText();
  const std::string kgxx = HeaderBlock(0x4D414349, {1, 0, 0, 0}, 0x1D6A, 0x0260, 0x140).FileText();
  const std::string nessa = NessaBoardConfigFile({1, 2, 3, 4, 5, 6, 7, 8}, 3).FileText();
  return {
      "\x02" + pep,
      "\x3F" + fbc,
      "\x08" + preload,
      "\x44" + kgxx,
      "\xFF" + nessa,
      "\x01; comment\n  Nibble [0-Fh] = 5\n\tNibble [0-7] = 3\nText [\"4\"] = \"AB\"\nValue [0-255] = ff ; x\r\n",
      "\x01Checksum [0-FFFFFFFFh] = 0\nSubsystem vendor ID [0-FFFFh] = 0\nsubsystem device id [0-FFFFh] = FFFF\n",
  };
}

// Creates the directory on every call, which does nothing if it already exists, and writes seed-N,
// replacing any earlier file. Returns false if the open or the write fails.
bool WriteSeed(const std::filesystem::path& dir, std::size_t index, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / ("seed-" + std::to_string(index)), std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 if any seed could not be written, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kelvara_fuzz_seeds DIR\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // Because of the && short-circuit, once one write fails no further seed is written, and main
  // still runs to the end.
  bool written = true;
  std::size_t index = 0;
  for (const std::string& text : kAdapterLists) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
    // The enciphered corpus gets each list twice: the plain text at index 2i and the enciphered
    // bytes at 2i+1.
    const std::vector<uint8_t> enciphered = inventory::EncipherSubSystemList(bytes);
    written = written && WriteSeed(root / "plain", index, text) &&
              WriteSeed(root / "enciphered", 2 * index, text) &&
              WriteSeed(root / "enciphered", 2 * index + 1,
                        std::string(enciphered.begin(), enciphered.end()));
    ++index;
  }
  index = 0;
  for (const std::string& text : kPreferenceFiles) {
    written = written && WriteSeed(root / "preferences", index++, text);
  }
  index = 0;
  for (const std::string& text : kFlashControlFiles) {
    written = written && WriteSeed(root / "flashctrl", index++, text);
  }
  index = 0;
  for (const std::vector<uint8_t>& image : VpdImages()) {
    written = written && WriteSeed(root / "vpd", index++, std::string(image.begin(), image.end()));
  }
  index = 0;
  for (const std::vector<uint8_t>& chain : RomChains()) {
    written = written && WriteSeed(root / "romchain", index++, std::string(chain.begin(), chain.end()));
  }
  // The legacy images: the chains again, and firmware images of a few chips.
  index = 0;
  // The eight ROM chains become seeds 0 to 7. The index is not reset, so the three firmware images
  // follow as seeds 8 to 10.
  for (const std::vector<uint8_t>& chain : RomChains()) {
    written = written && WriteSeed(root / "legacy", index++, std::string(chain.begin(), chain.end()));
  }
  for (const char* family : {"KD", "KC", "NB"}) {
    const std::vector<uint8_t> firmware = testkit::FirmwareImage(family, 0x100);
    written = written && WriteSeed(root / "legacy", index++, std::string(firmware.begin(), firmware.end()));
  }
  index = 0;
  for (const std::vector<uint8_t>& image : MbiImages()) {
    written = written && WriteSeed(root / "mbi", index++, std::string(image.begin(), image.end()));
  }
  index = 0;
  for (const std::vector<uint8_t>& image : TwoSetImages()) {
    written = written && WriteSeed(root / "twoset", index++, std::string(image.begin(), image.end()));
  }
  index = 0;
  for (const std::vector<uint8_t>& component : MbiComponents()) {
    written = written && WriteSeed(root / "mbicomponent", index++, std::string(component.begin(), component.end()));
  }
  // Image status inputs: four status regions of 32 bytes (two image status,
  // two aux), and a memo block.
  index = 0;
  // Seeds 0 to 2 are the four-region inputs and seed 3 is the memo block.
  for (const auto& pieces : ImageStatusInputs()) {
    written = written && WriteSeed(root / "imagestatus", index++, std::string(pieces.begin(), pieces.end()));
  }
  // Board configuration data files: the first byte picks the block size and rules of the fuzzer.
  index = 0;
  for (const std::string& file : BoardConfigFiles()) {
    written = written && WriteSeed(root / "boardcfg", index++, file);
  }
  if (!written) {
    std::cerr << "kelvara_fuzz_seeds: cannot write under " << root.string() << '\n';
    return 1;
  }
  return 0;
}
