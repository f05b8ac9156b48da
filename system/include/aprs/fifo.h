// Byte queue over caller-supplied storage, one producer and one consumer.
// One slot stays free, so N bytes of storage hold N - 1 queued bytes; the
// pointers are volatile words, each written by one side only, so the two
// sides never need a lock.
#pragma once

#include <cstdint>

struct FIFOBuffer {
  volatile uint8_t* volatile head;  // next byte to read (consumer writes)
  volatile uint8_t* volatile tail;  // next slot to write (producer writes)
  uint8_t* begin;
  uint8_t* end;  // last byte of the storage, inclusive
};

inline void fifo_init(FIFOBuffer* fb, uint8_t* buf, uint16_t size) {
  fb->begin = buf;
  fb->end = buf + size - 1;
  fb->head = buf;
  fb->tail = buf;
}

[[nodiscard]] inline bool fifo_isempty(const FIFOBuffer* fb) { return fb->head == fb->tail; }

// Bytes queued; either side may ask.
[[nodiscard]] inline uint16_t fifo_len(const FIFOBuffer* fb) {
  const auto used = fb->tail - fb->head;
  return static_cast<uint16_t>(used >= 0 ? used : used + (fb->end - fb->begin + 1));
}

// Both sides of the modem's receive queue run in the sampling interrupt,
// where a call costs more than these few instructions: always inline.
[[nodiscard, gnu::always_inline]] inline bool fifo_isfull(const FIFOBuffer* fb) {
  volatile uint8_t* const tail = fb->tail;
  return (tail == fb->end ? fb->begin : tail + 1) == fb->head;
}

// The caller has tested fifo_isfull.
[[gnu::always_inline]] inline void fifo_push(FIFOBuffer* fb, uint8_t c) {
  volatile uint8_t* const tail = fb->tail;
  *tail = c;  // the byte is stored before the other side can see the new tail
  fb->tail = (tail == fb->end) ? fb->begin : tail + 1;
}

// The caller has tested fifo_isempty.
[[nodiscard]] inline uint8_t fifo_pop(FIFOBuffer* fb) {
  volatile uint8_t* const head = fb->head;
  const uint8_t c = *head;
  fb->head = (head == fb->end) ? fb->begin : head + 1;
  return c;
}

// Consumer side of the receive queue only, where both ends share one handler.
inline void fifo_flush(FIFOBuffer* fb) { fb->head = fb->tail; }

[[nodiscard]] inline int16_t fifo_getc(FIFOBuffer* fb) { return fifo_isempty(fb) ? int16_t{-1} : int16_t{fifo_pop(fb)}; }

inline void fifo_putc(uint8_t c, FIFOBuffer* fb) {
  if (!fifo_isfull(fb)) {
    fifo_push(fb, c);
  }
}
