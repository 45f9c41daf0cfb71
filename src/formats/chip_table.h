// Chip classification (ispType) by PCI device id, the family groups the rest
// of the program tests, and the predicates that recognise OEM boards by their
// PCI subsystem ids. Pure functions of plain values.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace inventory {

inline constexpr uint16_t kCorvaneVendorId = 0x1D6A;  // the maker's own subsystem vendor id

// ispType values tested by name elsewhere.
inline constexpr int kIspTypeDefault = 12;  // KDxx, and every device id the table lacks
inline constexpr int kIspTypeKExx = 24;
inline constexpr int kIspTypeKFxx = 25;
inline constexpr int kIspTypeNExx = 26;
inline constexpr int kIspTypeKGxx = 27;

struct ChipTypeRow {
  uint16_t deviceId;
  int ispType;
  const char* chipCode;  // "D02E"
  const char* family;    // "KLxx"
};

// The whole table, one row per PCI device id.
std::span<const ChipTypeRow> ChipTypeTable();

// The row of `deviceId`, or nullptr when the table lacks it.
const ChipTypeRow* FindChipType(uint16_t deviceId);

// ispType 0 to 27; kIspTypeDefault for a device id the table lacks.
int GetIspType(uint16_t deviceId);

// "KDxx" for 12; "" for a value outside 0 to 27.
const char* GetChipFamily(int ispType);

// "ISP" and the device id as four hexadecimal digits, lower or upper case.
std::string ChipNameLower(uint16_t deviceId);
std::string ChipNameUpper(uint16_t deviceId);

// Family groups.
// KLxx, KAxx, KBxx, KJxx: serial number from the node property.
bool IsFirstGenerationFc(int ispType);
// Serial number from the VPD "SN" field; adapter entry kind 2.
bool HasVpdSerialNumber(int ispType);
// Converged network adapters: left out of physical port numbering.
bool IsCnaIspType(int ispType);
// An adapter entry built from a single device carries an ENode MAC address.
bool CarriesEnodeMacAddress(int ispType);
// KFxx and KGxx: the two-set image-status flash.
bool IsImageStatusFlashType(int ispType);
// CNA chips: an adapter entry built while sorting carries an ENode MAC address.
bool IsCnaChipDeviceId(uint16_t deviceId);
// NCxx CNA: reverse order in the adapter entry list.
bool IsNcxxCnaDeviceId(uint16_t deviceId);

// OEM boards by NVRAM subsystem ids (ssdid, ssvid) unless the parameters say chip.

// 12 for a board whose ports share one boot-code chip, else 0.
int IsSingleBiosChipBoard(uint16_t ssdid, uint16_t ssvid);

// 1 for the boards whose model text an OEM renames, else 0; `model` becomes
// "FCEC-D004" for ssdid 0x027D.
int ApplyOemModelRename(uint16_t ssdid, std::string& model);

// 0 for an ordinary board; 1, 2 or 3 for the OEM boards whose ports update by
// their own rule.
int GetOemPortClass(uint16_t ssdid, uint16_t ssvid);

// 1 for a Sun 2G/4G board, 2 for a Sun 8G board (HBA or CNA), else 0.
int GetSunBoardType(uint16_t ssdid, uint16_t ssvid);

// 1 when the board takes the EDC firmware update (ispType 14 or 15 only).
int isEDCUpdateSupported(int ispType, uint16_t ssdid, uint16_t ssvid);

// 1 for a 16G KFxx board.
int isTolan16GHBA(uint16_t deviceId, uint16_t chipSsdid, uint16_t chipSsvid);

// 1 for a D01D board that is not a 16G board.
int IsD01DBoardOtherThan16G(uint16_t deviceId, uint16_t chipSsdid, uint16_t chipSsvid);

// 1 for boards without the Vavodoz feature set: every ispType below 21 and a
// few later boards.
int isVavodozFeatureUnSupportedAdapters(int ispType, uint16_t chipSsdid, uint16_t chipSsvid);

// True for the D023 boards whose default speeds stop at 16 Gbps.
bool IsD023BoardLimitedTo16G(uint16_t chipSsdid, uint16_t chipSsvid);

}  // namespace inventory
