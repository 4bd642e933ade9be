// Placeholder bodies until start-up and the menu land; they keep the tree linking.
#include "control/control.h"
int get_info() { return 0; }
bool read_text_line(std::FILE*, char*, int) { return false; }
void main_menu() {}
