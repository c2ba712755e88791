// Unit tests keep their settings in a private folder, never the user's.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct PrivateConfigDir {
    std::filesystem::path path;
    PrivateConfigDir() {
        path = std::filesystem::temp_directory_path() / ("tamblor-unit-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        ::setenv("TAMBLOR_CONFIG_DIR", path.c_str(), 1);
    }
    ~PrivateConfigDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const PrivateConfigDir g_privateConfigDir;

}  // namespace
