// Bytes between the emulation and a host thread: a bounded ring that one
// thread fills and one other empties, without locks, so that the
// emulation's side never waits and never calls the system. A host thread
// that has to wait (for data, or for room) polls an event of the ring's,
// which the other side signals from where it may: the emulation between
// slices, a host thread at once.
#ifndef EZ80RUN_RING_H
#define EZ80RUN_RING_H

#include <atomic>
#include <cstdint>
#include <memory>

namespace ez80run {

// An eventfd: readable from signal() until clear().
class Event {
public:
    Event();
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    int fd() const { return fd_; }
    void signal();
    void clear();

private:
    int fd_;
};

// Contiguous bytes of a ring: data to take, or room to fill.
struct Span {
    uint8_t *data = nullptr;
    uint32_t size = 0;
};

class ByteRing {
public:
    explicit ByteRing(uint32_t capacity);  // a power of two
    uint32_t capacity() const { return mask_ + 1; }
    uint32_t size() const { return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire); }
    uint32_t room() const { return capacity() - size(); }
    bool empty() const { return size() == 0; }

    // The producer's side.
    bool push(uint8_t b) {
        const uint32_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) > mask_) return false;
        bytes_[w & mask_] = b;
        write_.store(w + 1, std::memory_order_release);
        return true;
    }
    Span space();  // the room up to the ring's end
    void produce(uint32_t n);
    // The stream ends after the bytes produced so far.
    void end() { ended_.store(true, std::memory_order_release); }

    // The consumer's side.
    bool pop(uint8_t &b) {
        const uint32_t r = read_.load(std::memory_order_relaxed);
        if (write_.load(std::memory_order_acquire) == r) return false;
        b = bytes_[r & mask_];
        read_.store(r + 1, std::memory_order_release);
        return true;
    }
    Span data();  // the waiting bytes up to the ring's end
    void consume(uint32_t n);
    // True once the stream has ended and every byte before the end is taken.
    bool at_end() const { return ended_.load(std::memory_order_acquire) && empty(); }

    // Waiting. The side that waits calls want_data() (or want_room(),
    // want_empty()), which answers whether what it waits for is there
    // already; if not, it polls data_event() (room_event()) and calls its
    // clear() once woken, and looks again. The other side calls
    // wake_consumer() (wake_producer()) after it has produced (consumed):
    // a system call only when the other side waits.
    bool want_data();
    bool want_room();
    bool want_empty();
    Event &data_event() { return data_event_; }
    Event &room_event() { return room_event_; }
    void wake_consumer();
    void wake_producer();

private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t mask_;
    std::atomic<uint32_t> write_{0}, read_{0};
    std::atomic<bool> ended_{false};
    std::atomic<bool> consumer_waits_{false}, producer_waits_{false};
    Event data_event_, room_event_;
};

}  // namespace ez80run

#endif
