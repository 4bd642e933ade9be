// The sysop's log: every entry names the instance and stays one line,
// whatever bytes the text it quotes carries.
#include "node/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> lines;
void keep(Loglevel, const char* l)
{
    lines.emplace_back(l);
}

}  // namespace

TEST(SysopLog, OneLineNamingTheInstance)
{
    lines.clear();
    log_capture(keep);
    node = 7;
    sysop_log(Loglevel::error, "cannot open %s", "/bbs/chat/CHANEL07.CB\n\033]0;x\007\r\x7f\xC2\x9B" "2J\x9B\xC2\xA2");
    sysop_log(Loglevel::notice, "%s", std::string(2000, 'a').c_str());
    log_capture(nullptr);
    node = 0;
    ASSERT_EQ(lines.size(), 2u);
    // A C2 before 80..9F (a C1 control in UTF-8) goes too; raw 9B and C2 A2 stay.
    EXPECT_EQ(lines[0], "instance 7: cannot open /bbs/chat/CHANEL07.CB??]0;x????\x9B" "2J\x9B\xC2\xA2");
    EXPECT_EQ(lines[1].size(), LOG_LINE_SIZE - 1);
    EXPECT_EQ(lines[1].find('\n'), std::string::npos);
}
