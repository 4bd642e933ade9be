// Entry point. Without arguments the caller's visit as a WWIV 4.x host
// starts it; with the start-up options as any other host does; any other
// argument only shows the title line.
#include "control/control.h"
#include "node/node.h"
#include "term/term.h"

namespace {

// The caller is gone (a hang-up, or the host ending the door) or their time
// is up: the sysop's log says so, then the visit is undone as after a quit.
void farewell()
{
    sysop_log(Loglevel::notice, "left as after a quit: %s; the caller was user %d '%s'", gone_why(), usernum,
              username.data());
    node_table_leave();
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    Argv argv_kind = parse_options(argc, argv, o);
    switch (argv_kind) {
    case Argv::none:
        console_open();
        get_info();
        break;
    case Argv::title:
        title_line();
        return 0;
    case Argv::version:
        version_lines();
        return 0;
    case Argv::help:
        title_line();
        usage();
        return 0;
    case Argv::bad:
        return 255;
    case Argv::run:
        // The screen's form first: the caller's name, filtered as it is
        // read, is filtered for the terminal the screen is written for.
        out_utf8(o.utf8);
        if (o.check)
            return start_door(o, true) ? 1 : 0;
        // Everything is loaded before the terminal is touched, so that a
        // refusal leaves it as it was.
        start_door(o, false);
        break;
    }
    // The door's own table, where the host keeps none, lives in the data
    // directory that --data names, else in the chat directory; leaving the
    // door (quit or hang-up) sets our record back to waiting for a call
    // there. A door already running on this instance (the host gave two
    // callers one node) keeps it: this one leaves, having written nothing.
    if (node_table_open(table_dir()) == Hold::in_use)
        refuse(INSTANCE_IN_USE, node);
    if (argv_kind == Argv::run)
        console_open();
    // --deliver makes the door show its messages under a host that keeps
    // INSTANCE.DAT but delivers them its own way.
    if (o.deliver)
        self_deliver = 1;
    set_farewell(farewell);
    time_limit_start(drop.minutes);
    main_menu();
    set_farewell(nullptr);
    node_table_leave();
    console_restore();
    return 0;
}
