// A station may lose power or be killed while it writes rec.s. A process
// killed at any moment must leave a file that reads completely, with every key
// whose setter had returned.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "ConfigStore.h"
#include "ConfigTestSupport.h"
#include "IniDocument.h"

namespace {

constexpr int kProducts = 40;

// Writes keys until killed, reporting each finished setter as one int on fd.
[[noreturn]] void writeForever(const std::string& path, int fd) {
    ConfigStore store(path);
    store.load();
    for (int i = 0;; ++i) {
        const uint16_t port = uint16_t(7000 + i % 5000);
        if (store.setSheetCameraIndex(port, i) != 0) _exit(3);
        if (write(fd, &i, sizeof i) != sizeof i) _exit(4);
    }
}

// Reads every report the child made; returns the highest index, -1 for none.
int lastReported(int fd, int atLeast) {
    int last = -1;
    int value = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Wait for the wanted count; afterwards only drain what is there.
        const int timeout = last < atLeast ? 10000 : 0;
        if (poll(&p, 1, timeout) <= 0) break;
        const ssize_t n = read(fd, &value, sizeof value);
        if (n != sizeof value) break;
        last = value;
    }
    return last;
}

TEST(ConfigCrash, KilledWriterNeverLeavesABrokenFile) {
    const std::string dir = testsupport::makeTempDir("crash");
    const std::string path = dir + "/rec.s";
    {
        ConfigStore store(path);
        store.load();
        for (int n = 0; n < kProducts; ++n) {
            ProductConfig product;
            product.name = "product" + std::to_string(n);
            product.boxes.resize(32);
            product.patterns.assign(32, std::string(40, 'x'));
            store.settings().products.push_back(product);
        }
        ASSERT_EQ(0, store.saveProducts());
    }

    std::mt19937 random(12345);
    for (int round = 0; round < 5; ++round) {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            writeForever(path, fds[1]);
        }
        close(fds[1]);
        const int wanted = int(random() % 40);
        // Let it run for a random number of setters, then kill it mid-stride.
        int last = lastReported(fds[0], wanted);
        ASSERT_GE(last, wanted) << "the writer stopped early";
        usleep(useconds_t(random() % 3000));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << status;
        last = std::max(last, lastReported(fds[0], -1));
        close(fds[0]);

        ConfigStore reread(path);
        reread.load();
        ASSERT_EQ(std::size_t(kProducts), reread.settings().products.size()) << "round " << round;
        EXPECT_EQ("product" + std::to_string(kProducts - 1),
                  reread.settings().products.back().name);
        for (int i = 0; i <= last; ++i) {
            const uint16_t port = uint16_t(7000 + i % 5000);
            ASSERT_EQ(i, reread.sheetCameraIndex(port)) << "round " << round << " key " << i;
        }
        // Every line of the file is a header, an entry or empty.
        IniDocument document;
        ASSERT_TRUE(document.load(path, true));
        std::istringstream lines(document.content());
        std::string line;
        while (std::getline(lines, line))
            EXPECT_TRUE(line.empty() || line[0] == '[' || line.find('=') != std::string::npos)
                << line;
    }
    // A writer killed between naming its temporary and the rename leaves it;
    // the next write removes it, so copies of the file do not pile up.
    ConfigStore last(path);
    last.load();
    ASSERT_EQ(0, last.setSheetCameraIndex(7000, -1));
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir),
                               std::filesystem::directory_iterator()));
}

}  // namespace
