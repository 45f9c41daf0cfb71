// The preference lookup over an arbitrary preference file. The input's first
// line is the key; the rest is the file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "inventory/preferences.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t keyEnd = std::min(input.find('\n'), input.size());
  const std::string key(input.substr(0, keyEnd));
  const std::string_view contents = input.substr(keyEnd == input.size() ? keyEnd : keyEnd + 1);

  std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
  if (!file) return 0;
  if (std::fwrite(contents.data(), 1, contents.size(), file.get()) != contents.size()) return 0;

  for (const std::string& asked : {key, std::string(inventory::kQuietModeKey)}) {
    if (const std::optional<std::string> value = inventory::PrefGetProperty(file.get(), asked)) {
      // A value is one piece of a line: between separators, never empty.
      fuzz::Check(!value->empty() && value->find_first_of("=\n") == std::string::npos);
    }
  }
  return 0;
}
