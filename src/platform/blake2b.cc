/*
 * Hashes a whole input in one call and keeps no state between calls. Blake2b seeds eight chaining
 * words from kIv, passes the input through Compress in 128-byte blocks and writes the words out
 * low byte first. Compress stirs one block into a sixteen-word work state with twelve rounds of
 * Mix, then folds that state back into the chaining words. Blocks must go in input order, since
 * each compression starts from the words the previous one left.
 */
#include "platform/blake2b.h"

#include <cstdint>
#include <cstring>

namespace haldwick {
namespace {

constexpr std::uint64_t kIv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// Row r is the order in which round r takes the sixteen message words; rows 10 and 11 repeat rows
// 0 and 1.
constexpr unsigned char kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

constexpr std::size_t kBlockBytes = 128;

std::uint64_t Rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

std::uint64_t LoadLittleEndian(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Mix(std::uint64_t* v, int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = Rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = Rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = Rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = Rotr(v[b] ^ v[c], 63);
}

// The compression function F: `counter` is the byte count so far, this
// block included.
void Compress(std::uint64_t* h, const unsigned char* block, std::uint64_t counter, bool last) {
  std::uint64_t v[16];
  std::uint64_t m[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= counter;  // the high word of the 128-bit counter stays 0 below 2^64 bytes
  if (last) v[14] = ~v[14];
  for (int i = 0; i < 16; ++i) m[i] = LoadLittleEndian(block + 8 * i);
  for (const auto& s : kSigma) {
    // Four calls mix the columns of the state seen as a 4 by 4 square, the next four its
    // diagonals.
    Mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    Mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    Mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    Mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    Mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    Mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    Mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    Mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

}  // namespace

void Blake2b(unsigned char* out, std::size_t out_size, std::string_view data) {
  std::uint64_t h[8];
  std::memcpy(h, kIv, sizeof(h));
  // The digest length is part of the starting state (0x01010020 for 32 bytes), so a shorter digest
  // is not a prefix of a longer one.
  h[0] ^= 0x01010000ULL ^ out_size;  // depth 1, fanout 1, no key
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t left = data.size();
  std::uint64_t counter = 0;
  // Every full block but the last; the last (also an empty input's) is
  // padded with zeros and compressed with the final flag.
  while (left > kBlockBytes) {
    counter += kBlockBytes;
    Compress(h, in, counter, false);
    in += kBlockBytes;
    left -= kBlockBytes;
  }
  // An input of 128 bytes skips the loop and fills this block; one of 129 leaves a single byte
  // here, with counter ending at 129.
  unsigned char block[kBlockBytes] = {};
  if (left > 0) std::memcpy(block, in, left);
  counter += left;
  Compress(h, block, counter, true);
  // Byte 9 is bits 8 to 15 of h[1]; an out_size above 64 would read past h.
  for (std::size_t i = 0; i < out_size; ++i) {
    out[i] = static_cast<unsigned char>(h[i / 8] >> (8 * (i % 8)));
  }
}

}  // namespace haldwick
