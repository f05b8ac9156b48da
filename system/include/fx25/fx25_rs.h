// Reed-Solomon code of FX.25: symbols are bytes of GF(2^8) (field polynomial
// x^8 + x^4 + x^3 + x^2 + 1, primitive element alpha = 2), code words of 255
// bytes with 16, 32 or 64 check bytes whose generator has the roots alpha^1,
// alpha^2, ..., the first byte sent the highest power of x. A shorter block
// is the 255-byte word whose data bytes end in zeros that are not sent: on
// air the data part comes first, then the check bytes, and the zeros lie
// between them (so Dire Wolf's encoder and decoder have it). Every function
// takes the block as sent. The tables are built by the compiler and live in
// flash.
#pragma once

#include <array>
#include <cstdint>

constexpr uint16_t FX25_RS_BLOCK_MAX = 255;
constexpr uint8_t FX25_RS_ROOTS_MAX = 64;
constexpr uint16_t FX25_RS_FIELD_POLY = 0x11D;

// --- GF(2^8) ------------------------------------------------------------------------
namespace fx25_gf_detail {
// alpha^i for i = 0..509, so that a sum of two logarithms needs no reduction.
constexpr std::array<uint8_t, 2 * 255> make_exp() {
  std::array<uint8_t, 2 * 255> t{};
  unsigned v = 1;
  for (unsigned i = 0; i < 255; ++i) {
    t[i] = static_cast<uint8_t>(v);
    t[i + 255] = static_cast<uint8_t>(v);
    v <<= 1;
    if ((v & 0x100u) != 0) {
      v ^= FX25_RS_FIELD_POLY;
    }
  }
  return t;
}
constexpr std::array<uint8_t, 2 * 255> EXP = make_exp();
constexpr std::array<uint8_t, 256> make_log() {
  std::array<uint8_t, 256> t{};  // log of 0 is never read
  for (unsigned i = 0; i < 255; ++i) {
    t[EXP[i]] = static_cast<uint8_t>(i);
  }
  return t;
}
}  // namespace fx25_gf_detail

inline constexpr std::array<uint8_t, 2 * 255> fx25_gf_exp = fx25_gf_detail::EXP;
inline constexpr std::array<uint8_t, 256> fx25_gf_log = fx25_gf_detail::make_log();

// alpha has order 255 (the polynomial is primitive): its powers reach every
// non-zero byte once.
static_assert(fx25_gf_exp[0] == 1 && fx25_gf_exp[1] == 2 && fx25_gf_exp[8] == 0x1D && fx25_gf_exp[255] == 1);
static_assert([] {
  std::array<bool, 256> seen{};
  for (unsigned i = 0; i < 255; ++i) {
    if (seen[fx25_gf_exp[i]] || fx25_gf_exp[i] == 0) {
      return false;
    }
    seen[fx25_gf_exp[i]] = true;
  }
  return true;
}());

[[gnu::always_inline]] constexpr uint8_t fx25_gf_mul(uint8_t a, uint8_t b) {
  return a == 0 || b == 0 ? 0 : fx25_gf_exp[fx25_gf_log[a] + fx25_gf_log[b]];
}
// a / b for b != 0.
[[gnu::always_inline]] constexpr uint8_t fx25_gf_div(uint8_t a, uint8_t b) {
  return a == 0 ? 0 : fx25_gf_exp[fx25_gf_log[a] + 255 - fx25_gf_log[b]];
}

// --- Generator polynomials -----------------------------------------------------
namespace fx25_gf_detail {
// g(x) = (x + alpha^1)(x + alpha^2)...(x + alpha^roots), coefficients from
// x^0 up; the leading 1 of x^roots is left out.
template <uint8_t ROOTS>
constexpr std::array<uint8_t, ROOTS> make_generator() {
  std::array<uint8_t, ROOTS + 1> g{};
  g[0] = 1;
  for (unsigned i = 1; i <= ROOTS; ++i) {
    const uint8_t root = EXP[i];
    for (unsigned j = i; j > 0; --j) {  // g = g * x + g * root
      g[j] = static_cast<uint8_t>(g[j - 1] ^ fx25_gf_mul(g[j], root));
    }
    g[0] = fx25_gf_mul(g[0], root);
  }
  std::array<uint8_t, ROOTS> out{};
  for (unsigned j = 0; j < ROOTS; ++j) {
    out[j] = g[j];
  }
  return out;
}
}  // namespace fx25_gf_detail

inline constexpr std::array<uint8_t, 16> fx25_rs_generator_16 = fx25_gf_detail::make_generator<16>();
inline constexpr std::array<uint8_t, 32> fx25_rs_generator_32 = fx25_gf_detail::make_generator<32>();
inline constexpr std::array<uint8_t, 64> fx25_rs_generator_64 = fx25_gf_detail::make_generator<64>();

// The generator of `roots` check bytes (16, 32 or 64), low coefficients
// first; null for any other count.
const uint8_t* fx25_rs_generator(uint8_t roots);

// --- Encoder -------------------------------------------------------------------
// The roots check bytes of a data part of data_len bytes (at most 255 -
// roots), in the order they are sent: the remainder of the word's data,
// times x^roots, divided by the generator. `check` may follow `data` at once.
void fx25_rs_encode(const uint8_t* data, uint8_t data_len, uint8_t roots, uint8_t* check);

// --- Decoder -------------------------------------------------------------------
// Room the decoder works in, lent by its caller: syndromes, the error
// locator and two polynomials of its construction, the error evaluator and
// the error positions.
constexpr uint16_t fx25_rs_work_len(uint8_t roots) { return roots + 3 * (roots / 2 + 1) + roots / 2 + roots / 2; }
constexpr uint16_t FX25_RS_WORK_LEN = fx25_rs_work_len(FX25_RS_ROOTS_MAX);

constexpr int16_t FX25_RS_UNCORRECTABLE = -1;
// Corrects the block (data_len data bytes, then the roots check bytes) in
// place: the number of bytes corrected (0 when it was intact), or
// FX25_RS_UNCORRECTABLE when more than roots / 2 bytes are wrong as far as
// the code can tell; the block is then left as it came. `work` holds at
// least fx25_rs_work_len(roots) bytes.
int16_t fx25_rs_decode(uint8_t* block, uint8_t data_len, uint8_t roots, uint8_t* work);
