// The paces: a budget refilled at a steady rate up to its burst, on a
// clock the test gives.
#include "node/node.h"

#include <gtest/gtest.h>

TEST(Rate, ABurstThenTheRate)
{
    Rate r;
    constexpr int PER_S = 20, BURST = 40;
    int taken = 0;
    while (rate_take(r, PER_S, BURST, 1000))
        ++taken;
    EXPECT_EQ(taken, BURST);                           // a fresh budget is full
    EXPECT_EQ(rate_wait_ms(r, PER_S, BURST, 1000), 50);   // one key a twentieth of a second
    EXPECT_FALSE(rate_take(r, PER_S, BURST, 1049));
    EXPECT_TRUE(rate_take(r, PER_S, BURST, 1050));
    taken = 0;
    for (long long t = 1051; t <= 2050; ++t)              // a second of keys offered every millisecond
        taken += rate_take(r, PER_S, BURST, t);
    EXPECT_EQ(taken, PER_S);
    EXPECT_EQ(rate_left(r, PER_S, BURST, 100000), BURST);   // a long quiet refills no more than the burst
}

TEST(Rate, ADebtIsPaidBeforeTheNextTake)
{
    Rate r;
    EXPECT_EQ(rate_left(r, 2, 8, 0), 8);
    rate_spend(r, 12);                                    // a file of 12 messages, shown whole
    EXPECT_FALSE(rate_take(r, 2, 8, 0));
    EXPECT_EQ(rate_wait_ms(r, 2, 8, 0), 2500);            // 4 owed and one to take, 2 a second
    EXPECT_TRUE(rate_take(r, 2, 8, 2500));
}

TEST(Rate, ARateOfNoneNeverGives)
{
    Rate r;
    EXPECT_TRUE(rate_take(r, 0, 1, 0));
    EXPECT_FALSE(rate_take(r, 0, 1, 1000000));
    EXPECT_EQ(rate_wait_ms(r, 0, 1, 0), -1);
}
