// The weather a --weather file sets: rows in rising time, every value a
// finite number the sensors can measure; anything else refused, with the
// line, never read as a made-up value.
#include "devices/weather.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Writes each case's rows to a file, loads it into a fresh weather object and checks either an
// interpolated value or the exact refusal. A null error selects the first path. On a refusal the
// object must still give its default values, so a load that fails part-way may not leave earlier
// rows behind.
struct CsvCase {
  const char* name;
  const char* rows;
  const char* error;  // null: the file is taken
};

class WeatherCsv : public ::testing::TestWithParam<CsvCase> {};

TEST_P(WeatherCsv, TakesOnlyFiniteValuesInRange) {
  const CsvCase& c = GetParam();
  const std::string path = ::testing::TempDir() + "velmora_weather_" + c.name + ".csv";
  std::ofstream(path) << c.rows;
  sim::Weather weather;
  std::string error;
  const bool taken = weather.load_csv(path, error);
  if (c.error == nullptr) {
    EXPECT_TRUE(taken) << error;
    // The rows give 5 degrees at 0 s and 15 at 10 s, so 5 s gives 5 + 10 * 5 / 10 = 10.
    EXPECT_DOUBLE_EQ(weather.at(vm::ms(5000)).temperature_c, 10.0);  // half-way between the rows
  } else {
    EXPECT_FALSE(taken);
    // The whole message is compared, path included, so each expected text starts with the colon
    // that follows the path.
    EXPECT_EQ(error, path + c.error);
    EXPECT_DOUBLE_EQ(weather.at(0).temperature_c, sim::WeatherValues{}.temperature_c) << "left as it was";
  }
}

// The good file also holds a comment and an empty line, which must be skipped. A file without rows
// has no line to blame, so its error carries no number.
INSTANTIATE_TEST_SUITE_P(
    Files, WeatherCsv,
    ::testing::Values(
        CsvCase{"Good", "# seconds,celsius,hpa,percent\n0,5,1013,50\n\n10,15,1000,60\n", nullptr},
        CsvCase{"NanTemperature", "0,nan,1013,50\n", ":1: celsius must be -55..125, hpa 300..1100, percent 0..100"},
        CsvCase{"InfPressure", "0,5,1013,50\n10,5,inf,50\n",
                ":2: celsius must be -55..125, hpa 300..1100, percent 0..100"},
        CsvCase{"NegativeInfHumidity", "0,5,1013,-inf\n",
                ":1: celsius must be -55..125, hpa 300..1100, percent 0..100"},
        CsvCase{"HumidityAboveFull", "0,5,1013,101\n",
                ":1: celsius must be -55..125, hpa 300..1100, percent 0..100"},
        CsvCase{"NanTime", "nan,5,1013,50\n", ":1: the seconds must be finite and rise from row to row"},
        CsvCase{"TimeGoesBack", "10,5,1013,50\n5,5,1013,50\n", ":2: the seconds must be finite and rise from row to row"},
        CsvCase{"MissingColumn", "0,5,1013\n", ":1: expected seconds,celsius,hpa,percent"},
        CsvCase{"TrailingText", "0,5,1013,50 x\n", ":1: expected seconds,celsius,hpa,percent"},
        CsvCase{"NoRows", "# nothing\n", ": no rows"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
