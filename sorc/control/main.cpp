// Entry point: the title line for any argument, otherwise the caller's visit.
#include "control/control.h"
#include "term/term.h"

int main(int argc, char**)
{
    if (argc > 1) {
        plcr("\r\nMulti-Line Chat Module for WWIV BBS V4.23 or higher V%-5.5s", VERSION);
        return 0;
    }
    console_open();
    get_info();
    main_menu();
    console_restore();
    return 0;
}
