// The whole station with its pulse anemometer and vane on the virtual board:
// the weather reports to the host carry the three-minute mean speed, the gust
// and the vector-mean direction of what the anemometer and vane delivered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rte_wx.h"
#include "devices/station_devices.h"
#include "support/cases.h"
#include "support/long_runs.h"
#include "support/wind_reference.h"
#include "vm/runner.h"

namespace {

using ::PrintTo;

constexpr vm::cycles_t SECOND_HOST_REPORT = vm::ms(241000);  // scheduler run 4, the ring full for a minute

class WindStation : public ::testing::Test {
 protected:
  void SetUp() override { vm::power_on(); }
  // The weather frames the host received, in TNC2 form.
  std::vector<std::string> host_weather() const { return host_weather_reports(devices.host()); }
  sim::StationDevices devices;
};

struct SteadyCase {
  const char* name;
  double m_s;        // a whole number of milliseconds between pulses
  double degrees;
  uint16_t tenths;   // what the anemometer's interval converts to
};

class WindStationSteady : public WindStation, public ::testing::WithParamInterface<SteadyCase> {};
LONG_RUNS(WindStation);
LONG_RUNS(WindStationSteady);

TEST_P(WindStationSteady, ReportsTheWindOfTheAnemometerAndVane) {
  const SteadyCase& c = GetParam();
  devices.anemometer().set_wind(c.m_s, c.degrees);
  vm::Station::get().run_until(SECOND_HOST_REPORT);
  const std::vector<std::string> reports = host_weather();
  ASSERT_EQ(reports.size(), 2u);
  // A one-second count of a vane frequency between two whole numbers is the
  // one or the other, as the edges fall against the second.
  const int count = static_cast<int>(wind_vane_hz(c.degrees));
  const int lowest = wind_vector_mean({wind_vane_reading_of_count(count)});
  const int highest = wind_vector_mean({wind_vane_reading_of_count(count + 1)});
  for (const std::string& r : reports) {
    const WindFields w = wind_fields(r);
    EXPECT_GE(w.direction, lowest) << r;
    EXPECT_LE(w.direction, highest) << r;
    EXPECT_EQ(w.speed_mph, wind_mph(c.tenths)) << r;
    EXPECT_EQ(w.gust_mph, wind_mph(c.tenths)) << r;
  }
  EXPECT_EQ(rte_wx_wind_qf, AN_WIND_QF_FULL);
}

INSTANTIATE_TEST_SUITE_P(Winds, WindStationSteady,
                         ::testing::Values(SteadyCase{"light_east", 2.0, 90.0, 20},
                                           SteadyCase{"fresh_south_west", 8.0, 225.0, 80},
                                           SteadyCase{"strong_north", 12.5, 2.0, 125},
                                           SteadyCase{"west", 5.0, 270.0, 50}),
                         case_name);

// The vane swings between 350 and 10 degrees halfway between the wind polls:
// half the ring each way, and the mean points north, not south.
TEST_F(WindStation, DirectionAcrossNorthAveragesToNorth) {
  devices.anemometer().set_wind(4.0, 350.0);
  vm::Station& station = vm::Station::get();
  bool east = false;
  for (vm::cycles_t t = vm::ms(5000); t < SECOND_HOST_REPORT; t += vm::ms(10000)) {
    station.run_until(t);
    devices.anemometer().set_wind(4.0, east ? 10.0 : 350.0);
    east = !east;
  }
  station.run_until(SECOND_HOST_REPORT);
  std::vector<uint16_t> ring;
  for (int i = 0; i < 9; ++i) {
    ring.push_back(wind_vane_reading(350.0));
    ring.push_back(wind_vane_reading(10.0));
  }
  const int mean = wind_vector_mean(ring);
  EXPECT_TRUE(mean >= 350 || mean <= 10) << mean;
  const std::vector<std::string> reports = host_weather();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(wind_fields(reports[1]).direction, mean) << reports[1];
}

// Gusts of 10 m/s in a 4 m/s wind: the gust field is the gust, the mean the
// ring's mean of both speeds.
TEST_F(WindStation, GustsRaiseTheGustAndTheMean) {
  devices.anemometer().set_wind(4.0, 180.0);
  devices.anemometer().set_gust(10.0);
  vm::Station::get().run_until(SECOND_HOST_REPORT);
  const std::vector<std::string> reports = host_weather();
  ASSERT_EQ(reports.size(), 2u);
  uint32_t sum = 0;
  int gusty = 0;
  for (const uint16_t s : rte_wx_windspeed) {
    EXPECT_TRUE(s == 40 || s == 100) << s;
    sum += s;
    gusty += s == 100 ? 1 : 0;
  }
  EXPECT_GE(gusty, 2);
  EXPECT_LE(gusty, 4);
  const WindFields w = wind_fields(reports[1]);
  EXPECT_EQ(w.gust_mph, wind_mph(100));
  EXPECT_EQ(w.speed_mph, wind_mph(static_cast<uint16_t>(sum / WIND_AVERAGE_LEN)));
  EXPECT_GT(w.speed_mph, wind_mph(40));
}

// Contact bounce on every pulse: the speed is still right, the QF says
// debounced.
TEST_F(WindStation, BouncingContactIsDebounced) {
  devices.anemometer().set_wind(5.0, 90.0);
  devices.anemometer().set_bounce(true);
  vm::Station::get().run_until(SECOND_HOST_REPORT);
  const std::vector<std::string> reports = host_weather();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(wind_fields(reports[1]).speed_mph, wind_mph(50));
  EXPECT_EQ(rte_wx_wind_qf, AN_WIND_QF_DEGRADED_DEBOUNCE);
}

}  // namespace
