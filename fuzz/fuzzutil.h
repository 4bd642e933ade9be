// What the fuzz targets share: a scratch directory that every target works
// in (a fixture BBS of one data and one chat directory), a key source for
// the waits of the output writer, and the checks that end a run with a
// finding (abort, which libFuzzer reports with the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The scratch directory of this fuzzing process (made once, removed at
// exit), with data/ and chat/ below it; the process's current directory.
const std::string& fuzz_dir();
// Writes bytes to a file of the scratch directory (name relative to it).
void fuzz_write(const std::string& name, std::string_view bytes);
// The console reads keys from a pipe that holds exactly these bytes; its
// writing end stays open, so an input that runs dry waits (or, for a key
// test, finds no key) instead of meaning that the caller is gone.
void fuzz_input(std::string_view bytes);
// n keys ("x") for the pauses and prompts of the code under test.
void fuzz_keys(std::size_t n);
// Sets the globals to a small BBS of instance n: chat and data directories
// of the scratch directory, fixed colours, cursor codes off.
void fuzz_globals(int n, int ansi_on);
// A finding: prints why and aborts.
[[noreturn]] void fuzz_fail(const char* why);
inline void fuzz_check(bool ok, const char* why)
{
    if (!ok)
        fuzz_fail(why);
}
// Checks the wire bytes of the writer: every LF comes after a CR, and for
// a caller without ANSI no byte is above 127.
void fuzz_check_wire(std::string_view wire, int ansi_on);
// True when bytes are well-formed UTF-8 and hold no C1 control (U+0080
// to U+009F).
bool fuzz_utf8_without_c1(std::string_view bytes);
