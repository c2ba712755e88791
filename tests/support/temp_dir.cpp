/*
 * Gives a test its own folder for as long as an object lives, and moves whole files to and from
 * strings as raw bytes.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tamblor::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamblor-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so the buffer must be writable and is copied
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all does not throw for a failed removal, which would end the
    // process in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tamblor::test
