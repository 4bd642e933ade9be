// Placeholder body until the CB chat session lands; it keeps the tree linking.
#include "cb/cb.h"
void cb_chat(std::int16_t) {}
