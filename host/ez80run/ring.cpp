/*
 * Indexes write_ and read_ run freely and are masked into the buffer, so their unsigned difference
 * is the byte count even after they wrap past 2^32. Each side moves only its own index, with a
 * release store that publishes the bytes before it. Waiting pairs a flag set by the waiter with a
 * fence-then-check by the other side, so an event is written only when someone waits.
 */
#include "ring.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

namespace ez80run {

// Nonblocking, so clear() returns at once when nothing was signalled; without the descriptor no
// waiter could ever be woken.
Event::Event() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) abort();
}

Event::~Event() { close(fd_); }

void Event::signal() {
    const uint64_t one = 1;
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {}
}

void Event::clear() {
    uint64_t count;
    while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {}
}

// Capacity 8 gives mask 7 and 8 & 7 == 0; capacity 12 gives 12 & 11 != 0 and aborts, as does 0.
ByteRing::ByteRing(uint32_t capacity) : bytes_(new uint8_t[capacity]), mask_(capacity - 1) {
    if (!capacity || (capacity & mask_)) abort();
}

Span ByteRing::space() {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    // With capacity 8, w = 10 and read 5: free = 3, to_end = 8 - 2 = 6, so the span is 3 bytes at
    // slot 2.
    const uint32_t free = capacity() - (w - read_.load(std::memory_order_acquire));
    const uint32_t to_end = capacity() - (w & mask_);
    return {bytes_.get() + (w & mask_), free < to_end ? free : to_end};
}

void ByteRing::produce(uint32_t n) {
    write_.store(write_.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

Span ByteRing::data() {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    const uint32_t waiting = write_.load(std::memory_order_acquire) - r;
    const uint32_t to_end = capacity() - (r & mask_);
    return {bytes_.get() + (r & mask_), waiting < to_end ? waiting : to_end};
}

void ByteRing::consume(uint32_t n) {
    read_.store(read_.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

// The flag is stored before the ring is looked at, and the other side looks
// at the flag only after a fence that follows its change of the ring: one
// of the two sees the other.
bool ByteRing::want_data() {
    consumer_waits_.store(true, std::memory_order_seq_cst);
    if (!empty() || ended_.load(std::memory_order_seq_cst)) {
        consumer_waits_.store(false, std::memory_order_relaxed);
        return true;
    }
    return false;
}

bool ByteRing::want_room() {
    producer_waits_.store(true, std::memory_order_seq_cst);
    if (room()) {
        producer_waits_.store(false, std::memory_order_relaxed);
        return true;
    }
    return false;
}

bool ByteRing::want_empty() {
    producer_waits_.store(true, std::memory_order_seq_cst);
    if (empty()) {
        producer_waits_.store(false, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void ByteRing::wake_consumer() {
    // Orders the caller's produce or consume before the flag is read, pairing with the seq_cst
    // store in want_data(); the exchange lets one signal answer each wait.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (consumer_waits_.load(std::memory_order_relaxed) && (!empty() || ended_.load(std::memory_order_relaxed)) &&
        consumer_waits_.exchange(false))
        data_event_.signal();
}

void ByteRing::wake_producer() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (producer_waits_.load(std::memory_order_relaxed) && producer_waits_.exchange(false)) room_event_.signal();
}

}  // namespace ez80run
