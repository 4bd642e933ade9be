// Placeholder body until the four-way session lands; it keeps the tree linking.
#include "fourway/fourway.h"
void four_way_chat() {}
