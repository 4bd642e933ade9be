// The user list record of the host BBS, 1024 bytes, every field at its
// offset. KIVRANDO reads only name; the development host writes records.
#pragma once

#include "node/node.h"

struct Userrec {
    std::array<char, 31> name{};                // 0
    std::array<char, 21> realname{};            // 31
    std::array<char, 7> callsign{};             // 52
    std::array<char, 13> phone{};               // 59
    std::array<char, 13> dataphone{};           // 72
    std::array<char, 31> street{};              // 85
    std::array<char, 31> city{};                // 116
    std::array<char, 3> state{};                // 147
    std::array<char, 4> country{};              // 150
    std::array<char, 11> zipcode{};             // 154
    std::array<char, 9> pw{};                   // 165
    std::array<char, 9> laston{};               // 174
    std::array<char, 9> firston{};              // 183
    std::array<char, 61> note{};                // 192
    std::array<std::array<char, 81>, 3> macros{};   // 253
    char sex = 0;                               // 496
    std::array<std::uint8_t, 78> res_char{};    // 497
    std::uint8_t age = 0;                       // 575
    std::uint8_t inact = 0;                     // 576
    std::uint8_t comp_type = 0;                 // 577
    std::uint8_t defprot = 0;                   // 578
    std::uint8_t defed = 0;                     // 579
    std::uint8_t screenchars = 0;               // 580
    std::uint8_t screenlines = 0;               // 581
    std::uint8_t num_extended = 0;              // 582
    std::uint8_t optional_val = 0;              // 583
    std::uint8_t sl = 0;                        // 584
    std::uint8_t dsl = 0;                       // 585
    std::uint8_t exempt = 0;                    // 586
    std::array<std::uint8_t, 10> colors{};      // 587
    std::array<std::uint8_t, 10> bwcolors{};    // 597
    std::array<std::uint8_t, 20> votes{};       // 607
    std::uint8_t illegal = 0;                   // 627
    std::uint8_t waiting = 0;                   // 628
    std::uint8_t ontoday = 0;                   // 629
    std::uint8_t month = 0;                     // 630
    std::uint8_t day = 0;                       // 631
    std::uint8_t year = 0;                      // 632
    std::uint8_t language = 0;                  // 633
    std::array<std::uint8_t, 50> res_byte{};    // 634
    std::uint16_t homeuser = 0;                 // 684
    std::uint16_t homesys = 0;                  // 686
    std::uint16_t forwardusr = 0;               // 688
    std::uint16_t forwardsys = 0;               // 690
    std::uint16_t net_num = 0;                  // 692
    std::uint16_t msgpost = 0;                  // 694
    std::uint16_t emailsent = 0;                // 696
    std::uint16_t feedbacksent = 0;             // 698
    std::uint16_t fsenttoday1 = 0;              // 700
    std::uint16_t posttoday = 0;                // 702
    std::uint16_t etoday = 0;                   // 704
    std::uint16_t ar = 0;                       // 706
    std::uint16_t dar = 0;                      // 708
    std::uint16_t restrict_ = 0;                // 710: `restrict` is a reserved word in C
    std::uint16_t ass_pts = 0;                  // 712
    std::uint16_t uploaded = 0;                 // 714
    std::uint16_t downloaded = 0;               // 716
    std::uint16_t lastrate = 0;                 // 718
    std::uint16_t logons = 0;                   // 720
    std::uint16_t emailnet = 0;                 // 722
    std::uint16_t postnet = 0;                  // 724
    std::uint16_t deletedposts = 0;             // 726
    std::uint16_t chainsrun = 0;                // 728
    std::uint16_t gfilesread = 0;               // 730
    std::uint16_t banktime = 0;                 // 732
    std::uint16_t homenet = 0;                  // 734
    std::array<std::uint8_t, 48> res_short{};   // 736
    std::uint32_t msgread = 0;                  // 784
    std::uint32_t uk = 0;                       // 788
    std::uint32_t dk = 0;                       // 792
    std::uint32_t daten = 0;                    // 796
    std::uint32_t sysstatus = 0;                // 800
    std::uint32_t wwiv_regnum = 0;              // 804
    std::uint32_t filepoints = 0;               // 808
    std::array<std::uint8_t, 56> res_long{};    // 812
    float timeontoday = 0;                      // 868
    float extratime = 0;                        // 872
    float timeon = 0;                           // 876
    float pos_account = 0;                      // 880
    float neg_account = 0;                      // 884
    float gold = 0;                             // 888
    std::array<std::uint8_t, 32> res_float{};   // 892
    std::array<std::uint8_t, 100> res_gp{};     // 924..1023
};
// The user's name as a C string. USER.LST may hold one without its
// terminator, so it is read no further than its field and cut to a name's
// 30 characters.
void user_name(const Userrec& u, char (&name)[NAME_SIZE]);
void encode(const Userrec& u, std::array<std::uint8_t, USERREC_SIZE>& b);
void decode(const std::array<std::uint8_t, USERREC_SIZE>& b, Userrec& u);
