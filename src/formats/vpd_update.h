// Changing a VPD image: the "RV" checksum, the blank test, the replacement of
// a keyword's value, the version fields an update writes, and the decisions
// of the update and restore of a board's two VPD copies. Pure code over VPD
// buffers; reading and writing the regions is the flash floor's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/vpd_format.h"

namespace mbi {

// Statuses of the VPD update.
constexpr int kVpdOk = 0;
constexpr int kVpdNoAdapter = 8;
constexpr int kVpdNicRegionNotValid = 26;
constexpr int kVpdRegionNotValid = 36;  // also: the region cannot be read
constexpr int kVpdUpdateFailed = 39;
constexpr int kVpdWalkFailed = 160;
constexpr int kVpdCorrupted = 161;
constexpr int kVpdBadChecksum = 162;
constexpr int kVpdBlank = 166;
constexpr int kVpdVersionFieldNotWritten = 168;

// A value is formatted into a zeroed buffer of this size; a field takes as
// many of its bytes as the field's length says.
constexpr std::size_t kVpdValueSize = 32;
using VpdValue = std::array<uint8_t, kVpdValueSize>;

bool VpdHasStartTag(std::span<const uint8_t> vpd);
bool VpdHasEndTag(std::span<const uint8_t> vpd);

// 0 when the 8-bit sum of every byte up to the first data byte of "RV" is 0;
// kVpdBadChecksum otherwise, also without an "RV" field inside the first
// `size` bytes (at most the span).
int verifyVpdChecksum(std::span<const uint8_t> vpd, std::size_t size);

// 1 when the first `size` bytes are all 0xFF or all 0x00, else 0.
int IsBlankVpd(std::span<const uint8_t> vpd, std::size_t size);

// Replaces the data of every field `keyword` with the first bytes of `value`
// (zero bytes past its end), then sets the "RV" byte. 0; kVpdWalkFailed (no
// buffer, no start or end tag, the walk leaves the buffer); kVpdKeywordNotFound;
// kVpdBadChecksum (no "RV" to carry the sum). On failure the buffer is unchanged.
int UpdateVpdField(std::span<uint8_t> vpd, std::size_t size, const char keyword[2], std::span<const uint8_t> value);

// The versions an update writes into VPD.
struct VpdVersions {
  std::array<uint8_t, 2> fcEfiVersion{};     // major, minor
  std::array<uint8_t, 2> fcBiosVersion{};
  std::array<uint8_t, 2> fcFcodeVersion{};
  std::array<uint8_t, 3> firmwareVersion{};  // major, minor, subminor
  std::array<uint8_t, 3> mbiVersion{};       // the multi-boot image
};

// The version field values: "V1"/"V4"/"V5" "%02d.%02d"; "V3" "%02d.%02d.%02d"
// ("%03d.%03d.%03d" when the major is above 99); "RM"/"V9" "%02d%02d%02d";
// "VV" "FFV%02d.%02d.%02d".
VpdValue TwoPartVersionValue(const std::array<uint8_t, 2>& version);
VpdValue FirmwareVersionValue(const std::array<uint8_t, 3>& version);
VpdValue MbiVersionValue(const std::array<uint8_t, 3>& version);
VpdValue FfvVersionValue(const std::array<uint8_t, 3>& version);

// kVpdBlank, kVpdCorrupted (no start or end tag) or 0: whether an image read
// from a VPD region can be updated.
int CheckVpdImage(std::span<const uint8_t> vpd);

// The update forms over an image read from its region (checked first with
// CheckVpdImage). `trace` names the operation in trace lines.
// First-generation NIC VPD: the multi-boot version into "RM", else "V9".
int UpdateNicVpdImage(std::span<uint8_t> vpd, const std::array<uint8_t, 3>& mbiVersion);
// First-generation FC VPD: "V1", "V3", "V4", "V5" (a missing one passed
// over), then "RM", else "V9".
int UpdateFcVpdImage(std::span<uint8_t> vpd, const VpdVersions& versions);
// Orin form: the FC fields when `withFcFields`, "RM" else "V9" (missing
// passed over), "VV" (missing passed over, other failures kVpdVersionFieldNotWritten).
int UpdateOrinVpdImage(std::span<uint8_t> vpd, const VpdVersions& versions, bool withFcFields);

// What the update of a board's two VPD copies needs of the flash.
class VpdPairAccess {
 public:
  virtual ~VpdPairAccess() = default;
  // Updates copy 0 or 1 in flash; on success, when `saved` is given, it
  // receives the image written. A status of the update forms.
  virtual int UpdateCopy(int copy, std::vector<uint8_t>* saved) = 0;
  // Writes `image` over copy 0 or 1; true when it is in flash.
  virtual bool WriteCopy(int copy, std::span<const uint8_t> image) = 0;
};

// Updates copy 0 and then copy 1; a corrupt or blank copy 0 is restored from
// an updated copy 1, a corrupt copy 1 from the updated copy 0, and a blank
// copy 1 (single-port board) is left alone. `operation` ("UpdateAndRestoreNicVpds")
// and `label` ("NIC VPD") make the trace lines.
int UpdateAndRestoreVpdPair(VpdPairAccess& access, const char* operation, const char* label);

}  // namespace mbi
