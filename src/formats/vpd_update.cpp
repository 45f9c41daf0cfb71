/*
 * Changes VPD images and keeps their "RV" checksum consistent. UpdateVpdField does the core work
 * on a copy of the buffer: it walks the copy with VpdItemAt (zero bytes are not filler),
 * overwrites every matching field, sets the "RV" byte through FindRvChecksum, verifies the result,
 * and only then copies it back. The per-product update functions first check the image with
 * CheckVpdImage, then format version numbers into 32-byte values and write them through
 * WriteField, trying "RM" before "V9". UpdateAndRestoreVpdPair drives two flash copies through
 * VpdPairAccess and restores a bad copy from the other copy's updated image.
 */
#include "formats/vpd_update.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "log/log.h"

namespace mbi {
namespace {

uint8_t AddBytes(uint8_t sum, std::span<const uint8_t> bytes) {
  // The sum wraps modulo 256. Example: 0xF0 + 0x20 gives 0x10.
  for (const uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

// Where the "RV" byte sits and the 8-bit sum of what the checksum covers
// before it: section tags count their 3 bytes, start tags and fields all of
// theirs. Nothing when the walk meets the end tag, leaves the buffer, or the
// "RV" field has no data byte.
struct RvPlace {
  std::size_t dataPos = 0;
  uint8_t sumBefore = 0;
};

std::optional<RvPlace> FindRvChecksum(std::span<const uint8_t> vpd) {
  uint8_t sum = 0;
  for (std::size_t pos = 0; pos < vpd.size();) {
    // Zero bytes are not filler here, so a zero byte starts a keyword field.
    const VpdItem item = VpdItemAt(vpd, pos, false);
    if (item.kind == VpdItemKind::kEnd) return std::nullopt;
    if (item.kind == VpdItemKind::kField && VpdFieldIs(vpd, pos, "RV")) {
      // An "RV" field of length 0 has no byte to hold the checksum.
      if (item.size <= kVpdItemHeaderSize || !item.fits) return std::nullopt;
      // The sum includes RV's own 3 header bytes but none of its data. The first data byte is the
      // one that must cancel the sum.
      return RvPlace{pos + kVpdItemHeaderSize, AddBytes(sum, vpd.subspan(pos, kVpdItemHeaderSize))};
    }
    if (!item.fits) return std::nullopt;
    // Section tags add 3 bytes, since that is their size. Start tags and fields add their header
    // and all of their data.
    sum = AddBytes(sum, vpd.subspan(pos, item.size));
    pos += item.size;
  }
  return std::nullopt;
}

VpdValue ValueOf(const char* text) {
  VpdValue value{};
  // Copies at most 32 characters and stops at the terminating zero. The remaining bytes stay zero.
  for (std::size_t i = 0; i < value.size() && text[i] != '\0'; ++i) value[i] = static_cast<uint8_t>(text[i]);
  return value;
}

int WriteField(std::span<uint8_t> vpd, const char keyword[2], const VpdValue& value) {
  return UpdateVpdField(vpd, vpd.size(), keyword, value);
}

// "V1", "V3", "V4", "V5"; a missing field is traced and passed over.
int UpdateFcFields(std::span<uint8_t> vpd, const VpdVersions& versions, const char* operation) {
  struct Field {
    const char* keyword;
    VpdValue value;
    const char* name;
  };
  const Field fields[] = {
      {"V1", TwoPartVersionValue(versions.fcEfiVersion), "FC EFI"},
      {"V3", FirmwareVersionValue(versions.firmwareVersion), "FC Firmware"},
      {"V4", TwoPartVersionValue(versions.fcBiosVersion), "FC BIOS"},
      {"V5", TwoPartVersionValue(versions.fcFcodeVersion), "FC FCode"},
  };
  for (const Field& field : fields) {
    // A missing field is traced and skipped. Any other failure stops the loop, and fields written
    // before it stay written.
    const int status = WriteField(vpd, field.keyword, field.value);
    if (status == kVpdKeywordNotFound) {
      klog::CoreTrace(klog::kDebug, "%s: %s Version field does not exist and not updated", operation, field.name);
    } else if (status != kVpdOk) {
      return status;
    }
  }
  return kVpdOk;
}

}  // namespace

bool VpdHasStartTag(std::span<const uint8_t> vpd) { return std::ranges::find(vpd, kVpdStartTag) != vpd.end(); }
bool VpdHasEndTag(std::span<const uint8_t> vpd) { return std::ranges::find(vpd, kVpdEndTag) != vpd.end(); }

int verifyVpdChecksum(std::span<const uint8_t> vpd, std::size_t size) {
  const std::optional<RvPlace> rv = FindRvChecksum(vpd.first(std::min(size, vpd.size())));
  // Example: a sumBefore of 0x3A with an RV byte of 0xC6 gives 0x100, which truncates to 0.
  if (!rv || static_cast<uint8_t>(rv->sumBefore + vpd[rv->dataPos]) != 0) return kVpdBadChecksum;
  return kVpdOk;
}

int IsBlankVpd(std::span<const uint8_t> vpd, std::size_t size) {
  vpd = vpd.first(std::min(size, vpd.size()));
  // The first byte decides which fill value every other byte must match. An empty span is not
  // blank.
  if (vpd.empty() || (vpd[0] != 0xFF && vpd[0] != 0x00)) return 0;
  return std::ranges::all_of(vpd, [&](uint8_t b) { return b == vpd[0]; }) ? 1 : 0;
}

int UpdateVpdField(std::span<uint8_t> vpd, std::size_t size, const char keyword[2], std::span<const uint8_t> value) {
  vpd = vpd.first(std::min(size, vpd.size()));
  if (vpd.empty() || keyword == nullptr || !VpdHasStartTag(vpd) || !VpdHasEndTag(vpd)) return kVpdWalkFailed;
  // All edits go to this copy, so any failure before the final copy-back leaves the caller's
  // buffer unchanged.
  std::vector<uint8_t> copy(vpd.begin(), vpd.end());
  bool matched = false;
  bool ended = false;
  for (std::size_t pos = 0; pos < copy.size() && !ended;) {
    const VpdItem item = VpdItemAt(copy, pos, false);
    if (item.kind == VpdItemKind::kEnd) {
      ended = true;
      // Continue without advancing; the ended flag then ends the loop.
      continue;
    }
    if (!item.fits) return kVpdWalkFailed;
    if (item.kind == VpdItemKind::kField && VpdFieldIs(copy, pos, keyword)) {
      // Each matching field takes value bytes up to its own length, with zeros after the value
      // ends. Example: a field of 8 bytes given "01.02" becomes "01.02" plus three zero bytes.
      for (std::size_t i = 0; i < item.size - kVpdItemHeaderSize; ++i) {
        copy[pos + kVpdItemHeaderSize + i] = i < value.size() ? value[i] : uint8_t{0};
      }
      matched = true;
    }
    pos += item.size;
  }
  // Reached when the loop runs past the buffer without meeting an end-tag item, even though the
  // tag byte appears somewhere.
  if (!ended) return kVpdWalkFailed;
  if (!matched) return kVpdKeywordNotFound;
  if (const std::optional<RvPlace> rv = FindRvChecksum(copy)) {
    // 0 minus sumBefore, truncated to 8 bits, makes the total zero. Example: sumBefore 0x3A gives
    // 0xC6.
    copy[rv->dataPos] = static_cast<uint8_t>(0u - rv->sumBefore);
  }
  // Fails when there is no "RV" field to carry the sum.
  if (verifyVpdChecksum(copy, copy.size()) != kVpdOk) {
    klog::CoreTrace(klog::kDebug, "UpdateVpdField: Detected bad checksum!");
    return kVpdBadChecksum;
  }
  std::ranges::copy(copy, vpd.begin());
  return kVpdOk;
}

VpdValue TwoPartVersionValue(const std::array<uint8_t, 2>& version) {
  char text[kVpdValueSize + 1];
  // Example: 5 and 7 give "05.07". Values above 99 print three digits.
  std::snprintf(text, sizeof text, "%02d.%02d", version[0], version[1]);
  return ValueOf(text);
}

VpdValue FirmwareVersionValue(const std::array<uint8_t, 3>& version) {
  char text[kVpdValueSize + 1];
  // Example: 12, 2, 3 give "12.02.03". 100, 2, 3 give "100.002.003".
  std::snprintf(text, sizeof text, version[0] > 99 ? "%03d.%03d.%03d" : "%02d.%02d.%02d", version[0], version[1],
                version[2]);
  return ValueOf(text);
}

VpdValue MbiVersionValue(const std::array<uint8_t, 3>& version) {
  char text[kVpdValueSize + 1];
  // Example: 1, 2, 3 give "010203".
  std::snprintf(text, sizeof text, "%02d%02d%02d", version[0], version[1], version[2]);
  return ValueOf(text);
}

VpdValue FfvVersionValue(const std::array<uint8_t, 3>& version) {
  char text[kVpdValueSize + 1];
  std::snprintf(text, sizeof text, "FFV%02d.%02d.%02d", version[0], version[1], version[2]);
  return ValueOf(text);
}

int CheckVpdImage(std::span<const uint8_t> vpd) {
  // A blank image also lacks both tags, so testing for blank first keeps it from being reported as
  // corrupted.
  if (IsBlankVpd(vpd, vpd.size())) return kVpdBlank;
  if (!VpdHasStartTag(vpd) || !VpdHasEndTag(vpd)) return kVpdCorrupted;
  return kVpdOk;
}

int UpdateNicVpdImage(std::span<uint8_t> vpd, const std::array<uint8_t, 3>& mbiVersion) {
  if (const int check = CheckVpdImage(vpd); check != kVpdOk) return check;
  const VpdValue value = MbiVersionValue(mbiVersion);
  // Any failure on "RM" falls back to "V9", and V9's status is returned as it stands.
  if (WriteField(vpd, "RM", value) == kVpdOk) return kVpdOk;
  return WriteField(vpd, "V9", value);
}

int UpdateFcVpdImage(std::span<uint8_t> vpd, const VpdVersions& versions) {
  if (const int check = CheckVpdImage(vpd); check != kVpdOk) return check;
  if (const int status = UpdateFcFields(vpd, versions, "UpdateFCVpdRegion"); status != kVpdOk) return status;
  const VpdValue value = MbiVersionValue(versions.mbiVersion);
  if (WriteField(vpd, "RM", value) == kVpdOk) return kVpdOk;
  return WriteField(vpd, "V9", value);
}

int UpdateOrinVpdImage(std::span<uint8_t> vpd, const VpdVersions& versions, bool withFcFields) {
  const int check = CheckVpdImage(vpd);
  if (check == kVpdBlank) klog::CoreTrace(klog::kDebug, "UpdateOrinVpdRegion: Detected a blank VPD!");
  if (check != kVpdOk) return check;
  if (withFcFields) {
    if (const int status = UpdateFcFields(vpd, versions, "UpdateOrinVpdRegion"); status != kVpdOk) return status;
  }
  const VpdValue mbi = MbiVersionValue(versions.mbiVersion);
  // Unlike the NIC and FC forms, a missing "V9" here is not a failure.
  if (WriteField(vpd, "RM", mbi) != kVpdOk) {
    const int status = WriteField(vpd, "V9", mbi);
    if (status != kVpdOk && status != kVpdKeywordNotFound) return status;
  }
  const int status = WriteField(vpd, "VV", FfvVersionValue(versions.mbiVersion));
  if (status != kVpdOk && status != kVpdKeywordNotFound) return kVpdVersionFieldNotWritten;
  return kVpdOk;
}

int UpdateAndRestoreVpdPair(VpdPairAccess& access, const char* operation, const char* label) {
  std::vector<uint8_t> saved;
  // Copy 0's updated image is kept so it can restore copy 1.
  const int first = access.UpdateCopy(0, &saved);
  if (first == kVpdOk) {
    const int second = access.UpdateCopy(1, nullptr);
    if (second == kVpdBlank) {
      klog::CoreTrace(klog::kDebug, "%s: %s 1 is blank and will not be updated.  This is a single port CNA!",
                      operation, label);
      return kVpdOk;
    }
    // Success and every failure other than corruption are returned unchanged.
    if (second != kVpdCorrupted) return second;
    klog::CoreTrace(klog::kDebug, "%s: %s 1 appears to be corrupted. Now try to restore from %s 0...", operation,
                    label, label);
    if (!access.WriteCopy(1, saved)) return kVpdCorrupted;
    klog::CoreTrace(klog::kDebug, "%s: Restore %s 1 completes successfully!", operation, label);
    return kVpdOk;
  }
  // Only a corrupted or blank copy 0 leads to a restore from copy 1.
  if (first != kVpdCorrupted && first != kVpdBlank) return first;
  klog::CoreTrace(klog::kDebug, "%s: Detected corrupted or blank %s 0. Now try to restore from %s 1...", operation,
                  label, label);
  // Emptied before copy 1's update fills it with the image that will replace copy 0.
  saved.clear();
  if (access.UpdateCopy(1, &saved) != kVpdOk) {
    klog::CoreTrace(klog::kDebug, "%s: Unable to restore %s 0...", operation, label);
    // Reports copy 0's original status when copy 1 cannot supply an image.
    return first;
  }
  if (!access.WriteCopy(0, saved)) return first;
  klog::CoreTrace(klog::kDebug, "%s: Restore %s 0 completes successfully!", operation, label);
  return kVpdOk;
}

}  // namespace mbi
