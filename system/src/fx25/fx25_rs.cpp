// Reed-Solomon encoder and decoder of FX.25 (syndromes, Berlekamp-Massey,
// Chien search, Forney).
#include "fx25/fx25_rs.h"

#include <cstring>

namespace {

// Multiplies by alpha^log_b, log_b below 256. In line: the decoder's loops
// are made of it.
[[gnu::always_inline]] inline uint8_t gf_mul_exp(uint8_t a, unsigned log_b) {
  return a == 0 ? 0 : fx25_gf_exp[fx25_gf_log[a] + log_b];
}

inline unsigned gf_log_add(unsigned a, unsigned b) {
  const unsigned s = a + b;
  return s >= 255 ? s - 255 : s;
}

// p(alpha^log_x) for the polynomial with coefficients p[0..len), low first.
[[gnu::always_inline]] inline uint8_t gf_eval(const uint8_t* p, uint8_t len, unsigned log_x) {
  uint8_t v = 0;
  unsigned log_pow = 0;
  for (uint8_t i = 0; i < len; ++i) {
    v ^= gf_mul_exp(p[i], log_pow);
    log_pow = gf_log_add(log_pow, log_x);
  }
  return v;
}

}  // namespace

const uint8_t* fx25_rs_generator(uint8_t roots) {
  switch (roots) {
    case 16:
      return fx25_rs_generator_16.data();
    case 32:
      return fx25_rs_generator_32.data();
    case 64:
      return fx25_rs_generator_64.data();
    default:
      return nullptr;
  }
}

void fx25_rs_encode(const uint8_t* data, uint8_t data_len, uint8_t roots, uint8_t* check) {
  const uint8_t* const top = fx25_rs_generator(roots) + roots - 1;  // the highest coefficient first
  uint8_t* const last = check + roots - 1;
  for (uint8_t* c = check; c <= last; ++c) {
    *c = 0;
  }
  // One step of the division per byte of the 255-byte word's data: the data
  // part, then the zeros that are not sent.
  for (unsigned i = 0; i + roots < FX25_RS_BLOCK_MAX; ++i) {
    const uint8_t feedback = (i < data_len ? data[i] : 0) ^ check[0];
    const uint8_t* g = top;
    for (uint8_t* c = check; c < last; ++c) {
      *c = c[1] ^ fx25_gf_mul(*g--, feedback);
    }
    *last = fx25_gf_mul(*g, feedback);
  }
}

