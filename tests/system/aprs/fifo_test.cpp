// The byte queue between modem and link layer.
#include "aprs/fifo.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Each test gets an empty queue over 512 zeroed bytes; head and tail point into this array, so
// tests can compare them with its addresses.
class Fifo : public ::testing::Test {
 protected:
  void SetUp() override { fifo_init(&fb, storage.data(), static_cast<uint16_t>(storage.size())); }
  std::array<uint8_t, 512> storage{};
  FIFOBuffer fb{};
};

// One slot stays free, so a full queue, with tail just behind head, differs from an empty one.
TEST_F(Fifo, HoldsOneByteLessThanItsStorage) {
  for (int i = 0; i < 511; ++i) {
    ASSERT_FALSE(fifo_isfull(&fb)) << i;
    fifo_putc(static_cast<uint8_t>(i), &fb);
  }
  EXPECT_TRUE(fifo_isfull(&fb));
  fifo_putc(0xAA, &fb);  // dropped
  for (int i = 0; i < 511; ++i) {
    // Values wrap at 256: the byte put in for i = 300 reads back as 44.
    ASSERT_EQ(fifo_getc(&fb), i & 0xFF) << i;
  }
  EXPECT_EQ(fifo_getc(&fb), -1);
}

TEST_F(Fifo, GetcOnEmptyLeavesHead) {
  volatile uint8_t* const head = fb.head;
  EXPECT_EQ(fifo_getc(&fb), -1);
  EXPECT_EQ(fb.head, head);
  fifo_putc(0xFF, &fb);
  EXPECT_EQ(fifo_getc(&fb), 0xFF);  // a full byte is not taken for -1
}

TEST_F(Fifo, KeepsOrderAcrossTheWrap) {
  // Push and pop pairs walk both pointers to slot 511, so of the 300 bytes below the first lands
  // there and the rest in slots 0 to 298.
  for (int i = 0; i < 511; ++i) {
    fifo_push(&fb, 0);
    (void)fifo_pop(&fb);
  }
  EXPECT_TRUE(fifo_isempty(&fb));
  EXPECT_EQ(fb.head, storage.data() + 511);
  for (int i = 0; i < 300; ++i) {
    fifo_putc(static_cast<uint8_t>(i * 7), &fb);
  }
  EXPECT_LT(fb.tail, fb.head);  // the tail has wrapped past the end
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(fifo_getc(&fb), static_cast<uint8_t>(i * 7)) << i;
  }
  EXPECT_TRUE(fifo_isempty(&fb));
}

TEST_F(Fifo, FullWithTailJustBeforeHeadAndAtTheEnds) {
  // Head in the middle of the storage.
  for (int i = 0; i < 100; ++i) {
    fifo_push(&fb, 1);
    (void)fifo_pop(&fb);
  }
  // From head at slot 100, 511 bytes bring tail round to (100 + 511) % 512 = 99.
  for (int i = 0; i < 511; ++i) {
    fifo_putc(2, &fb);
  }
  EXPECT_TRUE(fifo_isfull(&fb));
  EXPECT_EQ(fb.tail + 1, fb.head);

  // Head at the beginning, tail at the end.
  fifo_init(&fb, storage.data(), static_cast<uint16_t>(storage.size()));
  for (int i = 0; i < 511; ++i) {
    fifo_push(&fb, 3);
  }
  EXPECT_EQ(fb.head, storage.data());
  EXPECT_EQ(fb.tail, storage.data() + 511);
  // Here tail + 1 lies past the storage, so the full check must wrap to match head.
  EXPECT_TRUE(fifo_isfull(&fb));
  (void)fifo_pop(&fb);
  EXPECT_FALSE(fifo_isfull(&fb));
}

TEST_F(Fifo, FlushDiscardsWithoutTouchingTheBytes) {
  for (uint8_t c : {0x11, 0x22, 0x33}) {
    fifo_putc(c, &fb);
  }
  fifo_flush(&fb);
  EXPECT_TRUE(fifo_isempty(&fb));
  EXPECT_EQ(storage[0], 0x11);
  EXPECT_EQ(storage[2], 0x33);
  fifo_putc(0x44, &fb);
  EXPECT_EQ(fifo_getc(&fb), 0x44);
}

}  // namespace
