// The station as a KISS TNC on the virtual board, against Dire Wolf's tools:
// host frames go on air and atest decodes them; the start-up position frame
// reaches the host and decode_aprs reads it; bad host input changes nothing
// else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KissCommunication.h"
#include "main.h"
#include "devices/sampled_audio.h"
#include "station_config.h"
#include "devices/station_devices.h"
#include "support/ax25_frames.h"
#include "support/strict_hdlc.h"
#include "formats/tnc2.h"
#include "vm/board.h"
#include "vm/runner.h"
#include "formats/wav.h"

namespace {

class Station : public ::testing::Test {
 protected:
  void SetUp() override { vm::power_on(); }
  void run_ms(uint64_t ms) { vm::Station::get().run_for(vm::ms(ms)); }
  std::string write_wav(const char* name) const {
    const std::string path = ::testing::TempDir() + name;
    sim::WavWriter w;
    EXPECT_TRUE(w.open(path));
    for (const sim::TxBurst& b : radio.bursts()) {
      w.append(b);
    }
    w.close();
    return path;
  }
  sim::StationDevices devices;
  sim::RadioTx& radio = devices.radio_tx();
  sim::KissHost& host = devices.host();
};

TEST_F(Station, StartUpPositionReachesTheHostAndDecodeAprsReadsIt) {
  run_ms(5000);
  ASSERT_FALSE(host.received().empty());
  const sim::KissFrame& f = host.received().front();
  EXPECT_LT(vm::to_seconds(f.at), 5.0);
  EXPECT_EQ(f.command, 0x00);
  // QKVTRM <- own call, via WIDE1-1, UI, no layer 3, the beacon text.
  char text[200];
  std::snprintf(text, sizeof text, "=%07.2f%c%c%08.2f%c%c %s", static_cast<double>(static_cast<float>(_LAT)), _LATNS,
                _SYMBOL_F, static_cast<double>(static_cast<float>(_LON)), _LONWE, _SYMBOL_S, _COMMENT);
  const std::string info(text);
  ASSERT_GE(f.data.size(), 23u + info.size());
  EXPECT_EQ(std::string(f.data.begin() + 23, f.data.end()), info);
  EXPECT_TRUE(radio.bursts().empty()) << "the start-up frame is for the host only";

  // decode_aprs takes the monitor text on its standard input.
  const std::string tnc2 = std::string(_CALL) + ">QKVTRM,WIDE1-1:" + info;
  const std::string path = ::testing::TempDir() + "position.txt";
  std::FILE* t = std::fopen(path.c_str(), "w");
  std::fprintf(t, "%s\n", tnc2.c_str());
  std::fclose(t);
  const std::string out = run_tool("decode_aprs < " + path).output;
  EXPECT_NE(out.find("Position"), std::string::npos) << out;
  EXPECT_NE(out.find("N 49 16.7200, E 019 25.3800"), std::string::npos) << out;
  EXPECT_NE(out.find(_COMMENT), std::string::npos) << out;
  // Symbol '#' with overlay '1': a digipeater.
  EXPECT_NE(out.find("OVERLAY DIGI"), std::string::npos) << out;
  EXPECT_NE(out.find("overlay 1"), std::string::npos) << out;
}

TEST_F(Station, HostFramesGoOnAirAndAtestDecodesExactlyThem) {
  std::vector<uint8_t> all_bytes(256);
  for (int i = 0; i < 256; ++i) {
    all_bytes[i] = static_cast<uint8_t>(i);
  }
  const std::vector<std::vector<uint8_t>> frames = {
      ax25_frame("QX4AB", "APRS", {}),  // shortest: no information field
      ax25_frame("QX4AB", "APRS", {'f', 0x7E, 'l', 0x7F, 'a', 0x1B, 'g', 0xC0, 0xDB, 0xC0}),
      ax25_frame("QX4AB", "APRS", all_bytes),
      ax25_frame("QX4AB", "APRS", std::vector<uint8_t>(200, '~')),  // flag bytes: twice the queue room
      ax25_frame("QX4AB", "APRS", std::vector<uint8_t>{'>', 'o', 'k'}),
  };
  for (const auto& f : frames) {
    host.send(kiss_wrap(f));
  }
  run_ms(25000);
  EXPECT_EQ(host.pending(), 0u);
  std::vector<std::vector<uint8_t>> on_air;
  for (const sim::AirFrame& f : radio.frames()) {
    on_air.push_back(f.bytes);
  }
  ASSERT_EQ(on_air.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(on_air[i], frames[i]) << "frame " << i << ": " << on_air[i].size() << " bytes on air, sent "
                                    << frames[i].size();
  }
  EXPECT_EQ(kiss10m, frames.size());
  EXPECT_EQ(atest_frames(write_wav("host_frames.wav")), frames);
}

TEST_F(Station, FrameEndingInFiveOnesIsStuffedUpToItsClosingFlag) {
  // A strict HDLC receiver drops the frame if the zero after the FCS's last
  // five ones is missing; Dire Wolf and multimon-ng decode it either way.
  const std::vector<uint8_t> frame = frame_ending_in_five_ones();
  host.send(kiss_wrap(frame));
  run_ms(5000);
  ASSERT_EQ(radio.bursts().size(), 1u);
  int broken = 0;
  EXPECT_EQ(strict_hdlc_frames(sim::radio_tx_line_bits(radio.bursts().front()), &broken),
            std::vector<std::vector<uint8_t>>{frame});
  EXPECT_EQ(broken, 0);
  const std::string wav = write_wav("five_ones.wav");
  EXPECT_EQ(atest_frames(wav), std::vector<std::vector<uint8_t>>{frame});
  const std::string text(frame.begin() + 16, frame.end());
  const std::string multimon = run_tool("multimon-ng -q -a AFSK1200 -t wav " + wav).output;
  EXPECT_NE(multimon.find("AFSK1200: fm QX4AB-0 to APRS-0"), std::string::npos) << multimon;
  EXPECT_NE(multimon.find(text), std::string::npos) << multimon;
}

TEST_F(Station, GenPacketsAudioReachesTheHostAsTheSameFrames) {
  // Independent audio: Dire Wolf's generator, decoded by the station, read
  // back by the host model's own KISS decoder and printed by the TNC2
  // formatter, must be the texts the generator was given.
  const std::string dir = ::testing::TempDir();
  const std::string text = dir + "gen.txt", wav = dir + "gen.wav";
  std::FILE* t = std::fopen(text.c_str(), "w");
  std::fprintf(t, "QX4GEN>APRS,WIDE1-1:>first frame\nQX4GEN-7>APRS:!4916.72N/01925.38E-second<0xdb><0xc0>\n");
  std::fclose(t);
  run_tool("gen_packets -r 38400 -o " + wav + " " + text);
  sim::WavData data;
  std::string error;
  ASSERT_TRUE(sim::wav_read(wav, data, error)) << error;
  sim::SampledAudio audio(sim::wav_codes(data, 1.0), vm::ms(5000));  // after start-up
  devices.radio_in(&audio);
  run_ms(5000 + 4000);

  std::vector<std::string> at_host;
  for (const sim::KissFrame& f : host.received()) {
    if (f.command == 0x00 && vm::to_seconds(f.at) > 5.0) {
      at_host.push_back(sim::tnc2_format_frame(f.data.data(), f.data.size()));
    }
  }
  const std::vector<std::string> expected{"QX4GEN>APRS,WIDE1-1:>first frame<0x0a>",
                                          "QX4GEN-7>APRS:!4916.72N/01925.38E-second<0xdb><0xc0><0x0a>"};
  EXPECT_EQ(at_host, expected);
}

}  // namespace
