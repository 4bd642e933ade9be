// Placeholder bodies until the terminal layer lands; they keep the tree linking.
#include "term/term.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

void outstr(const char* s) { std::string w; for (; *s; ++s) { if (*s == '\n') w += '\r'; w += *s; } if (write(1, w.data(), w.size()) < 0) {} }
void plnr(const char* fmt, ...) { char b[PL_SIZE]; va_list a; va_start(a, fmt); std::vsnprintf(b, sizeof b, fmt, a); va_end(a); outstr(b); }
void plcr(const char* fmt, ...) { char b[PL_SIZE]; va_list a; va_start(a, fmt); std::vsnprintf(b, sizeof b, fmt, a); va_end(a); outstr(b); nl(); }
void nl() { outstr("\r\n"); }
void outchr(char ch) { char s[2] = {ch, 0}; outstr(s); }
void out_bytes(const char* p, std::size_t n) { if (write(1, p, n) < 0) {} }
void out_flush() {}
void out_capture(std::string*) {}
void out_fd(int) {}
int key_feed(Keyxlat&, std::uint8_t b, std::uint8_t out[KEYXLAT_MAX]) { out[0] = b; return 1; }
int key_timeout(Keyxlat&, std::uint8_t[KEYXLAT_MAX]) { return 0; }
void console_open() {}
void console_restore() {}
void console_fds(int, int) {}
void set_leave(void (*)()) {}
void caller_gone() { std::exit(0); }
bool key_waiting() { return false; }
int key_read() { unsigned char c; if (read(0, &c, 1) != 1) caller_gone(); return c; }
Wake wait_input(int, int) { return Wake::key; }
char inkey() { return 0; }
char onek(char* s) { for (;;) { int c = key_read(); if (c > 92) c -= 32; if (std::strchr(s, c)) return (char)c; } }
char* inputl(char* s, int len) { s[0] = 0; (void)len; return s; }
long str_long(const char* s) { return std::strtol(s, nullptr, 10); }
