// Blowfish block cipher: 64-bit blocks, 16 rounds, keys of 1 to 72 bytes.
// Used in electronic codebook mode for the enciphered adapter subsystem list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace inventory {

class Blowfish {
 public:
  static constexpr std::size_t kBlockSize = 8;
  static constexpr std::size_t kMaxKeySize = 72;  // the key schedule reads no further

  // Runs the key schedule; throws std::invalid_argument for an empty key or one
  // longer than kMaxKeySize.
  explicit Blowfish(std::span<const uint8_t> key);

  // One block as its two 32-bit halves.
  void EncipherBlock(uint32_t& left, uint32_t& right) const;
  void DecipherBlock(uint32_t& left, uint32_t& right) const;

  // Every 8-byte block of `data` on its own (ECB), halves read and written
  // big-endian. Returns false, leaving `data` untouched, when its size is not
  // a multiple of the block size.
  [[nodiscard]] bool EncipherEcb(std::span<uint8_t> data) const;
  [[nodiscard]] bool DecipherEcb(std::span<uint8_t> data) const;

 private:
  uint32_t Feistel(uint32_t half) const;

  std::array<uint32_t, 18> p_{};
  std::array<std::array<uint32_t, 256>, 4> s_{};
};

}  // namespace inventory
