// kelvara-encipher: writes the enciphered form of a plain adapters.properties
// with the key built into kelvara, or deciphers one for inspection.
//
//   kelvara-encipher PLAIN ENCIPHERED       encipher
//   kelvara-encipher -d ENCIPHERED PLAIN    decipher ("-" writes to standard output)
//
// Exit status: 0 done, 1 input rejected or a file error, 2 usage.

#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/subsystem_list.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: kelvara-encipher PLAIN ENCIPHERED\n"
    "       kelvara-encipher -d ENCIPHERED PLAIN   (PLAIN may be - for standard output)\n";

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  std::array<char, 4096> chunk{};
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + in.gcount());
    if (bytes.size() > inventory::kSubSystemFileMax) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  const auto size = static_cast<std::streamsize>(bytes.size());
  if (path == "-") return static_cast<bool>(std::cout.write(data, size).flush());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return out.write(data, size) && out.flush();
}

int Fail(std::string_view message) {
  std::cerr << "kelvara-encipher: " << message << '\n';
  return kExitFailed;
}

// The lines kelvara reads as adapter lines, each with its line end; the
// headers, comments and blank lines it ignores are left out, since the
// enciphered reader takes every line as an adapter line.
std::vector<std::string> AdapterLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, end - start);
    if (inventory::IsSubSystemDataLine(line)) lines.emplace_back(line);
    start = end;
  }
  return lines;
}

int Encipher(const std::string& inputPath, const std::string& outputPath) {
  const std::optional<std::vector<uint8_t>> input = ReadWholeFile(inputPath);
  if (!input) return Fail("cannot read " + inputPath + " (or it is larger than 16 MiB)");
  const std::string_view text(reinterpret_cast<const char*>(input->data()), input->size());
  if (text.find('\0') != std::string_view::npos) return Fail(inputPath + " is not a text file");

  const std::vector<std::string> lines = AdapterLines(text);
  if (lines.empty()) return Fail(inputPath + " holds no adapter lines");
  std::string kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() > inventory::kSubSystemLineMax) {
      return Fail("adapter line " + std::to_string(i + 1) + " is longer than 2047 characters");
    }
    if (!inventory::PopulateSubSystemData(lines[i], 6)) {
      return Fail("adapter line " + std::to_string(i + 1) +
                  " has fewer than six fields; the enciphered list needs subsystem device id, "
                  "subsystem vendor id, ISP, description, supported and one more field");
    }
    kept += lines[i];
  }

  const std::span<const uint8_t> keptBytes(reinterpret_cast<const uint8_t*>(kept.data()),
                                           kept.size());
  const std::vector<uint8_t> enciphered = inventory::EncipherSubSystemList(keptBytes);
  // Read the result back the way kelvara will and compare with the plain reading.
  const std::optional<inventory::SubSystemList> readBack =
      inventory::ParseEncipheredSubSystemList(enciphered);
  if (!readBack || *readBack != inventory::ParseSubSystemListText(*input, inputPath)) {
    return Fail("the enciphered list does not read back as " + inputPath + " reads");
  }
  if (!WriteWholeFile(outputPath, enciphered)) return Fail("cannot write " + outputPath);
  return kExitDone;
}

int Decipher(const std::string& inputPath, const std::string& outputPath) {
  const std::optional<std::vector<uint8_t>> input = ReadWholeFile(inputPath);
  if (!input) return Fail("cannot read " + inputPath + " (or it is larger than 16 MiB)");
  std::vector<uint8_t> text = inventory::DecipherSubSystemList(*input);
  while (!text.empty() && text.back() == 0) text.pop_back();  // the block padding
  if (!WriteWholeFile(outputPath, text)) return Fail("cannot write " + outputPath);
  if (!inventory::ParseEncipheredSubSystemList(*input)) {
    std::cerr << "kelvara-encipher: note: kelvara would not read " << inputPath
              << " as an enciphered list\n";
  }
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] != "-d") return Encipher(args[0], args[1]);
  if (args.size() == 3 && args[0] == "-d") return Decipher(args[1], args[2]);
  std::cerr << kUsage;
  return kExitUsage;
}
