/*
 * Turns the core device list into two sorted program-wide lists: the HBA list of port records and
 * the adapter entry list that describes them for the update commands. BuildHBADevices sorts the
 * ports by WWPN text and then stably by serial number. It renumbers the physical ports of
 * four-port boards, builds the entries with their subsystem-list support data, and moves the
 * records into the HBA list. It then builds lookup maps by WWNs and board. The maps hold pointers
 * into the lists, so they are cleared together with their list and rebuilt after it is filled.
 * Entry lookups are added as each entry is appended, and HBA lookups once the HBA list is
 * complete.
 */
#include "inventory/hba_list.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <unordered_map>
#include <utility>

#include "formats/chip_table.h"
#include "inventory/config_path.h"
#include "inventory/subsystem_list.h"
#include "formats/text.h"
#include "inventory/update_type.h"
#include "log/log.h"
#include "inventory/vpd_fields.h"
#include "sdm/sdm_library.h"

namespace inventory {
namespace {

HbaList g_hbaList;
AdapterEntryList g_adapterEntryList;

// Lookups built once with the lists, so that deciding for every port of a
// host does not search the lists for every other port. Keys: WWNN and WWPN;
// a board is its serial number in lower case (SameBoard).
using WwnKey = std::pair<Wwn, Wwn>;
// The hash covers the WWNN bytes, then the WWPN bytes, so the pair order matters.
struct WwnKeyHash {
  std::size_t operator()(const WwnKey& key) const {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the sixteen bytes
    for (const Wwn* wwn : {&key.first, &key.second}) {
      for (uint8_t byte : *wwn) hash = (hash ^ byte) * 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
  }
};
template <typename Value>
using ByWwns = std::unordered_map<WwnKey, Value, WwnKeyHash>;
struct ListLookups {
  ByWwns<const AdapterEntry*> entryByWwns;
  // Boards are keyed by the lower-cased serial number; entries with an empty serial are never
  // added.
  std::unordered_map<std::string, std::vector<const AdapterEntry*>> entriesByBoard;  // list order
  ByWwns<const HBADeviceRecord*> hbaByWwns;  // the first record of the WWNs
  std::unordered_map<std::string, std::size_t> hbaPortsByBoard;
  // Filled by IndexLikePorts for every port in the HBA list.
  ByWwns<int> likePortIndex;  // GetPortIndexOEM of each listed port
  // GetPortIndexOEM of a port that is not listed: the walk's last counter per NVRAM ids.
  std::map<std::pair<uint16_t, uint16_t>, int> likePortWalkEnd;
};
ListLookups g_lookups;

WwnKey KeyOf(const HBADeviceRecord& port) { return {port.WWNN(), port.WWPN()}; }
std::pair<uint16_t, uint16_t> IdsKeyOf(const HBADeviceRecord& port) {
  // The key order is device id, then vendor id, which is the order likePortWalkEnd uses.
  return {port.nvramIds.ssdid, port.nvramIds.ssvid};
}

std::string BoardKey(const std::string& serialNumber) {
  std::string key = serialNumber;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

void AddEntryLookups(const AdapterEntry& entry) {
  g_lookups.entryByWwns.emplace(WwnKey{entry.wwnn, entry.wwpn}, &entry);
  if (!entry.serialNumber.empty()) g_lookups.entriesByBoard[BoardKey(entry.serialNumber)].push_back(&entry);
}

// The walk of GetPortIndexOEM for every port at once. Walking the list with a
// counter per NVRAM ids that starts at -1, goes up by one at each port with
// those ids and falls back to -1 before any port once it stands at 1, gives
// like ports 0, 1, 0, 1 in list order.
void IndexLikePorts() {
  // setAt holds the list position of the last port that has these ids, so the second loop can tell
  // whether any ports follow it.
  struct Counter {
    int value = -1;
    std::size_t setAt = 0;
  };
  std::map<std::pair<uint16_t, uint16_t>, Counter> counters;
  std::size_t position = 0;
  for (const HBADeviceRecord& port : g_hbaList) {
    Counter& counter = counters[IdsKeyOf(port)];
    // Successive like ports get -1+1=0, then 1, then 0 again, then 1. For example, three ports
    // with the same ids get 0, 1 and 0.
    counter.value = counter.value == 1 ? 0 : counter.value + 1;
    counter.setAt = position++;
    // emplace keeps the first value when two ports share WWNs, such as a port and its engine copy.
    g_lookups.likePortIndex.emplace(KeyOf(port), counter.value);
  }
  for (const auto& [ids, counter] : counters) {
    const bool portsFollow = counter.setAt + 1 < g_hbaList.size();
    // For ids whose last port got 1 and that is not the last port in the list, a port not in the
    // list gets -1; otherwise it gets the last value.
    g_lookups.likePortWalkEnd[ids] = counter.value == 1 && portsFollow ? -1 : counter.value;
  }
}

void BuildHbaLookups() {
  for (const HBADeviceRecord& port : g_hbaList) {
    g_lookups.hbaByWwns.emplace(KeyOf(port), &port);
    // SerialNumberOf looks up the adapter entry first, so the entry list must already be built
    // when this runs.
    const std::string serial = SerialNumberOf(port);
    if (!serial.empty()) ++g_lookups.hbaPortsByBoard[BoardKey(serial)];
  }
  IndexLikePorts();
}

constexpr std::size_t kModelMax = 31;
constexpr std::size_t kSerialNumberMax = 31;
constexpr std::size_t kDescriptionMax = 127;

std::string LowerHexText(const Wwn& wwn) {
  return klog::FormatCut(16, "%02x%02x%02x%02x%02x%02x%02x%02x", wwn[0], wwn[1], wwn[2], wwn[3], wwn[4], wwn[5],
                         wwn[6], wwn[7]);
}

bool IsBlank(const Wwn& wwn) {
  return std::all_of(wwn.begin(), wwn.end(), [](uint8_t b) { return b == 0; });
}

template <std::size_t Offset, std::size_t Size, std::size_t N>
std::string RecordText(const std::array<uint8_t, N>& record) {
  // The text runs to the first zero byte, or is the whole field when there is none.
  std::span<const uint8_t, Size> field = sdm::Field<Offset, Size>(record);
  auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

std::string Cut(std::string text, std::size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

// A port as the sorting sees it: the record and its serial number.
struct SortedPort {
  // This is a copy of the core record, so renumbering and kind changes made while sorting never
  // reach the core device list.
  HBADeviceRecord record;
  std::string serialNumber;
  std::string wwpnText;  // the sort key: 16 lower-case hexadecimal digits
};

constexpr uint32_t kTargetTypeMsa2 = 12;

// MSA2 arrays answer with LUN byte 6 set; the boot-configuration readers
// expect it clear and the target marked.
void MarkMsa2Targets(HBADeviceRecord& port) {
  for (DiscoveredTarget& target : port.targets) {
    // The product id is compared as exactly four bytes.
    std::span<const uint8_t, 4> product = sdm::Field<sdm::target::kProductId, 4>(target.property);
    if (std::string(product.begin(), product.end()) != "MSA2") continue;
    target.targetType = kTargetTypeMsa2;
    // The mask clears bits 48 to 55 of every LUN of a matching target.
    for (uint64_t& lun : target.luns) lun &= ~(uint64_t{0xFF} << 48);
  }
}

// Physical ports and FCoE engine copies in ascending WWPN text order; a port
// whose WWPN is already present goes after it. Virtual ports stay out.
std::list<SortedPort> SortAdapterList(const CoreDeviceList& devices) {
  std::list<SortedPort> sorted;
  std::optional<SubSystemList> subsystems = LoadSubSystemList(AdaptersPropertiesPath());
  (void)subsystems;  // the temporary entries of the sort only need the serial numbers
  int fcoeBoardPorts = 0;
  auto insertByWwpn = [&sorted](SortedPort port) {
    auto position = std::find_if(sorted.begin(), sorted.end(),
                                 [&port](const SortedPort& other) { return other.wwpnText > port.wwpnText; });
    sorted.insert(position, std::move(port));
  };
  for (const HBADeviceRecord& device : devices) {
    // A port with both WWNN and WWPN blank is left out entirely.
    if (IsBlank(device.WWNN()) && IsBlank(device.WWPN())) continue;
    SortedPort port{device, GetSerialNo(device), LowerHexText(device.WWPN())};
    int32_t portNumber = GetAdapterPciPhysicalPortNumber(device);

    SubsystemIds nvramIds = NvramSubsystemIds(device);
    bool fcoeEngine = false;
    // Among ports with these NVRAM and chip ids, the first, third and so on get an engine copy,
    // counted in core list order.
    if (nvramIds.ssdid == 0x010E && nvramIds.ssvid == kCorvaneVendorId && device.DeviceId() == 0xD010) {
      fcoeEngine = (fcoeBoardPorts++ % 2) == 0;
    }
    MarkMsa2Targets(port.record);
    uint16_t kind = device.PortKind();
    if (kind == sdm::node::kPortKindPhysical) {
      port.record.physicalPortNumber = portNumber;
      // The computed number is also written into the copied chip record's library port field.
      sdm::PutLe32<sdm::chip::kLibraryPortNumber>(port.record.chipProperty, static_cast<uint32_t>(portNumber));
    }
    // The copy is taken before the port is moved and keeps the physical renumbering; it then gets
    // the engine port kind. A non-physical port can therefore add only its engine copy.
    SortedPort engine = port;
    if (kind == sdm::node::kPortKindPhysical) insertByWwpn(std::move(port));
    if (fcoeEngine) {
      klog::AppLog(klog::kDebug, "SortAdapterList: Adding FCoE Engine to Adapter list");
      sdm::PutLe16<sdm::node::kPortKind>(engine.record.nodeProperty, sdm::node::kPortKindFcoeEngine);
      insertByWwpn(std::move(engine));
    }
  }
  return sorted;
}

// Ports with equal serial numbers keep their WWPN order.
void OrderBySerialNumber(std::list<SortedPort>& ports) {
  // stable_sort keeps the WWPN order among equal serials. The comparison is byte-wise and
  // case-sensitive.
  std::vector<SortedPort> ordered(std::make_move_iterator(ports.begin()), std::make_move_iterator(ports.end()));
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const SortedPort& a, const SortedPort& b) { return a.serialNumber < b.serialNumber; });
  ports.assign(std::make_move_iterator(ordered.begin()), std::make_move_iterator(ordered.end()));
}

// A four-port board made of two function pairs numbers its ports 1 to 4:
// the second port 1 of a board becomes 3, the second port 2 becomes 4.
void NumberPhysicalPorts(std::list<SortedPort>& ports) {
  // The pointer refers to a serial number inside the list being walked, which is not resized
  // during the loop.
  const std::string* previousSerial = nullptr;
  bool port1Seen = false;
  bool port2Seen = false;
  for (SortedPort& port : ports) {
    int ispType = IspTypeOf(port.record);
    // CNA chips and non-physical ports are skipped and keep their numbers; they also do not reset
    // the board tracking.
    if (IsCnaIspType(ispType) || port.record.PortKind() != sdm::node::kPortKindPhysical) continue;
    int32_t number = GetAdapterPciPhysicalPortNumber(port.record);
    if (previousSerial == nullptr || *previousSerial != port.serialNumber) {
      // The first port of a new board only records which of 1 and 2 it is. For example, one board
      // numbered 1, 2, 1, 2 becomes 1, 2, 3, 4.
      port1Seen = number == 1;
      port2Seen = number == 2;
    } else if (number == 1) {
      if (port1Seen) number = 3;
      port1Seen = true;
    } else if (number == 2) {
      if (port2Seen) number = 4;
      port2Seen = true;
    }
    port.record.physicalPortNumber = number;
    previousSerial = &port.serialNumber;
  }
}

AdapterEntry CreateAdapterEntryFromSDMDevice(const HBADeviceRecord& port, const std::string& serialNumber) {
  AdapterEntry entry;
  const sdm::ChipPropertyRecord& chip = port.chipProperty;
  entry.instance = port.instance;
  // A number of 0 or less leaves the entry's default port number in place.
  if (port.physicalPortNumber > 0) entry.physicalPortNumber = port.physicalPortNumber;
  entry.sdmHandle = port.sdmHandle;
  uint16_t location = sdm::Le16<sdm::chip::kPciLocation>(chip);
  // The device comes from the low four bits and the function from bits 5 to 7 of the same location
  // word.
  entry.pciDevice = static_cast<uint8_t>(location & 0x0F);
  entry.pciFunction = static_cast<uint8_t>((location >> 5) & 0x07);
  entry.pciBus = static_cast<uint8_t>(sdm::Le16<sdm::chip::kPciBus>(chip));
  entry.beaconState = port.beaconState;
  int ispType = IspTypeOf(port);
  entry.entryKind = IsFirstGenerationFc(ispType) ? 1 : 2;
  entry.virtualPortId = sdm::Le16<sdm::node::kVirtualPortId>(port.nodeProperty);
  entry.ssvid = sdm::Le16<sdm::chip::kSubsystemVendorId>(chip);
  entry.ssdid = sdm::Le16<sdm::chip::kSubsystemDeviceId>(chip);
  entry.deviceId = sdm::Le16<sdm::chip::kDeviceId>(chip);
  entry.chipType = sdm::Le16<sdm::chip::kChipType>(chip);
  entry.wwnn = port.WWNN();
  entry.wwpn = port.WWPN();
  if (CarriesEnodeMacAddress(ispType) || IsCnaChipDeviceId(entry.deviceId)) {
    std::span<const uint8_t, 6> mac = sdm::Field<sdm::nvram::kEnodeMac, 6>(port.nvram1);
    std::copy(mac.begin(), mac.end(), entry.enodeMac.begin());
  }
  std::string model = RecordText<sdm::node::kModel, sdm::node::kModelSize>(port.nodeProperty);
  SubsystemIds nvramIds = NvramSubsystemIds(port);
  // The suffix is added once, and only for boards for which GetSunBoardType returns non-zero.
  if (GetSunBoardType(nvramIds.ssdid, nvramIds.ssvid) != 0 && model.find("-S") == std::string::npos) model += "-S";
  entry.model = Cut(model, kModelMax);
  entry.serialNumber = Cut(serialNumber, kSerialNumberMax);
  entry.wwpnText = LowerHexText(entry.wwpn);
  entry.wwnnText = LowerHexText(entry.wwnn);
  entry.fcPortId = port.FcPortId();
  entry.portKind = port.PortKind();
  entry.qosType = port.qosType;
  entry.qosValue = port.qosValue;
  uint32_t speed = sdm::Le16<sdm::port::kSpeed>(port.portProperty);
  // A reported speed of 16 is stored as 10; every other value is kept as is.
  entry.portSpeed = speed == 16 ? 10 : speed;
  for (const Wwn& virtualPort : port.virtualPorts) {
    // Virtual WWNs are copied up to the first blank one.
    if (IsBlank(virtualPort)) break;
    entry.virtualPorts.push_back(virtualPort);
  }
  return entry;
}

void BuildAdapterEntryList(const std::list<SortedPort>& ports) {
  std::optional<SubSystemList> subsystems = LoadSubSystemList(AdaptersPropertiesPath());
  for (const SortedPort& port : ports) {
    SubsystemIds nvramIds = NvramSubsystemIds(port.record);
    AdapterEntry entry = CreateAdapterEntryFromSDMDevice(port.record, port.serialNumber);
    if (subsystems) {
      if (const SubSystemEntry* line = FindSubSystemInSubSystemList(*subsystems, nvramIds.ssdid, nvramIds.ssvid)) {
        entry.inSubsystemList = true;
        // Support is a plain substring test for "TRUE", which is case-sensitive.
        entry.supported = line->supported.find("TRUE") != std::string::npos ? 1 : 0;
        entry.description = Cut(line->description, kDescriptionMax);
      }
    }
    // An engine copy carries its port's WWNs, so only the first of the two in list order gets an
    // entry.
    if (FindAdapterEntry(entry.wwnn, entry.wwpn) != nullptr) continue;
    klog::AppLog(klog::kDebug, "BuildAdapterEntryList: Adding Instance=%d WWPN=%s", static_cast<int>(entry.instance),
                 WwnHyphenText(entry.wwpn).c_str());
    AddEntryLookups(g_adapterEntryList.emplace_back(std::move(entry)));
  }
}

}  // namespace

int BuildHBADevices() {
  std::list<SortedPort> ports = SortAdapterList(CoreDevices());
  OrderBySerialNumber(ports);
  NumberPhysicalPorts(ports);
  // The entry list is rebuilt before the HBA list is freed, because BuildHbaLookups reads serial
  // numbers through the entries.
  ClearAdapterEntryList();
  BuildAdapterEntryList(ports);

  FreeHbaList();
  for (SortedPort& port : ports) {
    HBADeviceRecord& record = g_hbaList.emplace_back(std::move(port.record));
    std::string model = RecordText<sdm::node::kModel, sdm::node::kModelSize>(record.nodeProperty);
    SubsystemIds nvramIds = NvramSubsystemIds(record);
    if (ApplyOemModelRename(nvramIds.ssdid, model) != 0) {
      std::span<uint8_t, sdm::node::kModelSize> field =
          sdm::MutableField<sdm::node::kModel, sdm::node::kModelSize>(record.nodeProperty);
      std::fill(field.begin(), field.end(), uint8_t{0});
      // The field is zero-filled and at most size-1 characters are copied, so the renamed model
      // always ends in a zero byte.
      std::copy_n(model.begin(), std::min(model.size(), field.size() - 1), field.begin());
    }
    klog::CoreTrace(klog::kDebug, "BuildHBADevices: Adding (HBA %d %s %s) to HBA list.",
                    static_cast<int>(record.instance), WwnHyphenText(record.WWPN()).c_str(), model.c_str());
  }
  klog::CoreTrace(klog::kDebug, "BuildHBADevices: Added %d HBA(s)", static_cast<int>(g_hbaList.size()));
  // This runs after every record is in place, so the pointers the lookups keep do not change.
  BuildHbaLookups();
  for (HBADeviceRecord& record : g_hbaList) {
    SubsystemIds nvramIds = NvramSubsystemIds(record);
    if (IsSingleBiosChipBoard(nvramIds.ssdid, nvramIds.ssvid) != 0) ShareBootCodeVersion(record);
  }
  // The result is always 0.
  return 0;
}

const HbaList& GetHbaList() { return g_hbaList; }
HbaList& MutableHbaList() { return g_hbaList; }
const AdapterEntryList& GetAdapterEntryList() { return g_adapterEntryList; }
std::size_t HbaListCount() { return g_hbaList.size(); }

int UpdateHBADeviceNodeProperty(const AdapterEntry& entry) {
  for (HBADeviceRecord& port : g_hbaList) {
    // Only the first port in list order with these WWNs is refreshed.
    if (port.WWNN() != entry.wwnn || port.WWPN() != entry.wwpn) continue;
    sdm::NodePropertyRecord fresh{};
    const sdm::Status status = sdm::Api().SDGetHbaDeviceNodeProperty(port.sdmHandle, fresh.data());
    if (status != sdm::kStatusSuccess) {
      klog::CoreTrace(klog::kDebug, "UpdateHBADeviceNodeProperty: Unable to read node property of HBA %d (0x%x %s)!",
                      static_cast<int>(port.instance), status, sdm::ErrorText(status).c_str());
      // The library status is passed back as it is; the stored record is left unchanged.
      return static_cast<int>(status);
    }
    // The port kind is the program's own for FCoE engines; keep it.
    const uint16_t kind = port.PortKind();
    port.nodeProperty = fresh;
    sdm::PutLe16<sdm::node::kPortKind>(port.nodeProperty, kind);
    return 0;
  }
  return kStatusNoAdapterEntry;
}

void FreeHbaList() {
  g_hbaList.clear();
  g_lookups.hbaByWwns.clear();
  g_lookups.hbaPortsByBoard.clear();
  g_lookups.likePortIndex.clear();
  g_lookups.likePortWalkEnd.clear();
}

void ClearAdapterEntryList() {
  g_lookups.entryByWwns.clear();
  g_lookups.entriesByBoard.clear();
  g_adapterEntryList.clear();
}

const AdapterEntry* FindAdapterEntry(const Wwn& wwnn, const Wwn& wwpn) {
  // A hashed lookup, filled as each entry is appended in BuildAdapterEntryList.
  auto found = g_lookups.entryByWwns.find({wwnn, wwpn});
  return found != g_lookups.entryByWwns.end() ? found->second : nullptr;
}

const AdapterEntry* FindAdapterEntry(const HBADeviceRecord& port) { return FindAdapterEntry(port.WWNN(), port.WWPN()); }

const std::vector<const AdapterEntry*>& AdapterEntriesOnBoard(const std::string& serialNumber) {
  static const std::vector<const AdapterEntry*> kNone;
  // An empty serial matches no board and gives a static empty list.
  if (serialNumber.empty()) return kNone;
  auto found = g_lookups.entriesByBoard.find(BoardKey(serialNumber));
  return found != g_lookups.entriesByBoard.end() ? found->second : kNone;
}

std::size_t BoardPortCount(const std::string& serialNumber) {
  if (serialNumber.empty()) return 0;
  auto found = g_lookups.hbaPortsByBoard.find(BoardKey(serialNumber));
  // Counts the HBA list ports whose serial, compared without regard to case, names this board.
  return found != g_lookups.hbaPortsByBoard.end() ? found->second : 0;
}

int LikePortIndex(const HBADeviceRecord& port) {
  if (auto listed = g_lookups.likePortIndex.find(KeyOf(port)); listed != g_lookups.likePortIndex.end()) {
    return listed->second;
  }
  // Ids never seen in the walk give -1.
  auto walked = g_lookups.likePortWalkEnd.find(IdsKeyOf(port));
  return walked != g_lookups.likePortWalkEnd.end() ? walked->second : -1;
}

const HBADeviceRecord* FindHba(const Wwn& wwnn, const Wwn& wwpn) {
  auto found = g_lookups.hbaByWwns.find({wwnn, wwpn});
  return found != g_lookups.hbaByWwns.end() ? found->second : nullptr;
}

const HBADeviceRecord* FindHbaByInstance(uint32_t instance) {
  // A linear search that returns the first match, so for a shared instance the port comes before
  // its engine copy.
  for (const HBADeviceRecord& port : g_hbaList) {
    if (port.instance == instance) return &port;
  }
  return nullptr;
}

const HBADeviceRecord* FindHbaOf(const AdapterEntry& entry) { return FindHba(entry.wwnn, entry.wwpn); }

const HBADeviceRecord* FindHbaByWwpn(const Wwn& wwpn) {
  for (const HBADeviceRecord& port : g_hbaList) {
    if (port.WWPN() == wwpn) return &port;
  }
  return nullptr;
}

int IspTypeOf(const HBADeviceRecord& port) { return GetIspType(port.DeviceId()); }

SubsystemIds NvramSubsystemIds(const HBADeviceRecord& port) { return port.nvramIds; }

SubsystemIds ChipSubsystemIds(const HBADeviceRecord& port) {
  return {sdm::Le16<sdm::chip::kSubsystemVendorId>(port.chipProperty),
          sdm::Le16<sdm::chip::kSubsystemDeviceId>(port.chipProperty)};
}

std::string SerialNumberOf(const HBADeviceRecord& port) {
  // The entry's serial has been cut to 31 characters; without an entry the serial is worked out
  // again from the record.
  if (const AdapterEntry* entry = FindAdapterEntry(port)) return entry->serialNumber;
  return GetSerialNo(port);
}

int32_t PhysicalPortNumberOf(const HBADeviceRecord& port) {
  const AdapterEntry* entry = FindAdapterEntry(port);
  // A port without an entry, or whose entry has no positive number, counts as port 1.
  return entry != nullptr && entry->physicalPortNumber > 0 ? entry->physicalPortNumber : 1;
}

std::string GetSerialNo(const HBADeviceRecord& port) {
  klog::AppLog(klog::kDebug, "GetSerialNo: Enter...");
  if (HasVpdSerialNumber(IspTypeOf(port))) {
    std::optional<std::string> serial = mbi::RetrieveSpecificVPDField(port, "SN", kSerialNumberMax);
    // When there is no VPD serial or the field cannot be read, the node property bytes are used.
    if (serial) return *serial;
  }
  std::span<const uint8_t, 3> bytes = sdm::Field<sdm::node::kSerialBytes, 3>(port.nodeProperty);
  // For example, bytes 0x01, 0x86, 0xA0 give 65536+40960+134=106630, printed as "B06630". The
  // largest value, 2097151, gives letter 'U'.
  uint32_t value = (bytes[0] & 0x1Fu) * 65536u + bytes[2] * 256u + bytes[1];
  return klog::FormatCut(kSerialNumberMax, "%c%05d", static_cast<char>('A' + value / 100000),
                         static_cast<int>(value % 100000));
}

int32_t GetAdapterPciPhysicalPortNumber(const HBADeviceRecord& port) {
  sdm::ChipPropertyRecord chip = port.chipProperty;
  const sdm::EntryPoints& api = sdm::Api();
  // Fresh chip data is used when the library can give it; otherwise the stored copy, including any
  // number written during sorting, is used.
  if (api.SDGetHbaDeviceChipProperty != nullptr) {
    sdm::ChipPropertyRecord fresh{};
    sdm::Status status = api.SDGetHbaDeviceChipProperty(port.sdmHandle, fresh.data());
    if (status == sdm::kStatusSuccess) {
      chip = fresh;
    } else {
      klog::CoreTrace(klog::kInfo, "SDGetHbaDeviceChipProperty failed (0x%x) (%s)", static_cast<unsigned>(status),
                      sdm::ErrorText(status).c_str());
    }
  }
  // Functions 0, 2 and 6 are the first port of a pair, 1, 3 and 7 the second.
  constexpr int32_t kPciPortOfFunction[8] = {1, 2, 1, 2, 0, 0, 1, 2};
  // Functions 4 and 5 map to 0, so for them the library's port number alone decides.
  int32_t pciPort = kPciPortOfFunction[(sdm::Le16<sdm::chip::kPciLocation>(chip) >> 5) & 0x07];
  int32_t libraryPort = static_cast<int32_t>(sdm::Le32<sdm::chip::kLibraryPortNumber>(chip));
  // For example, function 3 with library port 0 gives 2, and library port 4 on function 0 gives 4.
  return std::max(libraryPort, pciPort);
}

std::string CleanModelText(const HBADeviceRecord& port) {
  std::string model = RecordText<sdm::node::kModel, sdm::node::kModelSize>(port.nodeProperty);
  // Drops at most one leading whitespace character; the loop below then drops every character that
  // is neither alphanumeric nor punctuation, so "ab c-1" becomes "abc-1".
  if (!model.empty() && std::isspace(static_cast<unsigned char>(model.front()))) model.erase(0, 1);
  std::string cleaned;
  for (char c : model) {
    if (std::isalnum(static_cast<unsigned char>(c)) || std::ispunct(static_cast<unsigned char>(c))) cleaned += c;
  }
  return cleaned;
}

std::string WwnHyphenText(const Wwn& w) {
  return klog::FormatCut(23, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                         w[7]);
}

bool SameBoard(const std::string& serialA, const std::string& serialB) {
  // An empty first serial is never the same board, even when the second is empty too.
  return !serialA.empty() && EqualIgnoringCase(serialA, serialB);
}

}  // namespace inventory
