// The settings lines after KIVRANDO.CFG's twelfth: what each form of line
// gives, that a bad line leaves the default, and the problems the dry run
// lists with their line numbers.
#include "cb/cb.h"
#include "control/control.h"
#include "host/fixture.h"
#include "node/node.h"
#include "support/bbs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// KIVRANDO.CFG's twelve lines, then `extra`.
void read_config(const std::string& extra)
{
    std::string text = "a\nb\n/tmp/\n1\n2\n3\n4\n5\n6\n7\n8\n20\n" + extra;
    std::FILE* f = fmemopen(text.data(), text.size(), "rb");
    read_cfg(f);
    std::fclose(f);
}

std::string faults()
{
    std::string s;
    for (int i = 0; const Setproblem* p = settings_problem(i); ++i)
        s += std::to_string(p->line) + ":" + std::to_string(static_cast<int>(p->fault)) + ":" + p->name.data() + " ";
    return s;
}

}  // namespace

TEST(Settings, TwelveLinesGiveEveryDefault)
{
    read_config("");
    EXPECT_EQ(cb_delay, 20);
    EXPECT_EQ(settings_taken(), 0);
    EXPECT_EQ(settings_problem_count(), 0);
    EXPECT_EQ(settings.history, 0);
    EXPECT_EQ(settings.sysop_level, -1);
    EXPECT_EQ(settings.log, Chatlog::off);
    EXPECT_TRUE(settings.mrc_tls);
    EXPECT_EQ(settings.mrc_timeout, 300);
    EXPECT_STREQ(settings.log_facility.data(), "local0");
}

TEST(Settings, FormsOfALine)
{
    read_config("HISTORY = 25\r\n"
                "  timestamps=on  \n"
                "# history = 99\n"
                "\n"
                "\tMentions\t=\tYES\n"
                "mention_colour = 36\n"
                "sysop_dir = /bbs/sysop\n"
                "log = /var/log/kivrando.log\n"
                "mrc_channel = 40 lobby\n"
                "mrc_channel = 39  Main Hall\n"   // no blank in a room name
                "mrc_channel = 39 hall\n"
                "screen = plain\n");
    EXPECT_EQ(settings.history, 25);
    EXPECT_TRUE(settings.timestamps);
    EXPECT_TRUE(settings.mentions);
    EXPECT_EQ(settings.mention_colour, 36);
    EXPECT_STREQ(settings.sysop_dir.data(), "/bbs/sysop/");
    EXPECT_EQ(settings.log, Chatlog::file);
    EXPECT_STREQ(settings.log_file.data(), "/var/log/kivrando.log");
    ASSERT_EQ(settings.mrc_channels, 2);
    EXPECT_EQ(settings.mrc_channel[0].channel, 40);
    EXPECT_STREQ(settings.mrc_channel[0].room.data(), "lobby");
    EXPECT_EQ(settings.mrc_channel[1].channel, 39);
    EXPECT_STREQ(settings.mrc_channel[1].room.data(), "hall");
    EXPECT_EQ(settings.screen, Screenmode::plain);
    EXPECT_EQ(settings_taken(), 9);
    EXPECT_EQ(faults(), "22:1:mrc_channel ");   // line 22: the room with a blank
}

// Each bad line leaves the setting as it was and is listed with its line.
TEST(Settings, BadLinesKeepTheDefaultAndAreListed)
{
    std::string long_line = "history = 5" + std::string(10000, ' ') + "x\n";
    read_config("histroy = 5\n"                 // 13: no such setting
                "history = 101\n"               // 14: out of range
                "history = -1\n"                // 15
                "history = 5 lines\n"           // 16
                "timestamps = maybe\n"          // 17
                "mention_colour = 12\n"         // 18: neither bold nor normal
                "sysop_dir = sysop/\n"          // 19: relative
                "log = kivrando.log\n"          // 20: relative
                "mrc_channel = 41 lobby\n"      // 21
                "just words\n"                  // 22: no "="
                + long_line +                   // 23: too long, even though it starts well
                "mrc_bbs_name = A\x01" "B\n"    // 24: a control byte
                "history = 7\n"                 // 25: taken
                "history = 8\n"                 // 26: taken again: the last holds
                "mrc_timeout = 4\n");           // 27: below its range
    EXPECT_EQ(settings.history, 8);
    EXPECT_FALSE(settings.timestamps);
    EXPECT_EQ(settings.mention_colour, 3);
    EXPECT_STREQ(settings.sysop_dir.data(), "");
    EXPECT_EQ(settings.log, Chatlog::off);
    EXPECT_EQ(settings.mrc_channels, 0);
    EXPECT_STREQ(settings.mrc_bbs_name.data(), "");
    EXPECT_EQ(settings.mrc_timeout, 300);
    EXPECT_EQ(faults(), "13:0:histroy 14:1:history 15:1:history 16:1:history 17:1:timestamps 18:1:mention_colour "
                        "19:1:sysop_dir 20:1:log 21:1:mrc_channel 22:3:just words 23:2:history 24:1:mrc_bbs_name "
                        "26:4:history 27:1:mrc_timeout ");
}

TEST(Settings, BinaryAndEndlessInputStayBounded)
{
    std::string junk;
    for (int i = 0; i < 5000; ++i)
        junk += std::string(1, static_cast<char>(i % 256)) + (i % 7 == 0 ? "\n" : "");
    read_config(junk);
    EXPECT_LE(settings_problem_count(), 5000);
    int kept = 0;
    while (settings_problem(kept))
        ++kept;
    EXPECT_EQ(kept, std::min(settings_problem_count(), SETPROBLEMS_MAX));
    for (int i = 0; i < kept; ++i)
        for (const char* c = settings_problem(i)->name.data(); *c; ++c)
            EXPECT_TRUE(*c >= 32 && *c <= 126);
}

// The dry run of a real door names each line that is not taken, by number,
// and counts them as problems; a line given twice is only said.
TEST(Settings, DryRunNamesEachLineByNumber)
{
    Bbs b(2);
    std::string cfg = read_file(b.node_dir(1) + "/KIVRANDO.CFG");
    write_file(b.node_dir(1) + "/KIVRANDO.CFG", cfg + "history = 10\nhistroy = 5\nhistory = 500\nhistory = 12\n");
    write_file(b.dir.path + "/door32.sys", door32_file(2, 2, "ALICE", 1));
    Launch l;
    l.argv = {KIVRANDO_BIN, "--check", "--dropfile=door32.sys", "--config=node1", "--data=data/"};
    l.cwd = b.dir.path;
    l.raw = true;
    Proc p;
    ASSERT_TRUE(spawn(p, l));
    EXPECT_EQ(wait_exit(p, 10000), 1) << p.out;
    EXPECT_NE(p.out.find("problem: Line 14 of KIVRANDO.CFG: no setting is named 'histroy'"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("problem: Line 15 of KIVRANDO.CFG: history must be a number of lines, 0 to 100"),
              std::string::npos)
        << p.out;
    EXPECT_NE(p.out.find("history is given again on line 16; that last value holds."), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("2 lines after line 12 taken"), std::string::npos) << p.out;
}
