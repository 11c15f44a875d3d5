// Window tests run under the offscreen platform, also when the test list is
// gathered at build time; help pages go to a cache folder of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string cache =
        (std::filesystem::temp_directory_path() / ("tesscache-" + std::to_string(::getpid())))
            .string();
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache));
    setenv("TZ", "UTC", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(cache, ec);
    return rc;
}
