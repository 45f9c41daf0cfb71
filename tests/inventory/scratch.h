// Scratch files for the inventory tests: a private temporary directory, and
// capture of the trace file and console streams that klog writes to.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace inventory_test {

// Creates a directory with a random name under the system temp directory and removes it
// recursively on destruction, ignoring errors. Copying is deleted, so only one object ever removes
// a given directory.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("kelvara-inventory-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Joins the name onto the directory; it does not check whether the file exists.
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // path is returned; an existing file is replaced.
  std::string Write(const std::string& name, std::string_view bytes) const {
    std::ofstream(Path(name), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // Reads in 4 KiB chunks. The gcount test keeps the short final chunk, whose read fails at end of
  // file, and a missing file gives an empty string.
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::string text;
    std::array<char, 4096> chunk{};
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    return text;
  }

 private:
  std::filesystem::path path_;
};

// Routes klog's trace file and console streams into the scratch directory for
// the lifetime of the object.
class LogCapture {
 public:
  // Resets klog first so output settings from an earlier test cannot leak in, then turns debug
  // output on and points both console streams at one anonymous temporary file. The destructor
  // resets klog before console_ closes that file.
  explicit LogCapture(const ScratchDir& dir) : dir_(dir), console_(std::tmpfile()) {
    klog::ResetOutputState();
    klog::SetDebug(true);
    klog::SetConsoleStreams(console_.get(), console_.get());
  }
  ~LogCapture() { klog::ResetOutputState(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The trace file exists only after OpenTrace has been called, and Trace reads it back from the
  // scratch directory.
  void OpenTrace() { klog::OpenTraceFile(dir_.Path("trace.log").c_str()); }
  std::string Trace() const { return dir_.Read("trace.log"); }

  // Flushes and rewinds first, so each call returns everything written since construction, not
  // only text added since the last call.
  std::string Console() const {
    std::fflush(console_.get());
    std::rewind(console_.get());
    std::string text;
    for (int c = std::fgetc(console_.get()); c != EOF; c = std::fgetc(console_.get())) {
      text.push_back(static_cast<char>(c));
    }
    return text;
  }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  // Holds a reference, so the ScratchDir must outlive this object.
  const ScratchDir& dir_;
  std::unique_ptr<std::FILE, FileCloser> console_;
};

// Test names for parameterised cases that carry a `name`.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

}  // namespace inventory_test
