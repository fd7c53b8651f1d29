// The SPI master through the test host: bits out, bits in, the receive
// queue, the status flag and the interrupt.
#include "testhost.h"

using namespace testhost;

namespace {

class SpiTest : public PerifTest {
protected:
    void receive_byte(int b) {
        // Bit i goes out i-th, lowest first: 0x42 sends 0,1,0,0,0,0,1,0.
        for (int i = 0; i < 8; ++i) api.perifspimisocall((b >> i) & 1);
    }
    void receive_bits(std::initializer_list<int> bits) {
        for (int b : bits) api.perifspimisocall(b);
    }
};

// The 0x1FF case still gives exactly eight bits, all ones.
TEST_F(SpiTest, TransmitSendsEightBitsLsbFirst) {
    const struct {
        int byte;
        std::vector<int> bits;
    } cases[] = {{0x01, {1, 0, 0, 0, 0, 0, 0, 0}},
                 {0x80, {0, 0, 0, 0, 0, 0, 0, 1}},
                 {0xA5, {1, 0, 1, 0, 0, 1, 0, 1}},
                 {0x1FF, {1, 1, 1, 1, 1, 1, 1, 1}}};
    for (const auto &c : cases) {
        host.spi_bits.clear();
        io_write(SPI_TSR, c.byte);
        EXPECT_EQ(c.bits, host.spi_bits) << std::hex << c.byte;
    }
    EXPECT_EQ(0, io_read(SPI_SR)) << "transmitting touches nothing on the receive side";
    EXPECT_TRUE(host.interrupts.empty());
}

TEST_F(SpiTest, TransmitWithoutBitOutFunctionDropsTheByte) {
    // Rebinds with no bit-out, gpio or interrupt-state callback, so perif has nowhere to send the
    // transmitted bits.
    api.perifmacfuncset(Host::nextmac, nullptr, Host::intreq, Host::reset, Host::step, nullptr, nullptr);
    receive_bits({1, 1, 1});
    io_write(SPI_TSR, 0xFF);
    // Three ones, then five zeros, taken lowest first, make 0x07.
    receive_bits({0, 0, 0, 0, 0});  // completes the byte begun before the transmit
    EXPECT_TRUE(host.spi_bits.empty());
    EXPECT_EQ(0x80, io_read(SPI_SR));
    EXPECT_EQ(0x07, io_read(SPI_RBR));
}

TEST_F(SpiTest, ReceivedBitsFormBytesLsbFirst) {
    receive_bits({1, 0, 0, 0, 0, 0, 0, 0});
    receive_bits({0, 0, 0, 0, 0, 0, 0, 1});
    // The third byte reads back as 0x03, so a value other than 0 or 1 is not cut down to one bit
    // before it is shifted in.
    receive_bits({3, 0, 0, 0, 0, 0, 0, 0});  // any value is shifted into place
    EXPECT_EQ(0x01, io_read(SPI_RBR));
    EXPECT_EQ(0x80, io_read(SPI_RBR));
    EXPECT_EQ(0x03, io_read(SPI_RBR));
    EXPECT_EQ(0x00, io_read(SPI_RBR)) << "empty queue reads 0";
    // The empty read left the count at 0, so the next byte is the only one queued.
    receive_byte(0x42);
    EXPECT_EQ(0x42, io_read(SPI_RBR)) << "the count stayed at 0 after the empty read";
}

TEST_F(SpiTest, StatusFlagIsSetByTheEighthBitAndClearedByReadOrNextBit) {
    receive_byte(0x5A);
    EXPECT_EQ(0x80, io_read(SPI_SR));
    EXPECT_EQ(0x00, io_read(SPI_SR));
    receive_byte(0x5A);
    // One bit of the next byte is enough to clear the flag that the last byte set.
    receive_bits({1});
    EXPECT_EQ(0x00, io_read(SPI_SR)) << "the first bit of the next byte clears it";
    io_write(SPI_SR, 0x80);
    EXPECT_EQ(0x00, io_read(SPI_SR)) << "writes to the status register are ignored";
}

TEST_F(SpiTest, EveryCompletedByteRequestsWhileEnabled) {
    // Bit 0x80 of SPI_CTL turns on the request; 0x1E is the vector each completed byte requests.
    io_write(SPI_CTL, 0x80);
    for (int i = 0; i < 3; ++i) {
        receive_byte(i);
        api.perif_execute();  // a step between bytes clears the pending vector
    }
    EXPECT_EQ((std::vector<int>{0x1E, 0x1E, 0x1E}), host.interrupts);
    io_write(SPI_CTL, 0x00);
    receive_byte(0x77);
    EXPECT_EQ(3u, host.interrupts.size());
    // With the request off, a completed byte still sets the status flag but requests nothing.
    EXPECT_EQ(0x80, io_read(SPI_SR));
}

TEST_F(SpiTest, RegistersMasksAndReset) {
    EXPECT_EQ(0x04, io_read(SPI_CTL));
    io_write(SPI_CTL, 0xFF);
    // 0xFF reads back as 0xBC, so bits 0x40, 0x02 and 0x01 do not hold a written value.
    EXPECT_EQ(0xBC, io_read(SPI_CTL));
    io_write(SPI_BRG_L, 0x34);
    io_write(SPI_BRG_H, 0x12);
    EXPECT_EQ(0x34, io_read(SPI_BRG_L));
    EXPECT_EQ(0x12, io_read(SPI_BRG_H));
    receive_byte(0x99);
    receive_bits({1, 1, 1});  // a byte half received
    // Reset clears the queue and the half-received byte as well as the registers.
    api.perif_reset();
    EXPECT_EQ(0x04, io_read(SPI_CTL));
    EXPECT_EQ(0x00, io_read(SPI_BRG_L));
    EXPECT_EQ(0x00, io_read(SPI_BRG_H));
    EXPECT_EQ(0x00, io_read(SPI_SR));
    EXPECT_EQ(0x00, io_read(SPI_RBR));
    receive_byte(0x42);  // framing starts afresh
    EXPECT_EQ(0x42, io_read(SPI_RBR));
}

TEST_F(SpiTest, LoopBackDeviceEchoesFromInsideTheBitOutFunction) {
    // Every bit sent is fed straight back as a received bit, from inside the bit-out callback, so
    // the transmit also completes a received byte.
    host.on_spi_bit = [this](int bit) { api.perifspimisocall(bit); };
    run_step({{{SPI_TSR, 0xA5, PERIF_IO_WRITE}, {SPI_SR, 0, PERIF_IO_READ}, {SPI_RBR, 0, PERIF_IO_READ}}, 4});
    // The write answers 0, then the status reads 0x80 and the queue yields the echoed 0xA5.
    EXPECT_EQ((std::vector<int>{0, 0x80, 0xA5}), host.step_results);
}

TEST_F(SpiTest, QueueHoldsAtMost255UnreadBytes) {
    io_write(SPI_CTL, 0x80);
    for (int i = 0; i < 255; ++i) receive_byte(i + 1);
    io_read(SPI_SR);
    // Clearing the record and taking a step drops the pending vector, so only the request from the
    // dropped byte is counted.
    host.interrupts.clear();
    api.perif_execute();
    receive_byte(0xEE);  // completes while 255 are held: dropped
    EXPECT_EQ(0x80, io_read(SPI_SR));
    // The dropped byte still sets the flag and requests the vector.
    EXPECT_EQ((std::vector<int>{0x1E}), host.interrupts);
    for (int i = 0; i < 255; ++i) ASSERT_EQ(i + 1, io_read(SPI_RBR)) << i;
    EXPECT_EQ(0x00, io_read(SPI_RBR));
    receive_byte(0x33);
    EXPECT_EQ(0x33, io_read(SPI_RBR));
}

}  // namespace
