// The image checks the KFxx and KGxx flows share, and what each result tells
// the user.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/two_set_image.h"
#include "inventory/hba_list.h"

namespace imagestatus {

inline constexpr int kValidationNoCardType = 520;
inline constexpr int kValidationNotCombined = 521;
inline constexpr int kValidationBadComponents = 522;
inline constexpr int kValidationRegionSize = 34;
inline constexpr int kValidationAcceptedQuietly = 28;

// The ILT checks before the components, the same for KFxx and KGxx images
// (ValidateTolanILTImageRegionsToUpdate and ValidateTolanILTImageHeader,
// ValidateRookILTImageRegionsToUpdate and ValidateRookILTImageHeader): 0, 450
// signature, 506 table version, 507 a table that cannot be walked (or longer
// than the file), 505 a region of the flow's `sequence` (its set-1 codes)
// that the image holds only for other chip revisions than the adapter's
// `chipRevision`. The card type lookup by the NVRAM ids follows in the flow.
int ValidateTwoSetIltHeader(std::span<const uint8_t> mbi, std::span<const uint16_t> sequence, uint16_t chipRevision);

// Prints the message of a validation result (not 0 or 28) and gives the
// flow's result (34 for the region size and unknown rows).
int ReportValidationFailure(int result, const inventory::AdapterEntry& entry, const AdapterIdentity& adapter,
                            const std::string& imagePath);

}  // namespace imagestatus
