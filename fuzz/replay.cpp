// Replays inputs through one fuzz target without libFuzzer, so that the
// seeds and every input once found to crash (kept beside the seeds in
// fuzz/corpus/NAME) run with each test pass. Each argument is a file or a
// directory whose files are taken in name order. A finding aborts, as it
// would under the fuzzer, and names the input on standard error first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::vector<std::string> inputs;
    // Absolute paths: a target may change the current directory.
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        fs::path arg = fs::absolute(argv[i], ec);
        if (!fs::is_directory(arg, ec)) {
            inputs.push_back(arg.string());
            continue;
        }
        std::vector<std::string> in_dir;
        for (const auto& e : fs::directory_iterator(arg, ec))
            if (e.is_regular_file())
                in_dir.push_back(e.path().string());
        std::sort(in_dir.begin(), in_dir.end());
        inputs.insert(inputs.end(), in_dir.begin(), in_dir.end());
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    for (const auto& path : inputs) {
        std::ifstream f(path, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 1;
        }
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay: %s\n", path.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "replay: %zu inputs, no finding\n", inputs.size());
    return 0;
}
