// The instance data file's record and the host BBS's location codes: the
// display text of every code and the set of codes whose callers cannot be
// asked to chat. Both tables live here only; the listing, paging and the
// verb targets all read them through loc_text and loc_unavailable.
#include "node/node.h"

#include <algorithm>
#include <cstdio>

static_assert(INSTANCEREC_SIZE == 14 + std::tuple_size_v<decltype(Instancerec::extra)>);

void encode(const Instancerec& r, std::array<std::uint8_t, INSTANCEREC_SIZE>& b)
{
    put_i16(&b[0], r.number);         // 0
    put_i16(&b[2], r.user);           // 2
    put_u16(&b[4], r.flags);          // 4: the host's, written back as read
    put_u16(&b[6], r.loc);            // 6
    put_u16(&b[8], r.subloc);         // 8
    put_u32(&b[10], r.last_update);   // 10
    std::copy(r.extra.begin(), r.extra.end(), &b[14]);   // 14..99
}

void decode(const std::array<std::uint8_t, INSTANCEREC_SIZE>& b, Instancerec& r)
{
    r.number = get_i16(&b[0]);        // 0
    r.user = get_i16(&b[2]);          // 2
    r.flags = get_u16(&b[4]);         // 4
    r.loc = get_u16(&b[6]);           // 6
    r.subloc = get_u16(&b[8]);        // 8
    r.last_update = get_u32(&b[10]);  // 10
    std::copy(&b[14], &b[14] + r.extra.size(), r.extra.begin());   // 14..99
}

namespace {

// Display texts of codes 0 to 45, by code. Code 12 is KIVRANDO's own and
// is told by its sub-location; its entry here is not used.
constexpr const char* loc_names[] = {
    "OFFLINE", "Initializing", "Email", "Main Menu", "Transfer Area",                  // 0-4
    "CHAINS Area", "Network Xfer", "GFILES", "Running Maintenance",                    // 5-8
    "Running Maintenance", "Chatting with Sysop", "Chatting with Sysop", "",           // 9-12
    "Logging on", "Logging off", "posting a Message", "UEDIT", "CHAINEDIT",           // 13-17
    "BOARDEDIT", "DIREDIT", "GFILEEDIT", "CONFEDIT", "DOS", "Defaults", "Rebooting",  // 18-24
    "Reloading BBS Data", "Voting", "Timebank", "AutoMessage", "Reading Messages",    // 25-29
    "Changing User", "TEDIT", "Reading All Mail", "Resetting QSCAN pointers",         // 30-33
    "VOTEEDIT", "printing Voting Data", "resetting NAME.LST", "leaving Feedback",     // 34-37
    "viewing Old Email", "posting a Message", "New User", "Reading Email",            // 38-41
    "Downloading", "Uploading", "Uploading & Downloading", "Reading network list",    // 42-45
};
static_assert(std::size(loc_names) == 46);

// Offline, starting up, moving files, in maintenance, rebooting, in a
// transfer, or waiting for a call: nobody there to chat with.
constexpr std::uint16_t unavailable_locs[] = {0, 1, 6, 8, 9, 24, 42, 43, 44, LOC_WAITING};

}  // namespace

bool loc_unavailable(std::uint16_t loc)
{
    return std::find(std::begin(unavailable_locs), std::end(unavailable_locs), loc) != std::end(unavailable_locs);
}

// A text longer than buf is cut, and still ends in a NUL.
void loc_text(std::uint16_t loc, std::uint16_t subloc, std::span<char> buf)
{
    if (buf.empty())
        return;
    if (loc == LOC_KIVRANDO && subloc >= 1 && subloc <= CB_CHANNELS)
        std::snprintf(buf.data(), buf.size(), "CB Chat, Channel %hd", static_cast<short>(subloc));
    else if (loc == LOC_KIVRANDO)
        std::snprintf(buf.data(), buf.size(), "%s", subloc == SUBLOC_FOURWAY ? "Four-Way Chat" : "KIVRANDO Menu");
    else if (loc == LOC_WAITING)
        std::snprintf(buf.data(), buf.size(), "Waiting for Call");
    else if (loc < std::size(loc_names))
        std::snprintf(buf.data(), buf.size(), "%s", loc_names[loc]);
    else   // the host's codes are shown as signed values, as it declares them
        std::snprintf(buf.data(), buf.size(), "Unknown Loc(%2.2hd, %2.2hd)\r\n",
                      static_cast<short>(loc), static_cast<short>(subloc));
}
