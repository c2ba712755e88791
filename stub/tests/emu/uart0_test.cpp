// The emulators' UART0: bytes from the host enter the 128-byte receive FIFO when the chip's clock
// reaches their arrival, and those that find it full are lost and counted.
#include <gtest/gtest.h>

#include "uart0.h"

using tamblor::stubemu::kUartRxFifoBytes;
using tamblor::stubemu::Uart0;

namespace {

constexpr std::uint32_t kBase = 0x60000000, kFifo = kBase, kStatus = kBase + 0x1C;

struct Line {
    std::uint64_t clockNs = 0;
    Uart0 uart{{.base = kBase, .clockHz = 80000000, .dividerMask = 0xFFF}, clockNs};
};

Uart0::Bytes counting(std::size_t n)
{
    Uart0::Bytes b(n);
    for (std::size_t i = 0; i < n; i++)
        b[i] = std::uint8_t(i);
    return b;
}

}  // namespace

TEST(Uart0, BytesEnterTheFifoAtTheirArrivalAndBeyondItsSizeAreLost)
{
    Line line;
    line.uart.receive(counting(200), 1000, 10);  // byte i arrives at 1000 + (i + 1) * 10 ns
    EXPECT_EQ(line.uart.read(kStatus), 0u) << "nothing has arrived yet";
    EXPECT_EQ(line.uart.nextArrivalNs(), 1010u);
    line.clockNs = 1035;
    EXPECT_EQ(line.uart.read(kStatus), 3u);
    EXPECT_EQ(line.uart.read(kFifo), 0u);
    line.clockNs = 1000 + 200 * 10;  // all arrived, none read since the first
    EXPECT_EQ(line.uart.read(kStatus), kUartRxFifoBytes);
    EXPECT_EQ(line.uart.overflowBytes(), 200 - 1 - kUartRxFifoBytes);
    EXPECT_EQ(line.uart.read(kFifo), 1u) << "the FIFO keeps the oldest bytes";
    EXPECT_FALSE(line.uart.nextArrivalNs());
}

TEST(Uart0, ACodeThatReadsAsTheBytesComeLosesNothing)
{
    Line line;
    line.uart.receive(counting(1000), 0, 10);
    for (std::size_t i = 0; i < 1000; i++) {
        line.clockNs += 10;
        ASSERT_EQ(line.uart.read(kStatus), 1u) << i;
        ASSERT_EQ(line.uart.read(kFifo), std::uint8_t(i));
    }
    EXPECT_EQ(line.uart.overflowBytes(), 0u);
}

// A frame handed over as arriving before the last one has crossed waits behind it; bytes sent
// "now" come at the rate the divider sets.
TEST(Uart0, TheLineCarriesOneByteAfterTheOther)
{
    Line line;
    line.uart.receive(counting(4), 0, 100);
    line.uart.receive({0xAA}, 50, 100);
    line.clockNs = 450;
    EXPECT_EQ(line.uart.rxLevel(), 4u);
    line.clockNs = 500;
    EXPECT_EQ(line.uart.rxLevel(), 5u);

    Line paced;
    paced.uart.setClockDivider(80000000 / 1000000);  // 1 Mbaud: 10 us a byte
    paced.uart.receive({1, 2});
    paced.clockNs = 19999;
    EXPECT_EQ(paced.uart.rxLevel(), 1u);
    paced.clockNs = 20000;
    EXPECT_EQ(paced.uart.rxLevel(), 2u);
}
