// Tables of cases: a case struct with a `name` names its test after it and
// prints as that name where a check fails (GoogleTest would print its bytes).
//
//   namespace {
//   struct SpeedCase { const char* name; uint16_t tenths; uint8_t mph; };
//   using ::PrintTo;
//   ...
//   INSTANTIATE_TEST_SUITE_P(Edges, WxSpeed, ::testing::Values(SpeedCase{"calm", 0, 0}, ...), case_name);
//
// The using-declaration puts the printer where GoogleTest looks for it: in the
// namespace of the case.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

template <class T>
concept NamedCase = requires(const T& c) { std::string_view(c.name); };

// The name generator of INSTANTIATE_TEST_SUITE_P for named cases.
inline constexpr auto case_name = []<NamedCase T>(const ::testing::TestParamInfo<T>& info) {
  return std::string(info.param.name);
};

template <NamedCase T>
void PrintTo(const T& c, std::ostream* os) {
  *os << c.name;
}
