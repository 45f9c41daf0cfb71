// Builders for multi-boot image (MBI) files: the ILT (header, region entries,
// timestamp slot, card-type lists, checksum) and components of every kind with
// valid headers, trailers, versions and sums; boot-code chains with their flash
// layout table locator. Each builder has knobs for the invalid forms.
//
//   testkit::MbiAdapterIds board{.ssvid = 0x1D6A, .ssdid = 0x0242};
//   testkit::MbiSpec spec = testkit::OrinMbi(board, 0x58);        // a complete valid Orin image
//   spec.components[3].bytes = testkit::Bootloader({.goodSum = false}, 0x20000);  // one bad component
//   std::vector<uint8_t> file = testkit::BuildMbi(spec);
//
// Or from scratch:
//   testkit::MbiSpec spec;
//   spec.cardLists = testkit::CardListsFor(board);                // default list and card type 1
//   spec.components.push_back(testkit::MbiComponent{0x07, testkit::BootCode({testkit::Efi(0xD013)})});
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/pci_rom.h"

namespace testkit {

struct MbiVersion {
  uint8_t major = 1, minor = 2, subminor = 3;
};

// One region entry and the component it points at.
struct MbiComponent {
  uint16_t region = 0;
  std::vector<uint8_t> bytes;
  MbiVersion version{};          // the entry's version bytes
  uint16_t cardTypeMask = 0;     // 0: every card type
  uint16_t chipRevision = 0;     // 0: any
  // Knobs: what the entry says instead of where the bytes are.
  std::optional<uint32_t> offset = std::nullopt;
  std::optional<uint32_t> length = std::nullopt;
};

struct MbiCardEntry {
  uint16_t vendorId = 0x1D6A;
  uint16_t deviceId = 0;
  uint16_t ssvid = 0;
  uint16_t ssdid = 0;
};

struct MbiCardList {
  uint16_t cardType = 0;  // 0: a default card list
  std::vector<MbiCardEntry> entries;
  std::optional<uint16_t> entryCount = std::nullopt;  // knob: the count written
};

struct MbiTimestamp {
  uint16_t year = 2024;
  uint8_t month = 5, day = 17, hour = 9, minute = 30;
};

struct MbiSpec {
  std::string signature = "CILT";  // 4 characters ("CFIM" is the other good one)
  uint16_t tableVersion = 4;
  MbiVersion imageVersion{3, 20, 5};
  uint8_t buildMonth = 5, buildDay = 17;
  uint16_t buildYear = 2024;
  std::array<uint8_t, 4> ffvVersion{3, 20, 5, 0};
  MbiTimestamp timestamp{};
  std::vector<MbiComponent> components;
  std::vector<MbiCardList> cardLists;
  std::size_t alignment = 0x200;  // of each component's offset
  std::size_t minimumSize = 0;    // pad the file (0xFF) to at least this size
  // Knobs for the invalid forms.
  std::optional<uint16_t> regionCount = std::nullopt;  // N as written (default: components + 1)
  std::optional<uint16_t> tableLength = std::nullopt;  // as written (default: the real length)
  std::optional<uint16_t> cardListCount = std::nullopt;
  bool goodChecksum = true;
};

// The file. Components follow the table in order, each at the next multiple
// of `alignment`.
std::vector<uint8_t> BuildMbi(const MbiSpec& spec);

// The offset of each component in the file BuildMbi makes (in spec order).
std::vector<std::size_t> MbiComponentOffsets(const MbiSpec& spec);

// Fixes the ILT checksum of a file after a test changed the table.
void FixIltChecksum(std::vector<uint8_t>& file);

// ---- Card-type lists ------------------------------------------------------------

struct MbiAdapterIds {
  uint16_t deviceId = 0xD013;  // the chip; card-type entries name it
  uint16_t ssvid = 0x1D6A;
  uint16_t ssdid = 0x0242;
};

// A default card list (card type 0) and a list of card type `cardType`, both
// naming the adapter.
std::vector<MbiCardList> CardListsFor(const MbiAdapterIds& adapter, uint16_t cardType = 0x0001);

// ---- Components -----------------------------------------------------------------

// A boot-code chain with (by default) a valid flash layout table locator after it.
struct FltLocator {
  bool present = true;
  std::string signature = "CFLT";
  bool goodChecksum = true;
};
std::vector<uint8_t> BootCode(const std::vector<RomImageSpec>& images, FltLocator locator = {});
// The locator alone (16 bytes).
std::vector<uint8_t> FltLocatorBytes(FltLocator locator = {});
// The boot code a generation's validator accepts for a chip, with the given
// image revision on every image: NIC chips (D02D, D012, D015) x86 + PXE + EFI;
// FC chips x86 + FCode + EFI (D011 without PXE).
std::vector<uint8_t> BootCodeFor(uint16_t chip, uint16_t revision = 0x0328, bool withLocator = true);

// Components with a trailer in their last 32 bytes and 32-bit words summing to 0.
struct TrailerSpec {
  MbiVersion version{};
  bool goodSum = true;
  std::optional<uint32_t> signature = std::nullopt;  // default: the kind's own
};
std::vector<uint8_t> Bootloader(TrailerSpec spec = {}, std::size_t size = 0x20000);
std::vector<uint8_t> Crbinit(TrailerSpec spec = {}, std::size_t size = 0x4000);
std::vector<uint8_t> Pegtune(TrailerSpec spec = {}, std::size_t size = 0x20000);

// CNA firmware: signature, version, total length at 12, words summing to 0.
struct CnaFirmwareSpec {
  MbiVersion version{};
  bool goodSum = true;
  std::optional<uint32_t> totalLength = std::nullopt;  // default: size
  uint32_t signature = 0x40400003;
};
std::vector<uint8_t> CnaFirmware(CnaFirmwareSpec spec = {}, std::size_t size = 0x1000);

// RISC firmware header (big-endian words 16, 20, 24 version, 32 attributes).
std::vector<uint8_t> RiscFirmware(MbiVersion version, uint32_t attributes, std::size_t size = 0x400);

// MPI (capability 0x10000008) and EDC (cookie 0x5555BBBB, capability
// 0x20000008) firmware headers.
struct MpiFirmwareSpec {
  MbiVersion version{};
  uint32_t cookie = 0x5555BBBB;
  uint32_t capability = 0x10000008;
};
std::vector<uint8_t> MpiFirmware(MpiFirmwareSpec spec, std::size_t size = 0x400);
std::vector<uint8_t> EdcFirmware(MbiVersion version, std::size_t size = 0x400);

// MPI configuration parameters with their checksum over the first 1280 bytes.
struct MpiConfigSpec {
  MbiVersion version{};
  uint16_t ssvid = 0x1D6A, ssdid = 0x0242;
  bool goodChecksum = true;
  uint32_t signature = 0x5555AAAA;
};
std::vector<uint8_t> MpiConfig(MpiConfigSpec spec = {}, std::size_t size = 0x800);

// ---- Whole images ---------------------------------------------------------------

// Complete valid images for one adapter: card lists naming it (card type 1),
// every component the generation checks, entries of card-type mask 1. Each
// component's entry version matches what the component carries.
MbiSpec FirstGenerationMbi(const MbiAdapterIds& adapter = {0xD011, 0x1D6A, 0x0230});
// Orin: boot code 0x07, 0x4F, 0x2E; CRBinit, bootloader, pegtune; firmware
// 0x74 (chip revision 0x54) and 0x97 (chip revision 0x58).
MbiSpec OrinMbi(const MbiAdapterIds& adapter = {0xD013, 0x1D6A, 0x0242}, uint16_t chipRevision = 0x58);
// Nessa: boot code 0x07, 0x2E, 0xA2, 0x4F; CRBinit, bootloader, pegtune;
// firmware 0x97; RISC firmware 0x01 and 0xA4.
MbiSpec NessaMbi(const MbiAdapterIds& adapter = {0xD016, 0x1D6A, 0x0250}, uint16_t chipRevision = 0x10);

// ---- KFxx (Tolan) and KGxx (Rook) images ------------------------------------------

// The KGxx signature region: "08KS" at 0 and 388, version at 5..7, its
// length at 12 and a checksum at 8 that makes its words sum to 0.
std::vector<uint8_t> RookSignatureRegion(MbiVersion version, std::size_t size = 0x400, bool goodSum = true);
// A component whose version sits in bytes 79, 78, 77 (PEP firmware, softROMs).
std::vector<uint8_t> VersionedComponent(MbiVersion version, uint8_t seed, std::size_t size = 0x400);
// A complete valid KGxx image for the board: signature, boot code and its
// expansion, PEP softROM, firmware and board config, firmware preload area,
// MPI softROM and firmware, PCIe serdes, FC softROM, FC board config and RISC
// firmware (ISP support 0x80); every entry of card-type mask 1. `seed`
// changes every component's bytes, so two images differ everywhere.
MbiSpec RookMbi(const MbiAdapterIds& adapter = {0xD025, 0x1D6A, 0x0270}, uint8_t seed = 1);
// A complete valid KFxx image for the board: signature, boot code, extended
// MPI, MPI, PEP and trunking PEP firmware and RISC firmware (ISP support
// 0x40); every entry of card-type mask 1. `seed` changes every component.
MbiSpec TolanMbi(const MbiAdapterIds& adapter = {0xD01D, 0x1D6A, 0x0240}, uint8_t seed = 1);
// A PLDM firmware update package around `mbi`: the package id, the header
// size at 17, `headerSize` bytes of header in all.
std::vector<uint8_t> PldmPackage(const std::vector<uint8_t>& mbi, uint16_t headerSize = 0x80);

// The index in spec.components of the first component of `region`.
std::size_t ComponentIndex(const MbiSpec& spec, uint16_t region);

}  // namespace testkit
