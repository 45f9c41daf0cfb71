// Writes the fuzzers' seed corpora into DIR/plain, DIR/enciphered and
// DIR/preferences: small site files covering the readers' rules.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "inventory/subsystem_list.h"

namespace {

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

const std::vector<std::string> kPreferenceFiles = {
    "node.agent.quiet.mode.enable\nnode.agent.quiet.mode.enable=1\n",
    "key\n# preferences\nother=2\nkey=value\n",
    "key\nkey=\nkey==x=y\r\n=key=z\n",
    "node.agent.quiet.mode.enable\n" + std::string(600, 'a') + "=node.agent.quiet.mode.enable=0\n",
};

bool WriteSeed(const std::filesystem::path& dir, std::size_t index, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / ("seed-" + std::to_string(index)), std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kelvara_fuzz_seeds DIR\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  bool written = true;
  std::size_t index = 0;
  for (const std::string& text : kAdapterLists) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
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
  if (!written) {
    std::cerr << "kelvara_fuzz_seeds: cannot write under " << root.string() << '\n';
    return 1;
  }
  return 0;
}
