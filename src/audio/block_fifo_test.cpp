#include "audio/block_fifo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace korb {
namespace {

enum class Kind { kPush, kPop, kClear, kReset };

struct Op {
    Kind kind;
    size_t length;
    bool ok;
    size_t count_after;
};

struct Scenario {
    const char* name;
    size_t size;
    std::vector<Op> ops;
};

// Runs the operations against a FIFO and a plain queue as the model: pushes
// send a running byte sequence, pops must give the model's oldest bytes.
void RunScenario(const Scenario& s) {
    SCOPED_TRACE(s.name);
    CBlockFIFO fifo;
    ASSERT_TRUE(fifo.Allocate(s.size));
    std::deque<uint8_t> model;
    uint8_t next = 1;
    for (size_t i = 0; i < s.ops.size(); ++i) {
        const Op& op = s.ops[i];
        SCOPED_TRACE("operation " + std::to_string(i));
        std::vector<uint8_t> buf(op.length);
        switch (op.kind) {
            case Kind::kPush: {
                for (auto& b : buf) {
                    b = next++;
                }
                ASSERT_EQ(fifo.Push(buf.data(), buf.size()), op.ok);
                if (op.ok) {
                    model.insert(model.end(), buf.begin(), buf.end());
                } else {
                    next = static_cast<uint8_t>(next - op.length);
                }
                break;
            }
            case Kind::kPop: {
                std::vector<uint8_t> before = buf;
                ASSERT_EQ(fifo.Pop(buf.data(), buf.size()), op.ok);
                if (op.ok) {
                    std::vector<uint8_t> expected(model.begin(), model.begin() + op.length);
                    model.erase(model.begin(), model.begin() + op.length);
                    ASSERT_EQ(buf, expected);
                } else {
                    ASSERT_EQ(buf, before);  // nothing copied
                }
                break;
            }
            case Kind::kClear:
                fifo.Clear();
                model.clear();
                break;
            case Kind::kReset:
                fifo.Reset();
                model.clear();
                break;
        }
        ASSERT_EQ(fifo.Count(), op.count_after);
    }
}

TEST(CBlockFIFO, WholeBlocksAndWrapAround) {
    const Scenario scenarios[] = {
        {"holding 8 of 10 accepts 2 and refuses 3",
         10,
         {{Kind::kPush, 8, true, 8},
          {Kind::kPush, 3, false, 8},
          {Kind::kPush, 2, true, 10},
          {Kind::kPush, 1, false, 10},
          {Kind::kPop, 10, true, 0}}},
        {"push of 6 at write position 8 wraps to the start",
         10,
         {{Kind::kPush, 8, true, 8},
          {Kind::kPop, 8, true, 0},
          {Kind::kPush, 6, true, 6},
          {Kind::kPush, 4, true, 10},
          {Kind::kPop, 3, true, 7},
          {Kind::kPop, 7, true, 0}}},
        {"pop of more than stored fails and keeps the bytes",
         10,
         {{Kind::kPush, 5, true, 5},
          {Kind::kPop, 6, false, 5},
          {Kind::kPop, 0, true, 5},
          {Kind::kPop, 5, true, 0},
          {Kind::kPop, 1, false, 0}}},
        {"after Clear push and pop start at position 0",
         10,
         {{Kind::kPush, 8, true, 8},
          {Kind::kPop, 5, true, 3},
          {Kind::kClear, 0, true, 0},
          {Kind::kPush, 10, true, 10},
          {Kind::kPop, 10, true, 0}}},
        {"after Reset push and pop start at position 0",
         10,
         {{Kind::kPush, 7, true, 7},
          {Kind::kPop, 2, true, 5},
          {Kind::kReset, 0, true, 0},
          {Kind::kPush, 10, true, 10},
          {Kind::kPop, 4, true, 6},
          {Kind::kPop, 6, true, 0}}},
        {"a block as large as the FIFO at every offset",
         4,
         {{Kind::kPush, 1, true, 1},
          {Kind::kPop, 1, true, 0},
          {Kind::kPush, 4, true, 4},
          {Kind::kPop, 4, true, 0},
          {Kind::kPush, 3, true, 3},
          {Kind::kPop, 2, true, 1},
          {Kind::kPush, 3, true, 4},
          {Kind::kPop, 4, true, 0}}},
    };
    for (const auto& s : scenarios) {
        RunScenario(s);
    }
}

TEST(CBlockFIFO, WithoutBufferRefusesDataAndAllocateEmpties) {
    CBlockFIFO fifo;
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_FALSE(fifo.Push(b, 1));
    EXPECT_TRUE(fifo.Push(b, 0));
    EXPECT_TRUE(fifo.Pop(b, 0));
    EXPECT_FALSE(fifo.Pop(b, 1));
    EXPECT_EQ(fifo.Count(), 0u);

    ASSERT_TRUE(fifo.Allocate(4));
    ASSERT_TRUE(fifo.Push(b, 3));
    ASSERT_TRUE(fifo.Allocate(8));
    EXPECT_EQ(fifo.Count(), 0u);
    EXPECT_EQ(fifo.Size(), 8u);
    EXPECT_TRUE(fifo.Push(b, 4));
    EXPECT_TRUE(fifo.Push(b, 4));
}

// One thread pushes blocks of 7 bytes, another pops blocks of 5: every byte
// arrives once and in order.
TEST(CBlockFIFO, ProducerAndConsumerThreadsKeepOrder) {
    CBlockFIFO fifo;
    ASSERT_TRUE(fifo.Allocate(64));
    const size_t total = 7 * 5 * 2000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);

    std::thread producer([&] {
        uint8_t block[7];
        uint8_t next = 0;
        for (size_t sent = 0; sent < total && std::chrono::steady_clock::now() < deadline;) {
            for (auto& b : block) {
                b = static_cast<uint8_t>(next + (&b - block));
            }
            if (fifo.Push(block, sizeof block)) {
                next = static_cast<uint8_t>(next + sizeof block);
                sent += sizeof block;
            } else {
                std::this_thread::yield();
            }
        }
    });
    size_t received = 0;
    uint8_t expected = 0;
    bool in_order = true;
    while (received < total && std::chrono::steady_clock::now() < deadline) {
        uint8_t block[5];
        if (!fifo.Pop(block, sizeof block)) {
            std::this_thread::yield();
            continue;
        }
        for (uint8_t b : block) {
            in_order = in_order && b == expected++;
        }
        received += sizeof block;
    }
    producer.join();
    EXPECT_EQ(received, total);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(fifo.Count(), 0u);
}

}  // namespace
}  // namespace korb
