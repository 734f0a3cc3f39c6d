/*
 * Backs the helpers that the tests build their inputs and checks from: UTF-16 text, a temporary
 * folder, whole-file reading and writing, a minimal vault-shaped file, racing threads and a byte
 * search. They are independent of one another and share no state, apart from a counter that
 * TempDir objects use for their names.
 */
#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace tv::test {

std::u16string U16(std::string_view ascii) {
    std::u16string out;
    for (char c : ascii) {
        // The step through unsigned char stops a signed char from being sign-extended: byte 0xE9
        // becomes 0x00E9, not 0xFFE9.
        out.push_back(char16_t(static_cast<unsigned char>(c)));
    }
    return out;
}

std::u16string Repeat(char16_t unit, size_t n) {
    return std::u16string(n, unit);
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("tarnvault-test-" + std::to_string(rd()) + "-" +
                                 std::to_string(counter.fetch_add(1)));
        // False means the name is already taken, so the loop draws another; other failures throw
        // from here at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without a filesystem exception, which must not
    // leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::u16string TempDir::WidePath(const std::filesystem::path& p) {
    return p.u16string();
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as empty, the same as an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> VaultShapedFile(uint64_t diskSize) {
    std::vector<uint8_t> bytes(size_t(diskSize + DataAreaOffset), 0);
    PutLe32(bytes.data() + field::Magic, MagicValue);
    bytes[field::Version] = VersionValue;
    PutLe32(bytes.data() + field::HeaderSize, HeaderLength);
    PutLe64(bytes.data() + field::DiskSize, diskSize);
    return bytes;
}

void RunTogether(int threads, const std::function<void()>& body) {
    // The count must equal the number of threads started, or they would wait for good. The lambdas
    // may hold references to start and body because every thread is joined before the return.
    std::barrier start(threads);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back([&] {
            start.arrive_and_wait();
            body();
        });
    }
    for (auto& t : running) {
        t.join();
    }
}

bool Contains(const std::vector<uint8_t>& haystack, const uint8_t* needle, size_t length) {
    // An empty needle counts as absent, though std::search would find it at the start.
    if (length == 0 || haystack.size() < length) {
        return false;
    }
    return std::search(haystack.begin(), haystack.end(), needle, needle + length) != haystack.end();
}

} // namespace tv::test
