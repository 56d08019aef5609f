// The entry point of every test binary. Before any test runs, HOME and the XDG
// folders point at a temporary folder for the whole process, so that nothing a
// test starts (the debug log's writer, say) can reach the real home. Fixtures
// that need their own folders nest vlmtest::TestHome inside this one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    std::string pattern = (std::filesystem::temp_directory_path() / "vlm-test-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    const std::filesystem::path home(pattern);
    const struct {
        const char* var;
        const char* sub;
    } folders[] = {
        {"HOME", ""},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"},
        {"XDG_DOCUMENTS_DIR", "Documents"},
        {"XDG_DESKTOP_DIR", "Desktop"},
    };
    for (const auto& f : folders) {
        const std::filesystem::path p = home / f.sub;
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        ::setenv(f.var, p.c_str(), 1);
    }

    const int result = RUN_ALL_TESTS();

    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return result;
}
