// KISS unescaping of a frame's data up to the FEND that closes it.
#include "kiss/kiss_framing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/cases.h"

namespace {

using ::PrintTo;

// Runs kiss_unescape over a table of encoded inputs, one test per row. Each row gives the input
// bytes, the room for output and the expected result: a length with its decoded bytes, or one of
// the two KISS_UNESCAPE codes. The test body checks the result first, then the byte after the
// output, then the data.
struct UnescapeCase {
  const char* name;
  std::vector<uint8_t> input;
  uint16_t output_size;
  int16_t length;  // or KISS_UNESCAPE_OPEN, KISS_UNESCAPE_BROKEN
  // Compared only when the result is zero or more, so the rows expecting a code leave it empty.
  std::vector<uint8_t> data;
};


class KissUnescape : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(KissUnescape, DataUpToTheClosingFend) {
  const UnescapeCase& c = GetParam();
  std::vector<uint8_t> out(c.output_size + 1, 0xAA);  // one guard byte past the end
  const int16_t n = kiss_unescape(c.input.data(), static_cast<uint16_t>(c.input.size()), out.data(), c.output_size);
  // Stops the test on a mismatch, so n is the row's own length when it bounds the copy below.
  ASSERT_EQ(n, c.length);
  EXPECT_EQ(out[c.output_size], 0xAA) << "wrote past the output";
  if (n >= 0) {
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, KissUnescape,
    ::testing::Values(UnescapeCase{"plain", {'a', 'b', FEND, 'c'}, 8, 2, {'a', 'b'}},
                      UnescapeCase{"empty", {FEND}, 8, 0, {}},
                      UnescapeCase{"escaped_fend_and_fesc", {FESC, TFEND, 'x', FESC, TFESC, FEND}, 8, 3,
                                   {FEND, 'x', FESC}},
                      UnescapeCase{"unknown_escape_adds_nothing", {'a', FESC, 'q', 'b', FEND}, 8, 2, {'a', 'b'}},
                      UnescapeCase{"escape_cut_off", {'a', FESC}, 8, KISS_UNESCAPE_OPEN, {}},
                      // The FEND ends the frame, never an escape that joins the next one to it.
                      UnescapeCase{"fend_after_fesc", {'a', FESC, FEND, 'b', FEND}, 8, KISS_UNESCAPE_BROKEN, {}},
                      UnescapeCase{"no_closing_fend", {'a', 'b', 'c'}, 8, KISS_UNESCAPE_OPEN, {}},
                      UnescapeCase{"exactly_fills_the_output", {'a', 'b', FEND}, 2, 2, {'a', 'b'}},
                      UnescapeCase{"longer_than_the_output", {'a', 'b', 'c', FEND}, 2, KISS_UNESCAPE_OPEN, {}}),
    case_name);

}  // namespace