int16_t fx25_rs_decode(uint8_t* block, uint8_t data_len, uint8_t roots, uint8_t* work) {
  if (fx25_rs_generator(roots) == nullptr || data_len == 0 || data_len + roots > FX25_RS_BLOCK_MAX) {
    return FX25_RS_UNCORRECTABLE;
  }
  const uint8_t t = roots / 2;
  const uint16_t n = data_len + roots;
  const unsigned gap = FX25_RS_BLOCK_MAX - n;  // zeros between data and check bytes
  uint8_t* const syn = work;             // syn[j] = word(alpha^(j + 1))
  uint8_t* const lambda = syn + roots;   // error locator, t + 1 coefficients
  uint8_t* const prev = lambda + t + 1;  // the locator before its last change of length
  uint8_t* const tmp = prev + t + 1;
  uint8_t* const omega = tmp + t + 1;  // error evaluator, t coefficients
  uint8_t* const pos = omega + t;      // powers of x of the errors found

  // Syndromes: the 255-byte word, first byte the highest power, at the
  // roots of the generator; the zeros between data and check bytes only
  // raise the power of what came before.
  bool intact = true;
  for (uint8_t j = 0; j < roots; ++j) {
    const unsigned log_root = j + 1u;
    uint8_t v = 0;
    const uint8_t* b = block;
    for (const uint8_t* end = block + data_len; b != end; ++b) {
      v = static_cast<uint8_t>(gf_mul_exp(v, log_root) ^ *b);
    }
    v = gf_mul_exp(v, log_root * gap % 255u);
    for (const uint8_t* end = block + n; b != end; ++b) {
      v = static_cast<uint8_t>(gf_mul_exp(v, log_root) ^ *b);
    }
    syn[j] = v;
    intact = intact && v == 0;
  }
  if (intact) {
    return 0;
  }

  // Berlekamp-Massey: the shortest recurrence that generates the syndromes.
  // Its length never falls, and its degree never exceeds it, so a length
  // beyond t settles the matter.
  std::memset(lambda, 0, t + 1u);
  std::memset(prev, 0, t + 1u);
  lambda[0] = 1;
  prev[0] = 1;
  uint8_t len = 0;
  uint8_t shift = 1;
  uint8_t prev_disc = 1;
  for (uint8_t k = 0; k < roots; ++k) {
    uint8_t disc = syn[k];
    for (uint8_t i = 1; i <= len; ++i) {
      disc ^= fx25_gf_mul(lambda[i], syn[k - i]);
    }
    if (disc == 0) {
      ++shift;
      continue;
    }
    const uint8_t coef = fx25_gf_div(disc, prev_disc);
    const bool longer = 2 * len <= k;
    if (longer) {
      std::memcpy(tmp, lambda, t + 1u);
    }
    for (uint8_t i = 0; i + shift <= t; ++i) {
      lambda[i + shift] ^= fx25_gf_mul(coef, prev[i]);
    }
    if (longer) {
      len = static_cast<uint8_t>(k + 1 - len);
      if (len > t) {
        return FX25_RS_UNCORRECTABLE;
      }
      std::memcpy(prev, tmp, t + 1u);
      prev_disc = disc;
      shift = 1;
    } else {
      ++shift;
    }
  }

  // Chien search: an error at the power p of x is a root alpha^-p of the
  // locator. Only the powers of sent bytes count (0..roots - 1 the check
  // bytes, the top data_len the data); a root among the zeros between them
  // means more errors than the code can place.
  // The terms lambda[j] * alpha^(-j p) for j = 1..len as logarithms,
  // LOG_ZERO for a zero term; lambda[0] is 1.
  constexpr uint8_t LOG_ZERO = 255;
  uint8_t* const term = tmp;
  for (uint8_t j = 1; j <= len; ++j) {
    term[j] = lambda[j] == 0 ? LOG_ZERO : fx25_gf_log[lambda[j]];
  }
  uint8_t found = 0;
  for (unsigned p = 0; p < FX25_RS_BLOCK_MAX; ++p) {
    if (p == roots && gap != 0) {
      for (uint8_t j = 1; j <= len; ++j) {
        if (term[j] != LOG_ZERO) {
          term[j] = static_cast<uint8_t>((term[j] + 255u - j * gap % 255u) % 255u);
        }
      }
      p += gap;
    }
    uint8_t v = 1;
    for (uint8_t j = 1; j <= len; ++j) {
      unsigned l = term[j];
      if (l != LOG_ZERO) {
        v ^= fx25_gf_exp[l];
        l += 255u - j;  // times alpha^-j, for the next power
        term[j] = static_cast<uint8_t>(l >= 255u ? l - 255u : l);
      }
    }
    if (v == 0) {
      if (found == len) {
        return FX25_RS_UNCORRECTABLE;
      }
      pos[found++] = static_cast<uint8_t>(p);
    }
  }
  if (found != len) {
    return FX25_RS_UNCORRECTABLE;
  }

  // Forney: with the first root alpha^1, the error at X is
  // omega(X^-1) / lambda'(X^-1), omega = syndromes * lambda mod x^roots.
  for (uint8_t i = 0; i < len; ++i) {
    uint8_t v = 0;
    for (uint8_t j = 0; j <= i; ++j) {
      v ^= fx25_gf_mul(lambda[j], syn[i - j]);
    }
    omega[i] = v;
  }
  // The formal derivative keeps the odd powers: lambda'[i] = lambda[i + 1] for even i.
  for (uint8_t j = 0; j < len; ++j) {
    tmp[j] = (j % 2 == 0) ? lambda[j + 1] : 0;
  }
  uint8_t* const value = prev;  // the error values, all worked out before any byte changes
  for (uint8_t k = 0; k < len; ++k) {
    const unsigned log_xinv = (255u - pos[k]) % 255u;
    const uint8_t num = gf_eval(omega, len, log_xinv);
    const uint8_t den = gf_eval(tmp, len, log_xinv);
    if (den == 0 || num == 0) {
      return FX25_RS_UNCORRECTABLE;
    }
    value[k] = fx25_gf_div(num, den);
  }
  for (uint8_t k = 0; k < len; ++k) {
    const unsigned p = pos[k];
    block[p < roots ? n - 1 - p : FX25_RS_BLOCK_MAX - 1 - p] ^= value[k];
  }
  return len;
}
