// The built program started with an argument: the title line only.
#include "support/pty.h"

#include <gtest/gtest.h>

TEST(Title, AnyArgumentWritesTitleAndExits)
{
    Proc p;
    Launch l;
    l.argv = {KIVRANDO_BIN, "x"};
    l.raw = true;
    ASSERT_TRUE(spawn(p, l));
    EXPECT_EQ(wait_exit(p), 0);
    EXPECT_EQ(p.out, "\r\r\nMulti-Line Chat Module for WWIV BBS V4.23 or higher V2.44d\r\r\n");
}
