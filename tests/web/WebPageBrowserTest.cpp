/*
 * Runs the station web page in headless Chromium and checks the DOM after its scripts ran. Two
 * sheets are published on a SheetBoard and served by a StationWebServer on loopback. The dumped
 * page must show both sheets, the station name, each box's text with its match state, the failed
 * result, the stopped state and the counts. The test is skipped when no Chromium binary is
 * executable.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "StationWebServer.h"
#include "TestSupport.h"
#include "WebTestSupport.h"

namespace {

const char* kChromium = "/usr/bin/chromium";

// The page after its scripts ran, as headless Chromium sees it.
std::string renderedPage(int port) {
    // Each run gets its own new profile directory. timeout stops a hung browser after 90 s, and
    // the 5000 ms virtual time budget lets the page scripts finish before --dump-dom prints the
    // DOM.
    const std::string profile = testsupport::makeTempDir("chromium");
    const auto outcome = testsupport::runProgram(
        "/usr/bin/timeout",
        {"90", kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
         "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--user-data-dir=" + profile, "--virtual-time-budget=5000", "--dump-dom",
         "http://127.0.0.1:" + std::to_string(port) + "/"});
    // Only standard output is returned, so an empty string means Chromium printed nothing.
    return outcome.out;
}

TEST(WebPageBrowserTest, ScriptsShowTextsAndMatchStatesOfEverySheet) {
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    SheetBoard board;
    auto stats = std::make_shared<SheetStats>(1796083200000);
    stats->recordResult(-5, false, 42.5, 1796083200123);
    publishSampleSheet(board, 1, stats);
    board.update(6002, [](SheetView& v) {
        v.position = 1;
        v.product = "Other";
        v.running = false;
    });
    StationWebServer server(board, "station-7");
    ASSERT_TRUE(server.start("127.0.0.1", 0));

    const std::string dom = renderedPage(server.port());
    ASSERT_FALSE(dom.empty()) << "chromium printed nothing";
    EXPECT_NE(dom.find("id=\"sheet-6001\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("id=\"sheet-6002\""), std::string::npos);
    EXPECT_NE(dom.find("station-7"), std::string::npos);
    EXPECT_NE(dom.find("<td>QR-4711-OK</td><td class=\"Yes\">Yes</td>"), std::string::npos);
    EXPECT_NE(dom.find("<td>LOT 2026/12</td><td class=\"No\">No</td>"), std::string::npos);
    EXPECT_NE(dom.find("FAIL"), std::string::npos);
    EXPECT_NE(dom.find(">stopped<"), std::string::npos) << "the stopped sheet says so";
    // The single result recorded above was passed false, so it must be counted as one inspected
    // and one failed.
    EXPECT_NE(dom.find("inspected 1, pass 0, fail 1"), std::string::npos);
}

}  // namespace
