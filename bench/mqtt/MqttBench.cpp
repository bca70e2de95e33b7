// Publishing results to an MQTT broker, measured against Debian's mosquitto
// started on a free loopback port:
//  1. cost per result on the results path: building the inspection record
//     and its JSON, counting it, and queueing it for the broker;
//  2. messages per second to the broker at QoS 1, all acknowledged;
//  3. resident memory while the broker is away: 10 minutes of results at 30
//     per second (18,000) and five times that, against the queue's bound.
//
//   tarnwick_bench_mqtt [messages=100000]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "InspectionRecord.h"
#include "MosquittoBroker.h"
#include "MqttPublisher.h"
#include "SheetStats.h"

namespace {

using Clock = std::chrono::steady_clock;

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

std::vector<RecResult> sampleResults() {
    std::vector<RecResult> results(4);
    const char* texts[] = {"", "https://example.com/p/000123", "(01)09501101530008", "LOT 2026-12"};
    for (int i = 0; i < 4; ++i) {
        results[i].boxId = i + 1;
        results[i].boxType = i == 0 ? 2 : (i == 3 ? 1 : 0);
        if (i) results[i].texts.push_back(RecText{1.0f, texts[i]});
    }
    return results;
}

MqttSettings settingsFor(int port) {
    MqttSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.station = "bench";
    return s;
}

bool waitConnected(MqttPublisher& publisher) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (publisher.state() == MqttState::Connected) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("usage: tarnwick_bench_mqtt [messages=100000]\n");
        return 0;
    }
    const long messages = argc > 1 ? std::atol(argv[1]) : 100000;
    if (messages <= 0) {
        std::fprintf(stderr, "messages must be a positive number\n");
        return 2;
    }
    if (!MosquittoBroker::available()) {
        std::fprintf(stderr, "mosquitto is not installed\n");
        return 1;
    }
    MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "cannot start mosquitto\n");
        return 1;
    }

    const std::vector<RecResult> results = sampleResults();
    const std::vector<std::string> patterns = {"", "example", "^\\(01\\)", "LOT"};
    SheetStats stats(utcNowMs());
    {
        MqttPublisher publisher(settingsFor(broker.port()));
        publisher.start();
        if (!waitConnected(publisher)) {
            std::fprintf(stderr, "no connection to the broker\n");
            return 1;
        }
        // The judging of the results (regular expressions) happens on the
        // results path anyway; timed apart from what publishing adds.
        const auto judgeBegin = Clock::now();
        InspectionRecord judged;
        for (long i = 0; i < 2000; ++i) judged = makeInspectionRecord(results, patterns, "Demo");
        const double judgeUs =
            std::chrono::duration<double, std::micro>(Clock::now() - judgeBegin).count() / 2000;
        std::printf("judging and converting one result list: %.2f us\n", judgeUs);
        // 1: what publishing adds to the results path, for as many results
        // as the queue holds.
        const long pathCount = static_cast<long>(MqttPublisher::kQueueLimit / 2);
        auto begin = Clock::now();
        for (long i = 0; i < pathCount; ++i) {
            InspectionRecord record = judged;
            record.utcMs = utcNowMs();
            record.frameNumber = static_cast<uint64_t>(i);
            record.port = 6001;
            stats.recordResult(record.status, record.noRead, 20.0, record.utcMs);
            publisher.publishResult(6001, inspectionJson(record));
        }
        const double pathUs =
            std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / pathCount;
        std::printf("results path: %.2f us per result (JSON, counters, queue)\n", pathUs);
        publisher.flush(120000);

        // 2: sustained throughput without loss: the producer keeps the
        // queue below its bound, as a line never outruns its broker.
        const std::string payload = inspectionJson(judged);
        begin = Clock::now();
        for (long i = 0; i < messages; ++i) {
            while (publisher.queued() >= MqttPublisher::kQueueLimit / 2) usleep(100);
            publisher.publishResult(6001, payload);
        }
        const bool all = publisher.flush(120000);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        std::printf(
            "QoS 1 to a local broker: %ld messages in %.2f s = %.0f per second, %s, %llu dropped\n",
            messages, seconds, messages / seconds,
            all ? "all acknowledged" : "NOT all acknowledged",
            static_cast<unsigned long long>(publisher.takeDropped(6001)));
    }

    // 3: the broker away.
    broker.kill();
    MqttPublisher publisher(settingsFor(broker.port()));
    publisher.start();
    const std::string payload = inspectionJson(makeInspectionRecord(results, patterns, "Demo"));
    const long before = residentKiB();
    for (long total : {18000L, 90000L}) {
        static long sent = 0;
        for (; sent < total; ++sent) publisher.publishResult(6001, payload);
        std::printf(
            "broker away, %ld results queued or dropped: resident %ld KiB (+%ld KiB), queue %zu\n",
            total, residentKiB(), residentKiB() - before, publisher.queued());
    }
    return 0;
}
