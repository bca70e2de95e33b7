// Save and load times of the configuration store on a scrambled rec.s in a
// temporary folder (on /tmp's file system; every save is flushed to disk, so
// the figures depend on it):
//   load           ConfigStore::load of the whole file
//   save products  ConfigStore::saveProducts (every product key, one write)
//   sheet setter   setSheetCameraIndex (one key: read, change, write)
//   sheet values   sheetConfig (read anew, three keys)
// for a file of 20 products of 8 boxes (about 13 KB), a large one (50 products
// of 32 boxes) and a file whose [boxs] count is 2000000000 with 2 products.
//
//   tarnwick_bench_config [--rounds N]   (default 200)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "ConfigStore.h"
#include "Log.h"
#include "Profile.h"
#include "Stats.h"

namespace {

using Clock = std::chrono::steady_clock;

ProductConfig makeProduct(int index, int boxCount) {
    ProductConfig product;
    product.name = "product " + std::to_string(index);
    for (int i = 0; i < boxCount; ++i) {
        BoxConfig box;
        box.number = i + 1;
        box.type = static_cast<BoxType>(i % 3);
        box.scale = 0.25f * float(i % 8 + 1);
        box.param = box.type == BOX_OCR ? (i % 4) * 90 : 100;
        const int x = 40 * i, y = 30 * i;
        box.points = {{x, y}, {x + 400, y}, {x + 400, y + 120}, {x, y + 120}};
        product.boxes.push_back(box);
        product.patterns.push_back(i % 2 ? "^[0-9]{13}$" : "^LOT-[A-Z]{2}[0-9]{6}$");
    }
    return product;
}

// Milliseconds per call: median and 95th percentile over the rounds.
void measure(const char* name, int rounds, const std::function<void()>& call) {
    Stats stats;
    call();  // warm up the caches
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        call();
        stats.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("  %-14s median %8.3f ms   p95 %8.3f ms\n", name, stats.median(), stats.p95());
}

void benchFile(const char* title, const std::string& path, int rounds, bool writes) {
    std::printf("%s: %ju bytes\n", title, std::uintmax_t(std::filesystem::file_size(path)));
    ConfigStore store(path);
    measure("load", rounds, [&store] { store.load(); });
    std::printf("    (%zu products)\n", store.settings().products.size());
    if (!writes) return;
    measure("save products", rounds, [&store] { store.saveProducts(); });
    int index = 0;
    measure("sheet setter", rounds, [&store, &index] { store.setSheetCameraIndex(6001, index++); });
    measure("sheet values", rounds, [&store] { store.sheetConfig(0); });
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: tarnwick_bench_config [--rounds N]\n");
            return 2;
        }
    }
    setLogLevel(LOG_ERROR);
    char pattern[] = "/tmp/tarnwick-bench-config-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;

    struct Size {
        const char* title;
        int products, boxes;
    };
    for (const Size& size : {Size{"rec.s of 20 products x 8 boxes", 20, 8},
                             Size{"rec.s of 50 products x 32 boxes", 50, 32}}) {
        const std::string path = dir + "/rec.s";
        std::filesystem::remove(path);
        ConfigStore store(path);
        store.load();
        for (int n = 0; n < size.products; ++n)
            store.settings().products.push_back(makeProduct(n, size.boxes));
        store.setSheetPort(0, 6001);
        if (store.saveProducts() != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        benchFile(size.title, path, rounds, true);
    }

    const std::string garbage = dir + "/garbage.s";
    {
        ConfigStore store(garbage);
        store.settings().products = {makeProduct(0, 4), makeProduct(1, 4)};
        store.saveProducts();
        profileSetInt("boxs", "count", 2000000000, garbage.c_str(), true);
    }
    benchFile("[boxs] count 2000000000 with 2 products stored", garbage, rounds, false);

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
