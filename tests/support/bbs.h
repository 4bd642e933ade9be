// A fixture BBS in a scratch directory: a data directory with INSTANCE.DAT
// and USER.LST, a chat directory, and one working directory per instance
// with KIVRANDO.CFG, its chain file and the sample KIVRANDO.ACT, all
// written by the sandbox's fixture writer (host/fixture.h).
#pragma once

#include "support/pty.h"

#include <string>
#include <vector>

struct Instancerec;

struct Bbs {
    TempDir dir;
    std::string data;      // ends with "/"
    std::string chat;      // ends with "/"
    int nodes;
    std::vector<std::string> users;   // user number i + 1 is users[i]

    // Instances 1..nodes waiting for a call (location 65535), users named.
    explicit Bbs(int nodes = 4, std::vector<std::string> users = {"SYSOP", "ALICE", "BOB", "CAROL", "DAVE", "EVE", "FRANK", "GRACE"});
    std::string node_dir(int n) const;           // without trailing "/"
    std::string chain_name(int n) const;         // CHAIN.TXT or CHAIN.nnn
    void write_cfg(int n, int cb_delay = 5) const;
    void write_chain(int n, int usernum, const std::string& name, int ansi) const;
    void set_instance(int n, int user, int loc, int subloc) const;
    Instancerec instance(int n) const;           // record n of the INSTANCE.DAT in `table`
    // The door for instance n with caller user number u (chain file written),
    // ready to spawn in its working directory with WWIV_INSTANCE set.
    Launch door(int n, int user, int ansi = 1) const;
    std::string channel_file(int chnl) const;    // chat + "CHANELnn.CB"
    // A host that keeps no WWIV files: INSTANCE.DAT and USER.LST removed
    // from the data directory, so that the doors keep their own table
    // (`table`, ending in "/": the chat directory).
    void no_wwiv_files();
    std::string table;     // where INSTANCE.DAT and USER.LST are: data, or chat after no_wwiv_files

    // Hosts that start the door with options, as the guide sets them up:
    // the door's own directory `kiv` (KIVRANDO.CFG naming this BBS's chat
    // directory, KIVRANDO.ACT: --config) with its node table in `kivdata`
    // (--data), and each door in a working directory of its own
    // (host_dir(n)) that holds the drop file the host wrote for it.
    std::string kiv;       // ends with "/"
    std::string kivdata;   // ends with "/"
    std::string host_dir(int n) const;   // without trailing "/"
    // The DOOR32.SYS of a door on standard I/O, as each host writes it: comm
    // handle -1; ENiGMA½ comm type 2, CR LF, named door32.sys; Synchronet
    // comm type 0, LF, named DOOR32.SYS.
    enum class Host { enigma, synchronet };
    // The door for instance n with caller user number u, started as host h
    // starts it: --dropfile (the full path), --config, --data; no
    // WWIV_INSTANCE. The directories are made on first use.
    Launch door_as(Host h, int n, int user, int ansi = 1) const;
};

// Record n of the instance data file at file (zeros where the file is short).
Instancerec instance_in(const std::string& file, int n);
// From the door's menu into CB channel chnl (the test fails when it does not get there).
void enter_channel(Proc& p, int chnl);

// Wire bytes for a whole text as the output writer would send them: each
// LF becomes CR LF.
std::string wire(std::string_view text);
